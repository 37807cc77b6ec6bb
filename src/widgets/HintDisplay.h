#pragma once
// A widget's hint as shown on hover.
#include <QString>

class QWidget;

namespace widgets {

// Line breaks of any kind (LF CR included) become one break, so no line starts with the blank
// that a CR would be drawn as.
QString displayedHint(const QString& hint);

// The widget's tooltip keeps its text; hovering shows displayedHint() of it.
void showHintWithoutCr(QWidget* widget);

}  // namespace widgets

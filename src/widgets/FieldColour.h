#pragma once
// Background colours of the region corner fields: lime while a corner was just changed, white
// after the LED tick. Kept in the field's palette (QPalette::Base), so code and tests read back
// exactly what was set.
#include <QColor>
#include <QLineEdit>
#include <QPalette>

namespace widgets {

inline const QColor kFieldLime{0, 255, 0};
inline const QColor kFieldWhite{255, 255, 255};

inline QColor fieldColour(const QLineEdit* field)
{
    return field->palette().color(QPalette::Base);
}

inline void setFieldColour(QLineEdit* field, const QColor& colour)
{
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, colour);
    field->setPalette(palette);
}

// Exactly red 0, green 255, blue 0.
inline bool isFieldLime(const QLineEdit* field)
{
    return fieldColour(field).rgba() == kFieldLime.rgba();
}

}  // namespace widgets

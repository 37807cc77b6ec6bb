#pragma once
#include <QPushButton>

namespace widgets {

// A push button whose caption wraps over several lines when it is too long for one.
class WrapButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace widgets

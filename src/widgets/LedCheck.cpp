#include "widgets/LedCheck.h"

#include <QPainter>

namespace widgets {

LedCheck::LedCheck(QWidget* parent) : QWidget(parent)
{
    QFont f(QStringLiteral("Arial"));
    f.setPointSize(8);
    setFont(f);
    setFocusPolicy(Qt::NoFocus);
}

QColor LedCheck::litColor() { return QColor(0, 255, 0); }
QColor LedCheck::unlitColor() { return QColor(0, 80, 0); }

void LedCheck::setChecked(bool checked)
{
    if (checked == checked_)
        return;
    checked_ = checked;
    update();
}

void LedCheck::setCaption(const QString& caption)
{
    caption_ = caption;
    update();
}

void LedCheck::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int side = qMin(13, height() - 2);
    const QRect led(1, (height() - side) / 2, side, side);
    p.fillRect(led, checked_ ? litColor() : unlitColor());
    // Raised edge: light top-left, dark bottom-right.
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(led.topLeft(), led.topRight());
    p.drawLine(led.topLeft(), led.bottomLeft());
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(led.bottomLeft(), led.bottomRight());
    p.drawLine(led.topRight(), led.bottomRight());
    p.setPen(Qt::black);
    p.drawText(QRect(led.right() + 6, 0, width() - led.right() - 6, height()),
               Qt::AlignVCenter | Qt::AlignLeft, caption_);
}

}  // namespace widgets

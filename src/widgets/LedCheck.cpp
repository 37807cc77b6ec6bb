#include "widgets/LedCheck.h"

#include <QPainter>

namespace widgets {

// The lamp paints every pixel it covers, so that lighting it repaints only these few pixels:
// not the caption, nor what lies under the indicator (a group box's frame costs far more to
// draw than the lamp, and the transmit LED changes with every frame sent).
class LedCheck::Lamp final : public QWidget {
public:
    explicit Lamp(LedCheck* led) : QWidget(led), led_(led)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QRect r = rect();
        p.fillRect(r, led_->checked_ ? litColor() : unlitColor());
        // Raised edge: light top-left, dark bottom-right.
        p.setPen(palette().color(QPalette::Light));
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(palette().color(QPalette::Dark));
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
    }

private:
    const LedCheck* led_;
};

LedCheck::LedCheck(QWidget* parent) : QWidget(parent), lamp_(new Lamp(this))
{
    QFont f(QStringLiteral("Arial"));
    f.setPointSize(8);
    setFont(f);
    setFocusPolicy(Qt::NoFocus);
    lamp_->setGeometry(lampRect());
}

QColor LedCheck::litColor() { return QColor(0, 255, 0); }
QColor LedCheck::unlitColor() { return QColor(0, 80, 0); }

void LedCheck::setChecked(bool checked)
{
    if (checked == checked_)
        return;
    checked_ = checked;
    lamp_->update();
}

void LedCheck::setCaption(const QString& caption)
{
    caption_ = caption;
    update();
}

QRect LedCheck::lampRect() const
{
    const int side = qMax(0, qMin(13, height() - 2));
    return QRect(1, (height() - side) / 2, side, side);
}

void LedCheck::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    lamp_->setGeometry(lampRect());
}

void LedCheck::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect led = lampRect();
    p.setPen(Qt::black);
    p.drawText(QRect(led.right() + 6, 0, width() - led.right() - 6, height()), Qt::AlignVCenter | Qt::AlignLeft,
               caption_);
}

}  // namespace widgets

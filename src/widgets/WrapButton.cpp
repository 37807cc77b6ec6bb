/*
 * Lets the style paint the button with its caption blanked, then draws the caption itself, centred
 * and word-wrapped, inside the style's contents rectangle.
 */
#include "widgets/WrapButton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace widgets {

void WrapButton::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Otherwise the style would draw the caption too, beneath the wrapped one.
    option.text.clear();
    p.drawControl(QStyle::CE_PushButton, option);
    const QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                             QPalette::ButtonText));
    p.drawText(area.adjusted(2, 0, -2, 0), Qt::AlignCenter | Qt::TextWordWrap, text());
}

}  // namespace widgets

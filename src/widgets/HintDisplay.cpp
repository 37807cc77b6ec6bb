/*
 * Shows tooltips with uniform line breaks: an event filter takes over the widget's tooltip events
 * and passes its current text through displayedHint().
 */
#include "widgets/HintDisplay.h"

#include <QEvent>
#include <QHelpEvent>
#include <QRegularExpression>
#include <QToolTip>
#include <QWidget>

namespace widgets {

QString displayedHint(const QString& hint)
{
    // The pairs stand before the lone CR, so CR LF gives one break; with CR tried first it would
    // give two.
    static const QRegularExpression lineBreak(QStringLiteral("\n\r|\r\n|\r"));
    return QString(hint).replace(lineBreak, QStringLiteral("\n"));
}

namespace {

class HintWithoutCr final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip)
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        const auto* help = static_cast<QHelpEvent*>(event);
        if (widget->toolTip().isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), displayedHint(widget->toolTip()), widget);
        // Stops the widget's own handling, which would show the unchanged text.
        return true;
    }
};

}  // namespace

void showHintWithoutCr(QWidget* widget)
{
    // The widget owns the filter, which is deleted with it.
    widget->installEventFilter(new HintWithoutCr(widget));
}

}  // namespace widgets

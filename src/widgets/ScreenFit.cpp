#include "widgets/ScreenFit.h"

#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>
#include <QWindow>

#include <algorithm>

namespace widgets {

WindowFit fitWindow(const QRect& frame, const QRect& available)
{
    if (available.isEmpty() || available.contains(frame))
        return {frame, false};
    const QSize size = frame.size().boundedTo(available.size());
    const int x = std::clamp(frame.x(), available.left(), available.left() + available.width() - size.width());
    const int y = std::clamp(frame.y(), available.top(), available.top() + available.height() - size.height());
    return {QRect(QPoint(x, y), size), size != frame.size()};
}

void fitToScreen(QMainWindow* window)
{
    // The frame is known once the native window exists (Windows), or once it is shown (X11).
    const QMargins margins = window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
    const QRect frame = window->geometry().marginsAdded(margins);
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = window->screen();
    const WindowFit fit = fitWindow(frame, screen->availableGeometry());
    if (fit.frame == frame)
        return;
    if (fit.scroll && !qobject_cast<QScrollArea*>(window->centralWidget())) {
        // The form keeps its designed size and its controls their places, inside the scroll area.
        window->layout()->activate();
        QWidget* form = window->takeCentralWidget();
        form->setFixedSize(form->size());
        auto* area = new QScrollArea;
        area->setObjectName(QStringLiteral("FormScrollArea"));
        area->setFrameShape(QFrame::NoFrame);
        area->setWidget(form);
        window->setCentralWidget(area);
    }
    window->resize(fit.frame.size().shrunkBy(margins));
    // A window's position is its frame's.
    window->move(fit.frame.topLeft());
}

}  // namespace widgets

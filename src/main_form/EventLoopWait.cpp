/*
 * Waits for a descriptor or a timeout inside a nested Qt event loop. Both signal handlers record
 * the outcome before they quit the loop, and loop_ is set only around exec(), which is how
 * abandon() reaches a running wait.
 */
#include "main_form/EventLoopWait.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

namespace main_form {

capture::EventWait::Result EventLoopWait::untilReadable(int fd, int timeoutMs)
{
    if (abandoned_)
        return Result::Abandoned;
    QEventLoop loop;
    QSocketNotifier readable(fd, QSocketNotifier::Read);
    QTimer timer;
    timer.setSingleShot(true);
    // A loop that ends by neither of these was ended from outside: the application quits.
    Result result = Result::Abandoned;
    QObject::connect(&readable, &QSocketNotifier::activated, &loop, [&] {
        result = Result::Readable;
        loop.quit();
    });
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        result = Result::TimedOut;
        loop.quit();
    });
    timer.start(timeoutMs);
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
    if (abandoned_ || result == Result::Abandoned) {
        // Latches a quit from outside too, so later waits return at once.
        abandoned_ = true;
        return Result::Abandoned;
    }
    return result;
}

void EventLoopWait::abandon()
{
    abandoned_ = true;
    if (loop_)
        loop_->quit();
}

}  // namespace main_form

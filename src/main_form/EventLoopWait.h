#pragma once
// A window system's wait for a dialog, run as a nested event loop: the window repaints and its
// controls work meanwhile, a stop signal or the window's closing is acted on, and abandon()
// ends the wait at once (and every later one, as does the application quitting).
#include "capture/EventWait.h"

class QEventLoop;

namespace main_form {

class EventLoopWait final : public capture::EventWait {
public:
    EventLoopWait() = default;
    EventLoopWait(const EventLoopWait&) = delete;
    EventLoopWait& operator=(const EventLoopWait&) = delete;

    Result untilReadable(int fd, int timeoutMs) override;
    void abandon();

private:
    QEventLoop* loop_ = nullptr;
    bool abandoned_ = false;
};

}  // namespace main_form

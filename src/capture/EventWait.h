#pragma once
// How a window system waits for an answer that can take a person's time (a dialog of the
// desktop's): the caller's own events go on meanwhile, and the caller can give the wait up.
namespace capture {

class EventWait {
public:
    enum class Result { Readable, TimedOut, Abandoned };
    virtual ~EventWait() = default;
    // Until the descriptor can be read or timeoutMs (>= 0) have passed; Abandoned at once and
    // from then on once the caller has given up.
    virtual Result untilReadable(int fd, int timeoutMs) = 0;
};

}  // namespace capture

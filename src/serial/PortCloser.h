#pragma once
// Closes a serial device's descriptor on a thread of its own. The last close of a terminal waits
// in the kernel until its queued output has been sent or the driver's closing wait runs out (30 s
// for cdc_acm): with a board that has stopped reading, a stop, "close" or the window's end would
// wait that long. Here nobody who closes waits: the closing thread lets queued output go out while
// the device takes it, then closes, and a close that would still wait is cut short by a signal to
// that thread (ThreadAlarm). POSIX systems only.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace serial {

class PortCloser {
public:
    // The program's one closer; at the program's end it gives the closes still going on a
    // moment, then cuts them short.
    static PortCloser& instance();

    // Takes `fd` and closes it soon. With `drain`, what the device still has to send goes out
    // first while it moves: until nothing is left, nothing went out for kStillMs, or kDrainMs
    // passed. Without, the close is cut short at once (a device that stopped taking data).
    void close(int fd, bool drain);
    // Waits up to `timeoutMs` for every close handed over so far; true when none is left.
    bool waitIdle(int timeoutMs);
    // Closes handed over and not yet done.
    int pending() const;

    // How long a queue that does not shrink is waited for, and how long one that does at most.
    static constexpr int kStillMs = 300;
    static constexpr int kDrainMs = 2000;

    PortCloser(const PortCloser&) = delete;
    PortCloser& operator=(const PortCloser&) = delete;

private:
    PortCloser() = default;
    ~PortCloser();

    struct Job {
        int fd;
        bool drain;
    };
    void serve();
    // On the closing thread.
    void drainOutput(int fd);
    void closeNow(int fd);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    int pending_ = 0;
    bool hurry_ = false;  // the program ends: no more draining
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace serial

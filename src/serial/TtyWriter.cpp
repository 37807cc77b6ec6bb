#include "serial/TtyWriter.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace serial {

namespace {

constexpr std::int64_t kNsPerMs = 1000000;
// How often a blocked write looks at the cancel descriptor: a close waits for it.
constexpr std::int64_t kCancelCheckNs = 20 * kNsPerMs;

bool readable(int fd)
{
    if (fd < 0)
        return false;
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN);
}

std::int64_t nowNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// What one write() of the rest did.
enum class Step {
    Wrote,        // some bytes went out
    Interrupted,  // a signal came first
    Full,         // the device takes nothing now (a non-blocking descriptor)
    Ended,        // an error ended the write; the result says which
};

Step writeRest(int fd, const char* data, std::int64_t count, TtyWriter::Result& result,
               std::atomic<std::int64_t>* progress)
{
    const ssize_t written = ::write(fd, data + result.sent, size_t(count - result.sent));
    if (written > 0) {
        result.sent += written;
        if (progress)
            progress->fetch_add(written, std::memory_order_relaxed);
        return Step::Wrote;
    }
    const int error = written < 0 ? errno : EIO;  // nothing written for a non-empty buffer
    if (error == EINTR)
        return Step::Interrupted;
    if (error == EAGAIN || error == EWOULDBLOCK)
        return Step::Full;
    const bool gone = error == EIO || error == ENXIO || error == ENODEV;
    result.end = gone ? TtyWriter::End::Gone : TtyWriter::End::Failed;
    result.error = error;
    return Step::Ended;
}

// While it lives the descriptor blocks and the timer interrupts the thread every `tickNs`;
// both are undone however the write ends.
class BlockingWrite {
public:
    BlockingWrite(int fd, ThreadAlarm& alarm, std::int64_t tickNs) : fd_(fd), alarm_(alarm)
    {
        flags_ = ::fcntl(fd, F_GETFL);
        if (flags_ < 0)
            return;
        if (!alarm.arm(tickNs))
            return;
        armed_ = true;
        if ((flags_ & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags_ & ~O_NONBLOCK) != 0)
            return;
        cleared_ = (flags_ & O_NONBLOCK) != 0;
        active_ = true;
    }
    ~BlockingWrite()
    {
        if (cleared_)
            ::fcntl(fd_, F_SETFL, flags_);
        // An expiry still pending is delivered when this call returns, here and not later.
        if (armed_)
            alarm_.disarm();
    }
    BlockingWrite(const BlockingWrite&) = delete;
    BlockingWrite& operator=(const BlockingWrite&) = delete;

    bool active() const { return active_; }

private:
    int fd_;
    ThreadAlarm& alarm_;
    int flags_ = -1;
    bool armed_ = false;
    bool cleared_ = false;
    bool active_ = false;
};

}  // namespace

TtyWriter::Result TtyWriter::write(int fd, const char* data, std::int64_t count, int timeoutMs, int cancelFd,
                                   std::atomic<std::int64_t>* progress)
{
    Result result;
    // Whatever fits goes at once; a command never needs more.
    while (result.sent < count) {
        const Step step = writeRest(fd, data, count, result, progress);
        if (step == Step::Ended)
            return result;
        if (step == Step::Full)
            break;
    }
    if (result.sent == count)
        return result;
    if (timeoutMs <= 0 || !alarm_.readyForThisThread())
        return waitAndWrite(fd, data, count, timeoutMs, cancelFd, result, progress);

    const std::int64_t limit = std::int64_t(timeoutMs) * kNsPerMs;
    {
        const std::int64_t tick = cancelFd >= 0 ? std::min(limit / 4, kCancelCheckNs) : limit / 4;
        BlockingWrite blocking(fd, alarm_, std::max<std::int64_t>(tick, 1));
        std::int64_t progressAt = nowNs();
        while (blocking.active() && result.sent < count) {
            const Step step = writeRest(fd, data, count, result, progress);
            if (step == Step::Ended)
                return result;
            if (step == Step::Full)
                break;  // non-blocking after all: poll() below
            // Each byte that goes out starts the stall time again: a slow device is not stalled.
            if (step == Step::Wrote)
                progressAt = nowNs();
            if (readable(cancelFd) && result.sent < count) {
                result.end = End::Cancelled;
                return result;
            }
            if (step != Step::Wrote && nowNs() - progressAt >= limit) {
                result.end = End::Stalled;
                return result;
            }
        }
    }
    // Polling is bounded by its own timeout, which the timer would keep cutting short.
    return waitAndWrite(fd, data, count, timeoutMs, cancelFd, result, progress);
}

TtyWriter::Result TtyWriter::waitAndWrite(int fd, const char* data, std::int64_t count, int timeoutMs, int cancelFd,
                                          Result done, std::atomic<std::int64_t>* progress)
{
    Result result = done;
    const std::int64_t limit = std::int64_t(timeoutMs) * kNsPerMs;
    std::int64_t progressAt = nowNs();
    while (result.sent < count) {
        const Step step = writeRest(fd, data, count, result, progress);
        if (step == Step::Wrote)
            progressAt = nowNs();
        if (step == Step::Ended)
            return result;
        if (step != Step::Full)
            continue;
        // Another signal must not restart the whole wait: what is left of it.
        int waitMs = -1;
        if (timeoutMs >= 0) {
            const std::int64_t left = limit - (nowNs() - progressAt);
            waitMs = left > 0 ? int((left + kNsPerMs - 1) / kNsPerMs) : 0;
        }
        pollfd ready[2] = {{fd, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
        const int got = ::poll(ready, cancelFd >= 0 ? 2 : 1, waitMs);
        if (got < 0 && errno == EINTR)
            continue;
        if (got > 0 && cancelFd >= 0 && (ready[1].revents & POLLIN)) {
            result.end = End::Cancelled;
            return result;
        }
        if (got < 0) {
            result.end = End::Failed;
            result.error = errno;
            return result;
        }
        if (got == 0) {
            if (waitMs == 0) {
                result.end = End::Stalled;
                return result;
            }
            continue;
        }
        if ((ready[0].revents & (POLLERR | POLLHUP | POLLNVAL)) && !(ready[0].revents & POLLOUT)) {
            result.end = End::Gone;
            result.error = 0;
            return result;
        }
    }
    return result;
}

}  // namespace serial

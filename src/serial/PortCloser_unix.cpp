#include "serial/PortCloser.h"

#include <chrono>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "serial/ThreadAlarm.h"

namespace serial {

namespace {

using Clock = std::chrono::steady_clock;

// How often the closing thread looks at the output queue, and how soon a close that still
// waits in the kernel is interrupted (and again at that period until it returns).
constexpr auto kLookEvery = std::chrono::milliseconds(10);
constexpr std::int64_t kCutNs = 10 * 1000000;
// At the program's end: how long the closes going on may still take.
constexpr int kEndGraceMs = PortCloser::kDrainMs + 500;

// Bytes the device still has to send; -1 when it cannot say.
int queuedOutput(int fd)
{
    int bytes = 0;
    return ::ioctl(fd, TIOCOUTQ, &bytes) == 0 ? bytes : -1;
}

}  // namespace

PortCloser& PortCloser::instance()
{
    static PortCloser closer;
    return closer;
}

PortCloser::~PortCloser()
{
    if (!thread_.joinable())
        return;
    const bool idle = waitIdle(kEndGraceMs);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hurry_ = true;
        quit_ = true;
    }
    changed_.notify_all();
    // A close that cannot be interrupted (no signal to spare) must not hold the program's end:
    // the process's exit ends that thread's wait.
    if (idle || waitIdle(200))
        thread_.join();
    else
        thread_.detach();
}

void PortCloser::close(int fd, bool drain)
{
    if (fd < 0)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back({fd, drain});
        ++pending_;
        if (!thread_.joinable())
            thread_ = std::thread([this] { serve(); });
    }
    changed_.notify_all();
}

bool PortCloser::waitIdle(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return pending_ == 0; });
}

int PortCloser::pending() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_;
}

void PortCloser::serve()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
        if (jobs_.empty())
            return;
        const Job job = jobs_.front();
        jobs_.pop_front();
        const bool drain = job.drain && !hurry_;
        lock.unlock();
        if (drain)
            drainOutput(job.fd);
        closeNow(job.fd);
        lock.lock();
        --pending_;
        changed_.notify_all();
    }
}

void PortCloser::drainOutput(int fd)
{
    const Clock::time_point start = Clock::now();
    Clock::time_point movedAt = start;
    int left = queuedOutput(fd);
    while (left > 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (changed_.wait_for(lock, kLookEvery, [this] { return hurry_; }))
            return;
        lock.unlock();
        const int now = queuedOutput(fd);
        const Clock::time_point at = Clock::now();
        if (now < 0)
            return;
        if (now < left)
            movedAt = at;
        left = now;
        if (at - movedAt >= std::chrono::milliseconds(kStillMs) || at - start >= std::chrono::milliseconds(kDrainMs))
            return;
    }
}

void PortCloser::closeNow(int fd)
{
    // What is still queued now will not go out: the kernel's wait for it is interrupted as soon
    // as the close starts waiting. A close retried after EINTR could close another descriptor.
    static thread_local ThreadAlarm alarm;
    const bool cut = alarm.readyForThisThread() && alarm.arm(kCutNs);
    ::close(fd);
    if (cut)
        alarm.disarm();
}

}  // namespace serial

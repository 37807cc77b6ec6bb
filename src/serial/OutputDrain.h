#pragma once
// After a frame's write has returned, the device's driver may still hold a good part of it (a
// USB-CDC driver queues whole transfers). The next picture is best taken when the line is about
// to need it, not when write() returns: this waits until the driver's output queue holds no more
// than `leadNs` of bytes at the rate the queue drains at (about a millisecond left, kLeadNs). Where the queue cannot be read
// (or reads empty, as a pseudo-terminal's always does) it returns at once.
#include <cstdint>

namespace serial {

// What the wait needs of the platform; the real one reads a port's handle (OutputDrain_unix.cpp,
// OutputDrain_win.cpp), tests put in a scripted queue.
class OutputQueueProbe {
public:
    virtual ~OutputQueueProbe() = default;
    // Bytes the driver still holds to send; below 0 when it cannot tell.
    virtual std::int64_t queued() = 0;
    virtual std::int64_t nowNs() = 0;
    // Sleeps about `ns`; false when a stop cut it short.
    virtual bool pause(std::int64_t ns) = 0;
};

class OutputDrain {
public:
    enum class End {
        Unknown,    // no queue to read, or nothing queued
        Reached,    // down to the lead
        Stalled,    // the queue did not shrink for the give-up time: the next write tells
        Cancelled,  // a stop came first
    };
    // How much of the line's time the driver may still hold, as it counts, when the next picture
    // starts: a picture takes one to three milliseconds before its first byte is written, and a
    // USB-CDC driver counts whole transfers (1280 bytes, 1.3 ms at 1 MB/s, for a full-speed
    // cdc_acm port), so that a count of at most one millisecond would mean an empty queue and a
    // line that idles while the picture is taken. Two let the count stop at one transfer.
    static constexpr std::int64_t kLeadNs = 2000000;
    // A queue that does not move for this long is left to the next write's stall rule.
    static constexpr std::int64_t kGiveUpNs = 1000000000;

    // Before the write: where the queue stood.
    explicit OutputDrain(OutputQueueProbe& probe);
    // After `written` bytes were handed to the driver: waits as the header says. Allocates nothing.
    End wait(std::int64_t written, std::int64_t leadNs = kLeadNs, std::int64_t giveUpNs = kGiveUpNs);

private:
    OutputQueueProbe& probe_;
    std::int64_t startNs_;
    std::int64_t queuedAtStart_;
};

// The port's handle (a descriptor on POSIX systems, a HANDLE on Windows) and the stop that cuts
// the wait short (a descriptor that becomes readable, an event that is set; -1: none).
class PortQueueProbe final : public OutputQueueProbe {
public:
    PortQueueProbe(std::intptr_t handle, std::intptr_t cancel) : handle_(handle), cancel_(cancel) {}
    std::int64_t queued() override;
    std::int64_t nowNs() override;
    bool pause(std::int64_t ns) override;

private:
    std::intptr_t handle_;
    std::intptr_t cancel_;
};

}  // namespace serial

#pragma once
// Writing a whole buffer to a terminal device on POSIX systems. The descriptor is non-blocking
// for everyone else (the port's reading relies on it); for the write it blocks, so a frame costs
// one write() while the device takes the bytes instead of a write, a poll and a retry for every
// kernel buffer's worth. A timer interrupts the blocked write at a quarter of the timeout so that
// a device that takes nothing more still ends the write.
#include <atomic>
#include <cstdint>

#include "serial/ThreadAlarm.h"

namespace serial {

class TtyWriter {
public:
    enum class End {
        Done,     // every byte handed to the device
        Stalled,  // no byte went out for the timeout
        Gone,     // the device went away; error is its errno, or 0 for a hang-up that poll saw
        Failed,   // any other error; error is its errno
        Cancelled,  // the cancel descriptor became readable while the write waited
    };
    struct Result {
        std::int64_t sent = 0;
        End end = End::Done;
        int error = 0;
    };

    TtyWriter() = default;
    TtyWriter(const TtyWriter&) = delete;
    TtyWriter& operator=(const TtyWriter&) = delete;

    // Hands the bytes to `fd` and returns how far it got. The write stalls only when no byte
    // went out for timeoutMs (0: as soon as the device is full; below 0: never), however long
    // a device that keeps taking bytes needs for all of them. The descriptor keeps its flags.
    // Runs no handler of the program and allocates nothing. While it waits for the device it
    // also watches `cancelFd` (>= 0) and ends as Cancelled, within a fiftieth of a second, once
    // that is readable (a stop signal pending); what fits at once goes out regardless.
    // `progress` (if given) grows by every byte that goes out, as it goes: another thread can
    // tell a write that moves from one that stands still.
    Result write(int fd, const char* data, std::int64_t count, int timeoutMs, int cancelFd = -1,
                 std::atomic<std::int64_t>* progress = nullptr);

private:
    // The rest of the write waiting in poll() for room, the way a thread that cannot be
    // interrupted writes.
    Result waitAndWrite(int fd, const char* data, std::int64_t count, int timeoutMs, int cancelFd, Result done,
                        std::atomic<std::int64_t>* progress);

    ThreadAlarm alarm_;  // interrupts the blocked write of the thread that writes
};

}  // namespace serial

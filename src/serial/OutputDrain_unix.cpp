// The driver's output queue on POSIX systems: TIOCOUTQ (a pseudo-terminal always says 0).
#include "serial/OutputDrain.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>

#include <cerrno>

namespace serial {

// Reads the queue and clock from the kernel and naps on the cancel descriptor, so a stop ends
// OutputDrain's wait early.
std::int64_t PortQueueProbe::queued()
{
    int bytes = 0;
    if (handle_ < 0 || ::ioctl(int(handle_), TIOCOUTQ, &bytes) != 0)
        return -1;
    return bytes;
}

std::int64_t PortQueueProbe::nowNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool PortQueueProbe::pause(std::int64_t ns)
{
    // tv_nsec must stay below one second: 1500000000 splits into 1 s and 500000000 ns.
    const timespec wait{time_t(ns / 1000000000), long(ns % 1000000000)};
    if (cancel_ < 0) {
        ::nanosleep(&wait, nullptr);
        return true;
    }
    pollfd stop{int(cancel_), POLLIN, 0};
    const int got = ::ppoll(&stop, 1, &wait, nullptr);
    // A timeout or an interrupting signal counts as a full nap; the stop stays unread, so later
    // polls see it too.
    return !(got > 0 && (stop.revents & POLLIN));
}

}  // namespace serial

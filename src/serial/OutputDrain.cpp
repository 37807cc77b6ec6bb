#include "serial/OutputDrain.h"

#include <algorithm>

namespace serial {

namespace {
// A shorter nap than this costs more than it saves; a longer one would make a rate that changes
// overshoot the lead.
constexpr std::int64_t kShortestNapNs = 200000;
constexpr std::int64_t kLongestNapNs = 20000000;
// Before the queue has moved at all the rate is unknown: look again after this.
constexpr std::int64_t kFirstLookNs = 1000000;
}  // namespace

OutputDrain::OutputDrain(OutputQueueProbe& probe)
    : probe_(probe), startNs_(probe.nowNs()), queuedAtStart_(std::max<std::int64_t>(probe.queued(), 0))
{
}

OutputDrain::End OutputDrain::wait(std::int64_t written, std::int64_t leadNs, std::int64_t giveUpNs)
{
    std::int64_t queued = probe_.queued();
    if (queued <= 0)
        return End::Unknown;
    std::int64_t smallest = queued;
    std::int64_t movedAt = probe_.nowNs();
    for (;;) {
        const std::int64_t now = probe_.nowNs();
        // What left the driver since the write began, over that time: the line's rate, however
        // the driver hands it over (whole transfers at a time, say).
        const std::int64_t gone = queuedAtStart_ + written - queued;
        const std::int64_t elapsed = now - startNs_;
        const double perNs = gone > 0 && elapsed > 0 ? double(gone) / double(elapsed) : 0.0;
        const double lead = perNs * double(leadNs);
        if (perNs > 0 && double(queued) <= lead)
            return End::Reached;
        if (queued < smallest) {
            smallest = queued;
            movedAt = now;
        } else if (now - movedAt >= giveUpNs) {
            return End::Stalled;
        }
        const std::int64_t nap =
            perNs > 0 ? std::clamp(std::int64_t((double(queued) - lead) / perNs), kShortestNapNs, kLongestNapNs)
                      : kFirstLookNs;
        if (!probe_.pause(nap))
            return End::Cancelled;
        queued = probe_.queued();
        if (queued <= 0)
            return queued < 0 ? End::Unknown : End::Reached;
    }
}

}  // namespace serial

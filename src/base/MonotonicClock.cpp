/*
 * Wraps the steady clock in a callable that gives whole milliseconds; only differences between
 * readings mean anything.
 */
#include "base/MonotonicClock.h"

#include <chrono>

namespace base {

MillisecondClock monotonicClock()
{
    return [] {
        using namespace std::chrono;
        return static_cast<std::int64_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    };
}

}  // namespace base

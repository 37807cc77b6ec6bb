#pragma once
#include <cstdint>
#include <functional>

namespace base {

// Milliseconds on a clock that never goes back; durations are differences of two readings.
using MillisecondClock = std::function<std::int64_t()>;
MillisecondClock monotonicClock();

}  // namespace base

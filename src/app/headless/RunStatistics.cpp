/*
 * Keeps one pair of frame and byte counters since the restart and another since the last report; a
 * sent frame raises both, and a report turns the second into rates and clears it.
 */
#include "app/headless/RunStatistics.h"

namespace headless {

void RunStatistics::restart(std::int64_t nowMs)
{
    frames_ = bytes_ = intervalFrames_ = intervalBytes_ = 0;
    intervalStart_ = nowMs;
}

void RunStatistics::frameSent(std::int64_t bytes)
{
    // A negative size would wrap to a huge unsigned number; it adds no bytes, but the frame still
    // counts.
    const std::uint64_t n = bytes > 0 ? std::uint64_t(bytes) : 0;
    ++frames_;
    ++intervalFrames_;
    bytes_ += n;
    intervalBytes_ += n;
}

QString RunStatistics::report(std::int64_t nowMs)
{
    const std::int64_t elapsed = nowMs - intervalStart_;
    double framesPerSecond = 0, bytesPerSecond = 0;
    // A clock that has not moved gives no rate rather than a division by zero.
    if (elapsed > 0) {
        // 5 frames in 2000 ms give 5 * 1000 / 2000 = 2.5 frames/s.
        framesPerSecond = double(intervalFrames_) * 1000.0 / double(elapsed);
        bytesPerSecond = double(intervalBytes_) * 1000.0 / double(elapsed);
    }
    const QString line = QStringLiteral("%1 frames sent, %2 frames/s, %3 bytes/s")
                             .arg(frames_)
                             .arg(framesPerSecond, 0, 'f', 1)
                             .arg(bytesPerSecond, 0, 'f', 0);
    intervalFrames_ = intervalBytes_ = 0;
    intervalStart_ = nowMs;
    return line;
}

}  // namespace headless

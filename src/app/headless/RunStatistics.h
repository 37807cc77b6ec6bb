#pragma once
// Automatic mode's running count, reported as one line every so often.
#include <QString>

#include <cstdint>

namespace headless {

class RunStatistics {
public:
    explicit RunStatistics(std::int64_t startMs = 0) { restart(startMs); }

    // Counts from zero again, from `nowMs` on.
    void restart(std::int64_t nowMs);
    void frameSent(std::int64_t bytes);

    // "N frames sent, F frames/s, B bytes/s": the count since the start, the rates since the
    // last report (or the start). Begins the next interval at `nowMs`.
    QString report(std::int64_t nowMs);

    std::uint64_t frames() const { return frames_; }
    std::uint64_t bytes() const { return bytes_; }

private:
    std::uint64_t frames_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t intervalFrames_ = 0;
    std::uint64_t intervalBytes_ = 0;
    std::int64_t intervalStart_ = 0;
};

}  // namespace headless

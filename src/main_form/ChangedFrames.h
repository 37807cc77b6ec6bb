#pragma once
// Which frames of automatic mode go out when only changed ones should: a frame equal to the last
// one that went out is held back, so the line is free when a change comes; one goes out anyway
// once `refreshMs` have passed since the last, so that a board that lost or garbled a frame shows
// the picture again and a board that went away or stopped reading is noticed by a write. No Qt.
#include <cstdint>
#include <vector>

namespace main_form {

class ChangedFrames {
public:
    static constexpr std::int64_t kRefreshMs = 2000;

    // Holds a copy of frames of up to `capacity` bytes; the only allocation.
    explicit ChangedFrames(std::size_t capacity, std::int64_t refreshMs = kRefreshMs);

    // True when `frame` (`length` bytes) should go out at `nowMs`; it then counts as the last
    // one sent. False: it equals the last one and the refresh is not due. Allocates nothing.
    bool admit(const std::uint8_t* frame, std::int64_t length, std::int64_t nowMs);
    // The next frame goes out whatever it holds (a new start, a board that may know nothing).
    void forget() { length_ = -1; }

private:
    std::vector<std::uint8_t> last_;
    std::int64_t length_ = -1;  // of the last frame sent; -1: none
    std::int64_t sentAtMs_ = 0;
    std::int64_t refreshMs_;
};

}  // namespace main_form

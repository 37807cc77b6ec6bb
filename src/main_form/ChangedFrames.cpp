/*
 * Keeps a copy of the last recorded frame and compares new ones bytewise; length, copy and time
 * change only on admission.
 */
#include "main_form/ChangedFrames.h"

#include <cstring>

namespace main_form {

ChangedFrames::ChangedFrames(std::size_t capacity, std::int64_t refreshMs) : last_(capacity), refreshMs_(refreshMs) {}

bool ChangedFrames::admit(const std::uint8_t* frame, std::int64_t length, std::int64_t nowMs)
{
    // A frame this cannot hold is never held back.
    if (length <= 0 || std::uint64_t(length) > last_.size())
        return true;
    const bool same = length == length_ && std::memcmp(frame, last_.data(), std::size_t(length)) == 0;
    // With 2000 ms, a repeat of a frame sent at 5000 is held at 6999 and passes at 7000.
    if (same && nowMs - sentAtMs_ < refreshMs_)
        return false;
    if (!same)
        std::memcpy(last_.data(), frame, std::size_t(length));
    length_ = length;
    sentAtMs_ = nowMs;
    return true;
}

}  // namespace main_form

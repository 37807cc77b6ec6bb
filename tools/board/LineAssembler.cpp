/*
 * Characters collect in one buffer until a CR hands them over; an overlong line empties the buffer
 * and sets a flag that swallows the rest.
 */
#include "LineAssembler.h"

namespace board {

std::optional<std::string> LineAssembler::feed(std::uint8_t byte)
{
    if (byte == 13) {
        if (overflow_) {
            ++dropped_;
            reset();
            return std::nullopt;
        }
        if (line_.empty())
            return std::nullopt;
        std::string done;
        done.swap(line_);
        return done;
    }
    if (byte < 32 || byte > 126)
        return std::nullopt;
    if (overflow_)
        return std::nullopt;
    // With a bound of 4, ABCD still passes; a fifth character drops the line.
    if (line_.size() >= maxLength_) {
        // Keep nothing of an overlong line: it can never be a command.
        overflow_ = true;
        line_.clear();
        return std::nullopt;
    }
    line_.push_back(static_cast<char>(byte));
    return std::nullopt;
}

void LineAssembler::reset()
{
    line_.clear();
    overflow_ = false;
}

}  // namespace board

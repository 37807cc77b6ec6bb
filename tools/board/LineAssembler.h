#pragma once
// Assembles command lines from the bytes the host sends: a line ends at CR; LF and every other
// byte outside 32..126 is dropped. A line longer than the bound is dropped whole when its CR comes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace board {

class LineAssembler {
public:
    static constexpr std::size_t kDefaultMaxLength = 4096;

    explicit LineAssembler(std::size_t maxLength = kDefaultMaxLength) : maxLength_(maxLength) {}

    // Feeds one byte; returns the finished line when this byte was the CR ending a non-empty line
    // that fits the bound.
    std::optional<std::string> feed(std::uint8_t byte);

    // Forgets the partial line (the host went away, or the board changed mode).
    void reset();

    std::size_t pendingLength() const { return line_.size(); }
    bool overflowing() const { return overflow_; }
    std::uint64_t droppedLines() const { return dropped_; }

private:
    std::size_t maxLength_;
    std::string line_;
    bool overflow_ = false;
    std::uint64_t dropped_ = 0;
};

}  // namespace board

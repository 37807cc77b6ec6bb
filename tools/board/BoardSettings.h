#pragma once
// The settings a host sends before frames: orientation, width and height, and their checks.
#include <cstdint>
#include <optional>
#include <string_view>

namespace board {

enum class Orientation { Portrait, Landscape };

// The largest frame the panel's memory takes: 240 x 320 x 2 bytes.
inline constexpr std::uint64_t kMaxFrameBytes = 153600;

struct FrameGeometry {
    Orientation orientation = Orientation::Portrait;
    int width = 0;
    int height = 0;

    int frameBytes() const { return width * height * 2; }
    bool operator==(const FrameGeometry&) const = default;
};

// "LM_MODE=0000" is portrait, "LM_MODE=0001" landscape; anything else is unknown.
std::optional<Orientation> parseModeLine(std::string_view line);

// "<key><hex>" with 1..8 hex digits (either case) and nothing after them.
std::optional<std::uint32_t> parseHexLine(std::string_view line, std::string_view key);

// Width and height at least 1 and a frame of at most kMaxFrameBytes.
std::optional<FrameGeometry> checkGeometry(Orientation orientation, std::uint32_t width,
                                           std::uint32_t height);

const char* orientationName(Orientation orientation);

}  // namespace board

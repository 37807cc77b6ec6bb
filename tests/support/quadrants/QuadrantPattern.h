#pragma once
// The four-colour pattern every test window paints, on any platform: split at
// (width / 2, height / 2) into kTopLeft, kTopRight, kBottomLeft and kBottomRight. Header only,
// no dependencies, so the X11 and the Win32 test windows share one definition.
#include <cstdint>

namespace quadrants {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb kTopLeft{255, 0, 0};        // red
inline constexpr Rgb kTopRight{0, 255, 0};       // green
inline constexpr Rgb kBottomLeft{0, 0, 255};     // blue
inline constexpr Rgb kBottomRight{255, 255, 0};  // yellow
inline constexpr Rgb kCover{128, 128, 128};      // the covering window

// The pattern's colour at pixel (x, y) of a width x height picture.
constexpr Rgb patternAt(int x, int y, int width, int height)
{
    const bool right = x >= width / 2, bottom = y >= height / 2;
    return bottom ? (right ? kBottomRight : kBottomLeft) : (right ? kTopRight : kTopLeft);
}

}  // namespace quadrants

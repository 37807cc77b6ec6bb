#pragma once
// Turns one raw frame (big-endian RGB565, rows of `width` pixels, no header) into the picture the
// panel shows. Landscape frames arrive bottom row first.
#include "BoardSettings.h"

#include <QImage>

#include <cstdint>
#include <span>

namespace board {

// Expands 5/6-bit channels to 8 bits by repeating their top bits, so full scale stays 255.
struct Rgb888 {
    std::uint8_t r, g, b;
};
Rgb888 expandRgb565(std::uint16_t value);

// Decodes `frame` (exactly geometry.frameBytes() bytes) into `image`, which is (re)made
// width x height in Format_RGB888 only when its size differs. Returns false, leaving `image`
// untouched, when the byte count does not match.
bool decodeFrame(std::span<const std::uint8_t> frame, const FrameGeometry& geometry, QImage& image);

}  // namespace board

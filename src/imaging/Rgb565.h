#pragma once
// 16-bit RGB565 frames for the LCD: bits 15..11 red, 10..5 green, 4..0 blue, each channel cut
// down by dropping its low bits; every pixel high byte first. Rows go left to right; the row
// order is the only difference between the orientations.
#include <cstddef>
#include <cstdint>

#include "imaging/BgrImage.h"

namespace imaging {

enum class RowOrder { TopFirst, BottomFirst };

enum class EncodeStatus {
    Ok,
    NegativeSize,    // a side below 0
    TooLarge,        // width x height x 2 above the frame's capacity
    ImageTooSmall,   // the picture has fewer rows or columns than asked for
};

struct EncodeResult {
    EncodeStatus status = EncodeStatus::Ok;
    std::size_t length = 0;  // bytes written from frame[0]; 0 unless Ok
};

// Bytes a frame of width x height pixels takes; negative sides count as empty.
std::int64_t rgb565FrameLength(std::int64_t width, std::int64_t height);

// One pixel, from its blue, green and red bytes.
constexpr std::uint16_t rgb565(std::uint8_t b, std::uint8_t g, std::uint8_t r)
{
    return std::uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// Encodes the top-left width x height pixels of `image` into frame[0 ..). Writes nothing and
// leaves the frame as it was unless the result is Ok. A side of 0 gives an empty frame.
EncodeResult encodeRgb565(const ConstBgrView& image, int width, int height, RowOrder order,
                          std::uint8_t* frame, std::size_t capacity);

}  // namespace imaging

#pragma once
// Pictures turned into what a preview shows: 32-bit pixels 0xffRRGGBB, the screen's own format,
// so that painting them is a plain copy.
#include <cstdint>

namespace imaging {

// Which source pixel display pixel `i` shows when `source` pixels are shown as `shown` (fewer):
// the one under the display pixel's centre, worked out in 16.16 fixed point the way a window
// system's nearest filter does with the step nearestStep() gives it (and an offset of 1/65536),
// so that a reduction made there shows exactly these pixels.
inline std::int64_t nearestStep(int source, int shown)
{
    return (std::int64_t(source) << 16) / shown;
}
inline int nearestSample(int i, int source, int shown)
{
    const std::int64_t step = nearestStep(source, shown);
    return int((step * i + ((step + 1) >> 1)) >> 16);
}

// `count` consecutive 24-bit pixels (bytes blue, green, red) from `source`.
void bgrToDisplay(const std::uint8_t* source, std::uint32_t* display, int count);

// The 24-bit pixels of `row` at `columns` (any order); `end` is the first byte past the
// picture, so that the last pixel is read without looking beyond it.
void bgrToDisplay(const std::uint8_t* row, const int* columns, int count, const std::uint8_t* end,
                  std::uint32_t* display);

// `count` consecutive 32-bit pixels (bytes blue, green, red, unused) from `source`.
void bgrxToDisplay(const std::uint8_t* source, std::uint32_t* display, int count);

// The 32-bit pixels (bytes blue, green, red, unused) of `row` at `columns`.
void bgrxToDisplay(const std::uint8_t* row, const int* columns, int count, std::uint32_t* display);

}  // namespace imaging

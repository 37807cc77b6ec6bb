#pragma once
// Pictures turned into what a preview shows: 32-bit pixels 0xffRRGGBB, the screen's own format,
// so that painting them is a plain copy.
#include <cstdint>

namespace imaging {

// `count` consecutive 24-bit pixels (bytes blue, green, red) from `source`.
void bgrToDisplay(const std::uint8_t* source, std::uint32_t* display, int count);

// The 24-bit pixels of `row` at `columns` (any order); `end` is the first byte past the
// picture, so that the last pixel is read without looking beyond it.
void bgrToDisplay(const std::uint8_t* row, const int* columns, int count, const std::uint8_t* end,
                  std::uint32_t* display);

// The 32-bit pixels (bytes blue, green, red, unused) of `row` at `columns`.
void bgrxToDisplay(const std::uint8_t* row, const int* columns, int count, std::uint32_t* display);

}  // namespace imaging

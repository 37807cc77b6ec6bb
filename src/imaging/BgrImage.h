#pragma once
// Views on pictures of bytes blue, green, red per pixel, rows `stride` bytes apart. They fit a
// QImage in Format_BGR888 as well as an 8-bit three-channel cv::Mat. A source may also hold
// 4-byte pixels (blue, green, red, then a byte nobody reads), as a 32-bit server picture does;
// the resampler reads those, everything else wants 3.
#include <cstddef>
#include <cstdint>

namespace imaging {

struct ConstBgrView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;  // bytes from one row to the next
    int pixelBytes = 3;         // bytes from one pixel to the next: 3, or 4 with the last ignored

    const std::uint8_t* row(int y) const { return data + std::ptrdiff_t(y) * stride; }
};

struct BgrView {
    std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;

    std::uint8_t* row(int y) const { return data + std::ptrdiff_t(y) * stride; }
    operator ConstBgrView() const { return {data, width, height, stride}; }
};

}  // namespace imaging

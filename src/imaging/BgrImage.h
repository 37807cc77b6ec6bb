#pragma once
// Views on 24-bit pictures, bytes blue, green, red per pixel, rows `stride` bytes apart.
// They fit a QImage in Format_BGR888 as well as an 8-bit three-channel cv::Mat.
#include <cstddef>
#include <cstdint>

namespace imaging {

struct ConstBgrView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;  // bytes from one row to the next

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

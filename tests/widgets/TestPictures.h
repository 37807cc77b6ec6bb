#pragma once
// Pictures for the picture-area tests.
#include <QImage>

#include <cstddef>
#include <cstring>
#include <vector>

namespace testpictures {

// A 24-bit picture whose every byte differs from its neighbours.
inline QImage noise(int w, int h)
{
    QImage image(w, h, QImage::Format_BGR888);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < 3 * w; ++i)
            image.scanLine(y)[i] = uchar((y * 131 + i * 7) ^ (i >> 3));
    return image;
}

// A 24-bit picture's pixels as 32-bit ones (bytes blue, green, red, unused), rows unpadded; the
// unused byte holds something else in every pixel, as it may in a window's picture.
inline std::vector<uchar> bgrxOf(const QImage& picture)
{
    std::vector<uchar> raw(std::size_t(picture.width()) * 4 * std::size_t(picture.height()));
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            uchar* p = raw.data() + (std::size_t(y) * std::size_t(picture.width()) + std::size_t(x)) * 4;
            std::memcpy(p, picture.constScanLine(y) + 3 * x, 3);
            p[3] = uchar(x * 13 + y);  // unused: never shown
        }
    return raw;
}

}  // namespace testpictures

#include "capture/x11/ZPixmapConvert.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace capture::x11 {

namespace {

struct Channel {
    int shift = 0;
    std::uint32_t max = 0;
};

Channel channelOf(std::uint32_t mask)
{
    Channel c;
    if (mask == 0)
        return c;
    while (!((mask >> c.shift) & 1u))
        ++c.shift;
    c.max = mask >> c.shift;
    return c;
}

std::uint8_t scaled(std::uint32_t pixel, const Channel& c)
{
    if (c.max == 0)
        return 0;
    const std::uint32_t v = (pixel >> c.shift) & c.max;
    return std::uint8_t(c.max == 255 ? v : (v * 255 + c.max / 2) / c.max);
}

std::uint32_t readPixel(const std::uint8_t* p, int bytes, bool msbFirst)
{
    std::uint32_t v = 0;
    if (msbFirst)
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | p[i];
    else
        for (int i = bytes - 1; i >= 0; --i)
            v = (v << 8) | p[i];
    return v;
}

}  // namespace

void convertZPixmap(const std::uint8_t* src, int width, int height, const ZPixmapLayout& layout,
                    const PixelTarget& target)
{
    if (layout.bitsPerPixel != 16 && layout.bitsPerPixel != 24 && layout.bitsPerPixel != 32)
        throw std::runtime_error("unsupported pixel size");
    const int w = std::clamp(width, 0, target.width);
    const int h = std::clamp(height, 0, target.height);
    const int bytes = layout.bitsPerPixel / 8;
    const bool plain = bytes == 4 && !layout.msbFirst && layout.redMask == 0xff0000
                       && layout.greenMask == 0x00ff00 && layout.blueMask == 0x0000ff;
    const Channel r = channelOf(layout.redMask), g = channelOf(layout.greenMask), b = channelOf(layout.blueMask);

    for (int y = 0; y < h; ++y) {
        const std::uint8_t* s = src + y * layout.stride;
        std::uint8_t* d = target.bits + y * target.stride;
        if (plain) {
            // Memory order blue, green, red, (alpha): keep the first three bytes.
            for (int x = 0; x < w; ++x, s += 4, d += 3) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
            }
        } else {
            for (int x = 0; x < w; ++x, s += bytes, d += 3) {
                const std::uint32_t p = readPixel(s, bytes, layout.msbFirst);
                d[0] = scaled(p, b);
                d[1] = scaled(p, g);
                d[2] = scaled(p, r);
            }
        }
        if (w < target.width)
            std::memset(target.bits + y * target.stride + 3 * w, 0, std::size_t(3 * (target.width - w)));
    }
    for (int y = h; y < target.height; ++y)
        std::memset(target.bits + y * target.stride, 0, std::size_t(3 * target.width));
}

}  // namespace capture::x11

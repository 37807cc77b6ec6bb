#include "capture/x11/ZPixmapConvert.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

// The byte shuffle of the common pixel layout is the bulk of a capture's own work; x86-64
// processors since 2006 do sixteen pixels in a few instructions.
#include "imaging/Simd.h"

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

#if defined(LUMATRAK_SSSE3_KERNELS)
__attribute__((target("ssse3"))) int dropAlphaSsse3(const std::uint8_t* s, std::uint8_t* d, int width)
{
    const __m128i pick = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int x = 0;
    for (; x + 16 <= width; x += 16, s += 64, d += 48) {
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), pick);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)), pick);
        const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32)), pick);
        const __m128i e = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48)), pick);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(a, _mm_slli_si128(b, 12)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(e, 4)));
    }
    return x;
}
#endif

// Blue, green, red, alpha in memory to blue, green, red; returns the pixels done.
int dropAlphaFast(const std::uint8_t* s, std::uint8_t* d, int width)
{
#if defined(LUMATRAK_SSSE3_KERNELS)
    if (imaging::cpu::hasSsse3())
        return dropAlphaSsse3(s, d, width);
#endif
    (void)s;
    (void)d;
    (void)width;
    return 0;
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
            // Memory order blue, green, red, (alpha): keep the first three bytes. Each pixel is
            // moved as four bytes, the fourth overwritten by the next pixel; the last of the
            // row byte by byte, so nothing is written past it.
            int x = dropAlphaFast(s, d, w);
            s += 4 * x;
            d += 3 * x;
            for (; x + 1 < w; ++x, s += 4, d += 3)
                std::memcpy(d, s, 4);
            for (; x < w; ++x, s += 4, d += 3) {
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

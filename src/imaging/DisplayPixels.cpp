#include "imaging/DisplayPixels.h"

#include <cstring>

#include "imaging/Simd.h"

namespace imaging {

namespace {

constexpr std::uint32_t kOpaque = 0xff000000u;

std::uint32_t load32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;  // little endian: blue, green, red in the low three bytes
}

std::uint32_t fromBgr(const std::uint8_t* p)
{
    return kOpaque | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}

#if defined(LUMATRAK_SSSE3_KERNELS)
// Sixteen pixels from 48 bytes; returns the pixels done. Reads no byte past the last pixel.
__attribute__((target("ssse3"))) int bgrToDisplaySsse3(const std::uint8_t* s, std::uint32_t* d, int count)
{
    const __m128i opaque = _mm_set1_epi32(int(kOpaque));
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    int x = 0;
    for (; x + 16 <= count; x += 16, s += 48, d += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
        const __m128i p0 = a;                            // pixels 0-3 in bytes 0-11
        const __m128i p1 = _mm_alignr_epi8(b, a, 12);    // pixels 4-7
        const __m128i p2 = _mm_alignr_epi8(c, b, 8);     // pixels 8-11
        const __m128i p3 = _mm_srli_si128(c, 4);         // pixels 12-15
        auto* out = reinterpret_cast<__m128i*>(d);
        _mm_storeu_si128(out, _mm_or_si128(_mm_shuffle_epi8(p0, spread), opaque));
        _mm_storeu_si128(out + 1, _mm_or_si128(_mm_shuffle_epi8(p1, spread), opaque));
        _mm_storeu_si128(out + 2, _mm_or_si128(_mm_shuffle_epi8(p2, spread), opaque));
        _mm_storeu_si128(out + 3, _mm_or_si128(_mm_shuffle_epi8(p3, spread), opaque));
    }
    return x;
}
#endif

}  // namespace

void bgrToDisplay(const std::uint8_t* source, std::uint32_t* display, int count)
{
    int x = 0;
#if defined(LUMATRAK_SSSE3_KERNELS)
    if (cpu::hasSsse3())
        x = bgrToDisplaySsse3(source, display, count);
#endif
    for (; x < count; ++x)
        display[x] = fromBgr(source + 3 * x);
}

void bgrToDisplay(const std::uint8_t* row, const int* columns, int count, const std::uint8_t* end,
                  std::uint32_t* display)
{
    // One load a pixel; its fourth byte (the next pixel's) is dropped. Only a pixel within
    // four bytes of the end is read byte by byte.
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* p = row + 3 * std::ptrdiff_t(columns[i]);
        display[i] = end - p >= 4 ? kOpaque | (load32(p) & 0x00ffffffu) : fromBgr(p);
    }
}

void bgrxToDisplay(const std::uint8_t* source, std::uint32_t* display, int count)
{
    for (int x = 0; x < count; ++x)
        display[x] = kOpaque | (load32(source + 4 * std::ptrdiff_t(x)) & 0x00ffffffu);
}

void bgrxToDisplay(const std::uint8_t* row, const int* columns, int count, std::uint32_t* display)
{
    for (int i = 0; i < count; ++i)
        display[i] = kOpaque | (load32(row + 4 * std::ptrdiff_t(columns[i])) & 0x00ffffffu);
}

}  // namespace imaging

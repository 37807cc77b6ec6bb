#include "imaging/Rgb565.h"

#include <bit>
#include <cstring>

#include "imaging/Simd.h"

namespace imaging {

namespace {

static_assert(std::endian::native == std::endian::little, "the word trick below assumes little-endian");

// The two frame bytes of the pixel whose blue byte is bits 0..7 of x, green 8..15 and red
// 16..23, as a little-endian 16-bit word (so the high byte lands first in memory).
inline std::uint32_t framePair(std::uint32_t x)
{
    return ((x >> 16) & 0xF8u) | ((x >> 13) & 0x07u) | ((x << 3) & 0xE000u) | ((x << 5) & 0x1F00u);
}

void encodeRowPortable(const std::uint8_t* __restrict in, int width, std::uint8_t* __restrict out)
{
    // Four source bytes at a time; the last pixel of a row is read bytewise so nothing past
    // the row's pixels is touched.
    int x = 0;
    for (; x + 1 < width; ++x) {
        std::uint32_t word;
        std::memcpy(&word, in + 3 * x, 4);
        const std::uint16_t pair = std::uint16_t(framePair(word));
        std::memcpy(out + 2 * x, &pair, 2);
    }
    for (; x < width; ++x) {
        const std::uint16_t v = rgb565(in[3 * x], in[3 * x + 1], in[3 * x + 2]);
        out[2 * x] = std::uint8_t(v >> 8);
        out[2 * x + 1] = std::uint8_t(v & 0xFF);
    }
}

#if defined(LUMATRAK_SSE2)
// 32 pixels: 96 bytes in, 64 bytes out. Five rounds of the perfect shuffle (interleaving the
// first 48 bytes with the last 48) take byte 3p + c to position 32c + p, because
// 2^5 * 3 = 96 = 1 (mod 95): the pixels come out as planes of blue, green and red.
inline void encodeBlock32(const std::uint8_t* in, std::uint8_t* out)
{
    __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
    __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48));
    __m128i v4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 64));
    __m128i v5 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 80));
    for (int round = 0; round < 5; ++round) {
        const __m128i w0 = _mm_unpacklo_epi8(v0, v3), w1 = _mm_unpackhi_epi8(v0, v3);
        const __m128i w2 = _mm_unpacklo_epi8(v1, v4), w3 = _mm_unpackhi_epi8(v1, v4);
        const __m128i w4 = _mm_unpacklo_epi8(v2, v5), w5 = _mm_unpackhi_epi8(v2, v5);
        v0 = w0, v1 = w1, v2 = w2, v3 = w3, v4 = w4, v5 = w5;
    }
    // v0, v1 blue; v2, v3 green; v4, v5 red (pixels 0..15, 16..31).
    const __m128i f8 = _mm_set1_epi8(char(0xF8)), e0 = _mm_set1_epi8(char(0xE0));
    const __m128i m07 = _mm_set1_epi8(0x07), m1f = _mm_set1_epi8(0x1F);
    auto half = [&](__m128i b, __m128i g, __m128i r, std::uint8_t* dst) {
        // 16-bit shifts leak bits across bytes; the masks keep each byte's own.
        const __m128i hi = _mm_or_si128(_mm_and_si128(r, f8), _mm_and_si128(_mm_srli_epi16(g, 5), m07));
        const __m128i lo = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(g, 3), e0),
                                        _mm_and_si128(_mm_srli_epi16(b, 3), m1f));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi8(hi, lo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi8(hi, lo));
    };
    half(v0, v2, v4, out);
    half(v1, v3, v5, out + 32);
}
#endif

void encodeRow(const std::uint8_t* __restrict in, int width, std::uint8_t* __restrict out)
{
#if defined(LUMATRAK_SSE2)
    if (width >= 32) {
        int x = 0;
        for (; x + 32 <= width; x += 32)
            encodeBlock32(in + 3 * x, out + 2 * x);
        if (x < width)  // the last 32 pixels again, overlapping: same bytes, same values
            encodeBlock32(in + 3 * (width - 32), out + 2 * (width - 32));
        return;
    }
#endif
    encodeRowPortable(in, width, out);
}

}  // namespace

std::int64_t rgb565FrameLength(std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0)
        return 0;
    return width * height * 2;
}

EncodeResult encodeRgb565(const ConstBgrView& image, int width, int height, RowOrder order,
                          std::uint8_t* frame, std::size_t capacity)
{
    if (width < 0 || height < 0)
        return {EncodeStatus::NegativeSize, 0};
    const std::int64_t length = rgb565FrameLength(width, height);
    if (length > std::int64_t(capacity))
        return {EncodeStatus::TooLarge, 0};
    if (length == 0)
        return {EncodeStatus::Ok, 0};
    if (!image.data || image.width < width || image.height < height)
        return {EncodeStatus::ImageTooSmall, 0};
    const std::size_t rowBytes = std::size_t(width) * 2;
    for (int i = 0; i < height; ++i) {
        const int y = order == RowOrder::TopFirst ? i : height - 1 - i;
        encodeRow(image.row(y), width, frame + std::size_t(i) * rowBytes);
    }
    return {EncodeStatus::Ok, std::size_t(length)};
}

}  // namespace imaging

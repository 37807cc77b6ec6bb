#include "imaging/ResampleAcross.h"

#include <algorithm>

#include "imaging/PixelStores.h"

namespace imaging::resample_detail {

#if defined(LUMATRAK_SSE2)
namespace {

// A row of n 3-byte pixels from pixel(j), blue, green and red in the low bytes of its first
// three 32-bit lanes: four pixels a step.
template <typename Pixel>
void storePixels(std::uint8_t* __restrict out, int n, Pixel pixel)
{
    int j = 0;
    for (; j + 4 <= n; j += 4)
        storeTwelve(out, j, n,
                    packThree(_mm_packus_epi16(_mm_packs_epi32(pixel(j), pixel(j + 1)),
                                               _mm_packs_epi32(pixel(j + 2), pixel(j + 3)))));
    for (; j < n; ++j) {
        const __m128i v = pixel(j);
        out[3 * j] = std::uint8_t(_mm_cvtsi128_si32(v));
        out[3 * j + 1] = std::uint8_t(_mm_cvtsi128_si32(_mm_srli_si128(v, 4)));
        out[3 * j + 2] = std::uint8_t(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
    }
}

// v's pixels 2p and 2p + 1 (Bytes values apart) weighted by w[p]: four 32-bit channel sums.
template <int Bytes>
inline __m128i pairSum(const std::uint16_t* v, const resample_detail::TapPair* w, int p)
{
    const std::uint16_t* at = v + 2 * Bytes * p;
    __m128i pair;
    if constexpr (Bytes == 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        pair = _mm_unpacklo_epi16(x, _mm_unpackhi_epi64(x, x));
    } else {
        pair = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + 3)));
    }
    return _mm_madd_epi16(pair, _mm_load_si128(reinterpret_cast<const __m128i*>(w[p].lanes)));
}

}  // namespace

// Blends one row of 16-bit vertical sums (a pixel every Bytes values, index 0 at source pixel
// lo) across and divides: each destination pixel's taps go two at a time through one
// multiply-add, the second one's pair weight 0 when their number is odd (so the sums need
// one more pixel after the last). Four pixels a step leave as twelve bytes.
template <int Bytes>
void acrossPairs16(const std::uint16_t* __restrict sums, const resample_detail::Tap* taps,
                   const resample_detail::TapPair* pairWeights,
                   const std::int32_t* pairStart, int lo, int n, const Divider& divide, std::uint8_t* __restrict out)
{
    const LaneDivider divideLanes(divide);
    storePixels(out, n, [&](int j) {
        const std::uint16_t* v = sums + std::size_t(std::max(taps[j].first - lo, 0)) * Bytes;
        const resample_detail::TapPair* w = pairWeights + pairStart[j];
        __m128i acc = _mm_setzero_si128();
        for (int p = 0; p < pairStart[j + 1] - pairStart[j]; ++p)
            acc = _mm_add_epi32(acc, pairSum<Bytes>(v, w, p));
        return divideLanes(acc);
    });
}

namespace {

// Four 32-bit lanes times w, for products below 2^32: the even and the odd lanes' 64-bit
// products, their low halves put back together.
inline __m128i multiplyLanes(__m128i v, __m128i w)
{
    const __m128i even = _mm_mul_epu32(v, w);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), w);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(3, 1, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(3, 1, 2, 0)));
}

}  // namespace

// Blends one row of 32-bit vertical sums (a pixel every Bytes values, index 0 at source pixel
// lo; one more value after the last) across and divides: per destination pixel the fully
// covered source pixels between the first and the last are added up and weighed once.
template <int Bytes>
void acrossWhole32(const std::uint32_t* __restrict sums, const resample_detail::Tap* taps,
                   const std::uint32_t* weights, std::uint32_t whole, int lo, int n, const Divider& divide,
                   std::uint8_t* __restrict out)
{
    const LaneDivider divideLanes(divide);
    const __m128i wholeWeight = _mm_set1_epi32(int(whole));
    auto at = [&](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + std::size_t(i) * Bytes)); };
    storePixels(out, n, [&](int j) {
        const resample_detail::Tap& tap = taps[j];
        if (tap.count == 0)
            return _mm_setzero_si128();
        const int first = tap.first - lo, last = first + tap.count - 1;
        const std::uint32_t* w = weights + tap.offset;
        __m128i acc = multiplyLanes(at(first), _mm_set1_epi32(int(w[0])));
        if (tap.count >= 2)
            acc = _mm_add_epi32(acc, multiplyLanes(at(last), _mm_set1_epi32(int(w[tap.count - 1]))));
        if (tap.count >= 3) {
            __m128i middle = at(first + 1);
            for (int i = first + 2; i < last; ++i)
                middle = _mm_add_epi32(middle, at(i));
            acc = _mm_add_epi32(acc, multiplyLanes(middle, wholeWeight));
        }
        return divideLanes(acc);
    });
}

template void acrossPairs16<3>(const std::uint16_t*, const Tap*, const TapPair*, const std::int32_t*, int, int,
                               const Divider&, std::uint8_t*);
template void acrossPairs16<4>(const std::uint16_t*, const Tap*, const TapPair*, const std::int32_t*, int, int,
                               const Divider&, std::uint8_t*);
template void acrossWhole32<3>(const std::uint32_t*, const Tap*, const std::uint32_t*, std::uint32_t, int, int,
                               const Divider&, std::uint8_t*);
template void acrossWhole32<4>(const std::uint32_t*, const Tap*, const std::uint32_t*, std::uint32_t, int, int,
                               const Divider&, std::uint8_t*);
#endif

#if defined(LUMATRAK_SSSE3_KERNELS)
// Four destination pixels (twelve values) from one 16-byte load: one byte shuffle per four
// values puts each value's two source bytes side by side as 16-bit lanes, one multiply-add
// weighs them.
__attribute__((target("ssse3"))) void acrossGroups(const std::uint8_t* row, const AcrossGroup* groups, int count,
                                                   std::uint32_t* sums)
{
    for (int g = 0; g < count; ++g) {
        const AcrossGroup& group = groups[g];
        if (group.base < 0)
            continue;
        const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + group.base));
        for (int k = 0; k < 3; ++k) {
            const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(group.masks[k]));
            const __m128i weights = _mm_load_si128(reinterpret_cast<const __m128i*>(group.weights[k]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 12 * g + 4 * k),
                             _mm_madd_epi16(_mm_shuffle_epi8(src, mask), weights));
        }
    }
}
#endif

}  // namespace imaging::resample_detail

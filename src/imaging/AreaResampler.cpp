#include "imaging/AreaResampler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>

#include "imaging/Simd.h"
#if defined(LUMATRAK_SSE2) && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LUMATRAK_SHUFFLE_SSSE3 1
// Not for 64-bit Windows: GCC there keeps the stack 16-byte aligned, so a 32-byte register
// spilled by an AVX2 function may be stored misaligned.
#if !defined(_WIN32)
#define LUMATRAK_AVX2_KERNELS 1
#endif
#endif

// The enlarging kernels are plain loops; where the processor has AVX2 they run in that form.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__linux__)
#define LUMATRAK_WIDE_LOOPS [[gnu::target_clones("avx2", "default")]]
#else
#define LUMATRAK_WIDE_LOOPS
#endif

namespace imaging {

namespace {

// Regions up to this area (in source pixels) take the 32-bit path: 255 x area plus half of it
// fits, and so does the divider's 64-bit product.
constexpr std::uint64_t kMostNarrowArea = std::uint64_t(1) << 23;

std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

std::int64_t ceilDiv(std::int64_t a, std::int64_t b)
{
    return -floorDiv(-a, b);
}

// round(x / d), half up, exactly, for x <= 255 d and d < 2^23: (x + d / 2) times a
// reciprocal rounded up, 2^shift >= 256 d^2 keeps that reciprocal's excess below one step.
struct Divider {
    std::uint32_t half = 0;
    std::uint64_t multiplier = 1;
    int shift = 0;

    explicit Divider(std::uint64_t d)
    {
        half = std::uint32_t(d / 2);
        while ((std::uint64_t(1) << shift) < 256 * d * d)
            ++shift;
        multiplier = ((std::uint64_t(1) << shift) + d - 1) / d;
        narrow = 256 * d * multiplier <= (std::uint64_t(1) << 32);
    }
    bool narrow = false;  // small divisors: the product fits 32 bits
    std::uint8_t operator()(std::uint32_t x) const
    {
        return std::uint8_t((std::uint64_t(x + half) * multiplier) >> shift);
    }
};

#if defined(LUMATRAK_SSE2)
// Bytes 0-2 of each 32-bit lane slid together into bytes 0-11, the last four zero: lane q
// moves q bytes down.
inline __m128i packThree(__m128i v)
{
    const __m128i keep0 = _mm_set_epi32(0, 0, 0, 0x00FFFFFF);
    const __m128i keep1 = _mm_set_epi32(0, 0, 0x0000FFFF, int(0xFF000000u));
    const __m128i keep2 = _mm_set_epi32(0, 0x000000FF, int(0xFFFF0000u), 0);
    const __m128i keep3 = _mm_set_epi32(0, int(0xFFFFFF00u), 0, 0);
    __m128i packed = _mm_and_si128(v, keep0);
    packed = _mm_or_si128(packed, _mm_and_si128(_mm_srli_si128(v, 1), keep1));
    packed = _mm_or_si128(packed, _mm_and_si128(_mm_srli_si128(v, 2), keep2));
    return _mm_or_si128(packed, _mm_and_si128(_mm_srli_si128(v, 3), keep3));
}

// Stores the twelve bytes of `packed` at pixel j of a row of n 3-byte pixels: sixteen at
// once while that stays inside the row (the next pixels' bytes are written later).
inline void storeTwelve(std::uint8_t* row, int j, int n, __m128i packed)
{
    std::uint8_t* o = row + 3 * std::size_t(j);
    if (3 * j + 16 <= 3 * n) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), packed);
    } else {
        alignas(16) std::uint8_t twelve[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(twelve), packed);
        std::memcpy(o, twelve, 12);
    }
}
#endif

// acc[i] (+)= sum over k of rows[k][i] * w[k], four rows at a time.
template <int K, bool Add>
void blendRows(std::uint32_t* __restrict acc, const std::uint8_t* const* rows, const std::uint32_t* w,
               std::size_t len)
{
    const std::uint8_t* __restrict r0 = rows[0];
    const std::uint8_t* __restrict r1 = rows[K > 1 ? 1 : 0];
    const std::uint8_t* __restrict r2 = rows[K > 2 ? 2 : 0];
    const std::uint8_t* __restrict r3 = rows[K > 3 ? 3 : 0];
    const std::uint32_t w0 = w[0], w1 = K > 1 ? w[1] : 0, w2 = K > 2 ? w[2] : 0, w3 = K > 3 ? w[3] : 0;
    for (std::size_t i = 0; i < len; ++i) {
        std::uint32_t v = Add ? acc[i] : 0;
        v += r0[i] * w0;
        if constexpr (K > 1)
            v += r1[i] * w1;
        if constexpr (K > 2)
            v += r2[i] * w2;
        if constexpr (K > 3)
            v += r3[i] * w3;
        acc[i] = v;
    }
}

template <bool Add>
void blendGroup(std::uint32_t* acc, const std::uint8_t* const* rows, const std::uint32_t* w, int k, std::size_t len)
{
    switch (k) {
    case 1: blendRows<1, Add>(acc, rows, w, len); break;
    case 2: blendRows<2, Add>(acc, rows, w, len); break;
    case 3: blendRows<3, Add>(acc, rows, w, len); break;
    default: blendRows<4, Add>(acc, rows, w, len); break;
    }
}

void blendAll(std::uint32_t* acc, const std::uint8_t* const* rows, const std::uint32_t* w, int count, std::size_t len)
{
    for (int k = 0; k < count; k += 4) {
        const int group = std::min(4, count - k);
        if (k == 0)
            blendGroup<false>(acc, rows + k, w + k, group, len);
        else
            blendGroup<true>(acc, rows + k, w + k, group, len);
    }
}

#if defined(LUMATRAK_SSE2)
// acc[i] (+)= sum over p of rows[2p][i] * w[2p] + rows[2p + 1][i] * w[2p + 1] with weights
// below 2^15: each pair's bytes interleaved into 16-bit lanes, one multiply-add gives four
// exact 32-bit sums; the sums of all the pairs stay in registers.
template <int Pairs, bool Add>
void blendPairs(std::uint32_t* __restrict acc, const std::uint8_t* const* rows, const std::uint32_t* w,
                std::size_t len)
{
    __m128i weight[Pairs];
    for (int p = 0; p < Pairs; ++p)
        weight[p] = _mm_set1_epi32(int(w[2 * p + 1] << 16 | w[2 * p]));
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= len; i += 16) {
        __m128i s[4];
        for (int q = 0; q < 4; ++q)
            s[q] = Add ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + i + 4 * q)) : zero;
        for (int p = 0; p < Pairs; ++p) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * p] + i));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * p + 1] + i));
            const __m128i lo = _mm_unpacklo_epi8(va, vb), hi = _mm_unpackhi_epi8(va, vb);
            s[0] = _mm_add_epi32(s[0], _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), weight[p]));
            s[1] = _mm_add_epi32(s[1], _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), weight[p]));
            s[2] = _mm_add_epi32(s[2], _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), weight[p]));
            s[3] = _mm_add_epi32(s[3], _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), weight[p]));
        }
        for (int q = 0; q < 4; ++q)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + i + 4 * q), s[q]);
    }
    for (; i < len; ++i) {
        std::uint32_t v = Add ? acc[i] : 0;
        for (int k = 0; k < 2 * Pairs; ++k)
            v += rows[k][i] * w[k];
        acc[i] = v;
    }
}

template <bool Add>
void blendPairGroup(std::uint32_t* acc, const std::uint8_t* const* rows, const std::uint32_t* w, int pairs,
                    std::size_t len)
{
    switch (pairs) {
    case 1: blendPairs<1, Add>(acc, rows, w, len); break;
    case 2: blendPairs<2, Add>(acc, rows, w, len); break;
    default: blendPairs<3, Add>(acc, rows, w, len); break;
    }
}

// Groups of up to six rows as pairs, an odd one out paired with a weight of 0.
template <typename Group>
void blendInPairs(const std::uint8_t* const* rows, const std::uint32_t* w, int count, Group group)
{
    for (int k = 0; k < count; k += 6) {
        const int size = std::min(6, count - k);
        const std::uint8_t* groupRows[6];
        std::uint32_t groupWeights[6];
        for (int i = 0; i < 6; ++i) {
            groupRows[i] = rows[k + std::min(i, size - 1)];
            groupWeights[i] = i < size ? w[k + i] : 0;
        }
        group(k == 0, groupRows, groupWeights, (size + 1) / 2);
    }
}
#endif

// The vertical pass of a reduction: acc = sum over k of rows[k] * w[k].
void blendRowsInto(std::uint32_t* acc, const std::uint8_t* const* rows, const std::uint32_t* w, int count,
                   std::uint32_t mostWeight, std::size_t len)
{
#if defined(LUMATRAK_SSE2)
    if (mostWeight < (1u << 15)) {
        blendInPairs(rows, w, count, [&](bool first, const std::uint8_t* const* r, const std::uint32_t* g, int pairs) {
            if (first)
                blendPairGroup<false>(acc, r, g, pairs, len);
            else
                blendPairGroup<true>(acc, r, g, pairs, len);
        });
        return;
    }
#endif
    (void)mostWeight;
    blendAll(acc, rows, w, count, len);
}

#if defined(LUMATRAK_SSE2)
// acc[i] (+)= sum over k of rows[k][i] * w[k] in 16 bits, for sums below 2^15: K rows a step
// with the sums kept in registers.
template <int K, bool Add>
void blendRows16(std::uint16_t* __restrict acc, const std::uint8_t* const* rows, const std::uint32_t* w,
                 std::size_t len)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i weight[K];
    for (int k = 0; k < K; ++k)
        weight[k] = _mm_set1_epi16(short(w[k]));
    std::size_t i = 0;
    for (; i + 16 <= len; i += 16) {
        __m128i lo = Add ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + i)) : zero;
        __m128i hi = Add ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + i + 8)) : zero;
        for (int k = 0; k < K; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i));
            lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), weight[k]));
            hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), weight[k]));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + i + 8), hi);
    }
    for (; i < len; ++i) {
        std::uint32_t v = Add ? acc[i] : 0;
        for (int k = 0; k < K; ++k)
            v += rows[k][i] * w[k];
        acc[i] = std::uint16_t(v);
    }
}

template <bool Add>
void blendGroup16(std::uint16_t* acc, const std::uint8_t* const* rows, const std::uint32_t* w, int k, std::size_t len)
{
    switch (k) {
    case 1: blendRows16<1, Add>(acc, rows, w, len); break;
    case 2: blendRows16<2, Add>(acc, rows, w, len); break;
    case 3: blendRows16<3, Add>(acc, rows, w, len); break;
    case 4: blendRows16<4, Add>(acc, rows, w, len); break;
    default: blendRows16<5, Add>(acc, rows, w, len); break;
    }
}

#if defined(LUMATRAK_SHUFFLE_SSSE3)
// The same for weights below 128, two rows at a time: their bytes interleaved, one
// multiply-add of unsigned bytes by signed ones gives a*wa + b*wb, which cannot saturate
// while all the weights add up to at most 128.
template <int Pairs, bool Add>
__attribute__((target("ssse3"))) void blendRowPairs16(std::uint16_t* __restrict acc, const std::uint8_t* const* rows,
                                                      const std::uint32_t* w, std::size_t len)
{
    __m128i weight[Pairs];
    for (int p = 0; p < Pairs; ++p)
        weight[p] = _mm_set1_epi16(short(w[2 * p] | w[2 * p + 1] << 8));
    std::size_t i = 0;
    for (; i + 16 <= len; i += 16) {
        __m128i lo = Add ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + i)) : _mm_setzero_si128();
        __m128i hi = Add ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + i + 8)) : _mm_setzero_si128();
        for (int p = 0; p < Pairs; ++p) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * p] + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * p + 1] + i));
            lo = _mm_add_epi16(lo, _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), weight[p]));
            hi = _mm_add_epi16(hi, _mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), weight[p]));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + i + 8), hi);
    }
    for (; i < len; ++i) {
        std::uint32_t v = Add ? acc[i] : 0;
        for (int k = 0; k < 2 * Pairs; ++k)
            v += rows[k][i] * w[k];
        acc[i] = std::uint16_t(v);
    }
}

template <bool Add>
void blendPairGroup16(std::uint16_t* acc, const std::uint8_t* const* rows, const std::uint32_t* w, int pairs,
                      std::size_t len)
{
    switch (pairs) {
    case 1: blendRowPairs16<1, Add>(acc, rows, w, len); break;
    case 2: blendRowPairs16<2, Add>(acc, rows, w, len); break;
    default: blendRowPairs16<3, Add>(acc, rows, w, len); break;
    }
}
#endif

// The vertical pass of a reduction in 16 bits: acc = sum over k of rows[k] * w[k], all the
// weights adding up to `total` (255 total < 2^15).
void blendRowsInto16(std::uint16_t* acc, const std::uint8_t* const* rows, const std::uint32_t* w, int count,
                     std::uint64_t total, std::size_t len)
{
#if defined(LUMATRAK_SHUFFLE_SSSE3)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3 && total <= 128) {
        blendInPairs(rows, w, count, [&](bool first, const std::uint8_t* const* r, const std::uint32_t* g, int pairs) {
            if (first)
                blendPairGroup16<false>(acc, r, g, pairs, len);
            else
                blendPairGroup16<true>(acc, r, g, pairs, len);
        });
        return;
    }
#endif
    (void)total;
    // Five rows a step: the common reductions of a window to the LCD take four to six.
    for (int k = 0; k < count; k += 5) {
        const int group = std::min(5, count - k);
        if (k == 0)
            blendGroup16<false>(acc, rows + k, w + k, group, len);
        else
            blendGroup16<true>(acc, rows + k, w + k, group, len);
    }
}

// round(x / d) of four 32-bit lanes, exactly as Divider: 64-bit products of the even and the
// odd lanes.
struct LaneDivider {
    __m128i half, multiplier, shift;
    explicit LaneDivider(const Divider& d)
        : half(_mm_set1_epi32(int(d.half))), multiplier(_mm_set1_epi32(int(std::uint32_t(d.multiplier)))),
          shift(_mm_cvtsi32_si128(d.shift))
    {
    }
    __m128i operator()(__m128i x) const
    {
        x = _mm_add_epi32(x, half);
        const __m128i even = _mm_srl_epi64(_mm_mul_epu32(x, multiplier), shift);
        const __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(x, 32), multiplier), shift);
        return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
    }
};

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

// Four 32-bit lanes times w, for products below 2^32: the even and the odd lanes' 64-bit
// products, their low halves put back together.
inline __m128i multiplyLanes(__m128i v, __m128i w)
{
    const __m128i even = _mm_mul_epu32(v, w);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), w);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(3, 1, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(3, 1, 2, 0)));
}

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
#endif

// out[i] = round(a[i] / d) for a small divisor: 32-bit products only.
LUMATRAK_WIDE_LOOPS void divideNarrow(std::uint8_t* __restrict out, const std::uint32_t* __restrict a,
                                      std::size_t len, const Divider& divide)
{
    const std::uint32_t half = divide.half;
    const std::uint32_t multiplier = std::uint32_t(divide.multiplier);
    const int shift = divide.shift;
    for (std::size_t i = 0; i < len; ++i)
        out[i] = std::uint8_t(((a[i] + half) * multiplier) >> shift);
}

// out[i] = round((sum over k of rows[k][i] * w[k]) / d), rows already blended across. The
// divider is copied into locals: the byte stores could alias it, which stops vectorising.
LUMATRAK_WIDE_LOOPS void blendAcrossRows(std::uint8_t* __restrict out, const std::uint32_t* const* rows,
                                         const std::uint32_t* w, int count, std::size_t len, const Divider& divide)
{
    const std::uint32_t half = divide.half;
    const std::uint64_t multiplier = divide.multiplier;
    const int shift = divide.shift;
    auto toByte = [=](std::uint32_t v) { return std::uint8_t((std::uint64_t(v + half) * multiplier) >> shift); };
    if (count == 1) {
        const std::uint32_t* __restrict a = rows[0];
        const std::uint32_t w0 = w[0];
        for (std::size_t i = 0; i < len; ++i)
            out[i] = toByte(a[i] * w0);
        return;
    }
    if (count == 2) {
        const std::uint32_t* __restrict a = rows[0];
        const std::uint32_t* __restrict b = rows[1];
        const std::uint32_t w0 = w[0], w1 = w[1];
        for (std::size_t i = 0; i < len; ++i)
            out[i] = toByte(a[i] * w0 + b[i] * w1);
        return;
    }
    for (std::size_t i = 0; i < len; ++i) {
        std::uint32_t v = 0;
        for (int k = 0; k < count; ++k)
            v += rows[k][i] * w[k];
        out[i] = toByte(v);
    }
}

}  // namespace

void AreaResampler::Axis::build(std::int64_t s, std::int64_t e, int n, int N)
{
    if (s == start && e == end && n == outCount && N == inCount)
        return;
    start = s;
    end = e;
    outCount = n;
    inCount = N;
    ++generation;

    taps.assign(std::size_t(n), Tap{});
    weights.clear();
    // At most one weight per destination pixel plus one per source pixel boundary crossed.
    const std::size_t bound = std::size_t(n) + std::size_t(std::max(N, 0)) + 2;
    if (weights.capacity() < bound)
        weights.reserve(bound);
    lo = std::numeric_limits<int>::max();
    hi = std::numeric_limits<int>::min();
    ratio = 0;
    mostTaps = 0;

    const std::int64_t d = e - s;
    span = std::uint64_t(d < 0 ? -d : d);
    // Every weight is a multiple of gcd(n, span): dividing them all by it keeps the sums small.
    const std::uint64_t unit = std::gcd(span, std::uint64_t(std::max(n, 1)));
    total = span / std::max<std::uint64_t>(unit, 1);
    whole = std::uint32_t(std::uint64_t(std::max(n, 0)) / std::max<std::uint64_t>(unit, 1));
    if (d == 0 || N <= 0 || n <= 0) {
        lo = hi = 0;
        return;
    }
    // In units of 1/n source pixel, destination pixel j covers [from, from + span) and source
    // pixel i covers [i * n, (i + 1) * n).
    const std::int64_t width = std::int64_t(span);
    for (int j = 0; j < n; ++j) {
        const std::int64_t from = d > 0 ? s * n + d * j : s * n + d * (j + 1);
        const std::int64_t to = from + width;
        const std::int64_t first = std::max<std::int64_t>(floorDiv(from, n), 0);
        const std::int64_t last = std::min<std::int64_t>(ceilDiv(to, n), N);  // exclusive
        Tap& tap = taps[std::size_t(j)];
        tap.offset = std::int32_t(weights.size());
        if (first < last) {
            tap.first = std::int32_t(first);
            tap.count = std::int32_t(last - first);
            for (std::int64_t i = first; i < last; ++i)
                weights.push_back(std::uint32_t((std::min(to, (i + 1) * n) - std::max(from, i * n)) / std::int64_t(unit)));
            lo = std::min(lo, tap.first);
            hi = std::max(hi, tap.first + tap.count);
            mostTaps = std::max(mostTaps, tap.count);
        }
    }
    if (lo > hi)
        lo = hi = 0;
    if (d > 0 && d % n == 0 && s >= 0 && e <= N)
        ratio = int(d / n);
}

bool AreaResampler::Axis::sameAsBefore(int j) const
{
    const Tap& a = taps[std::size_t(j)];
    const Tap& b = taps[std::size_t(j - 1)];
    return a.first == b.first && a.count == b.count
           && std::equal(weights.begin() + a.offset, weights.begin() + a.offset + a.count,
                         weights.begin() + b.offset);
}

bool AreaResampler::resample(const ConstBgrView& source, const Region& region, const BgrView& destination)
{
    if (destination.width > MaxDestinationSide || destination.height > MaxDestinationSide)
        return false;
    if (source.pixelBytes != 3 && source.pixelBytes != 4)
        return false;
    if (destination.width <= 0 || destination.height <= 0)
        return true;
    const int N = source.data ? source.width : 0;
    const int M = source.data ? source.height : 0;
    columns_.build(region.xs, region.xe, destination.width, N);
    rows_.build(region.ys, region.ye, destination.height, M);
    if (source.pixelBytes == 4)
        resampleAny<4>(source, destination);
    else
        resampleAny<3>(source, destination);
    return true;
}

template <int Bytes>
void AreaResampler::resampleAny(const ConstBgrView& source, const BgrView& destination)
{
#if defined(LUMATRAK_SSE2)
    const bool sixteenBits = 255 * rows_.total < (1u << 15) && columns_.whole < (1u << 15);
#else
    const bool sixteenBits = false;
#endif
    // Whole blocks: copies and 2 x 2 blocks have kernels of their own, other blocks blend
    // faster in 16 bits where the sums fit.
    const int rx = columns_.ratio, ry = rows_.ratio;
    if (rx > 0 && ry > 0 && rx * ry <= 257 && ((rx == 1 && ry == 1) || (rx == 2 && ry == 2) || !sixteenBits)) {
        resampleIntegerRatio<Bytes>(source, destination);
        return;
    }
    const bool narrow = columns_.total != 0 && rows_.total != 0 && columns_.total < kMostNarrowArea
                        && rows_.total < kMostNarrowArea && columns_.total * rows_.total < kMostNarrowArea;
    if (!narrow) {
        resampleWide<Bytes>(source, destination);
        return;
    }
    // Enlarging vertically, each source row serves several destination rows: blend it across
    // once. Otherwise blend the source rows of each destination row first.
    if (rows_.span < std::uint64_t(rows_.outCount))
        resampleColumnsFirst<Bytes>(source, destination);
    else if (sixteenBits)
        resampleRowsFirst16<Bytes>(source, destination);
    else
        resampleRowsFirst<Bytes>(source, destination);
}

namespace {

using resample_detail::Tap;

using resample_detail::AcrossGroup;

// One axis's table as the loops read it.
struct AxisView {
    const Tap* taps;
    const std::uint32_t* weights;
    int n;                // destination pixels
    int lo;               // the source index that values start with
    std::uint32_t whole;  // the weight of a fully covered source pixel
};

// Blends one row across: for each destination pixel j, its covered source values (from
// `values`, Bytes apart, whose index 0 is source pixel `lo`) times their weights; the fully
// covered ones between the first and the last are summed first and weighted once by `whole`.
template <typename Sum, int Bytes, typename Value, typename Store>
void blendAcross(const Value* values, const AxisView& t, Store store)
{
    for (int j = 0; j < t.n; ++j) {
        const auto& tap = t.taps[j];
        if (tap.count == 0) {
            store(j, Sum(0), Sum(0), Sum(0));
            continue;
        }
        const Value* __restrict v = values + std::size_t(tap.first - t.lo) * Bytes;
        const std::uint32_t* w = t.weights + tap.offset;
        Sum b = Sum(v[0]) * w[0], g = Sum(v[1]) * w[0], r = Sum(v[2]) * w[0];
        if (tap.count >= 2) {
            const Value* e = v + std::size_t(tap.count - 1) * Bytes;
            const std::uint32_t wl = w[tap.count - 1];
            b += Sum(e[0]) * wl;
            g += Sum(e[1]) * wl;
            r += Sum(e[2]) * wl;
        }
        if (tap.count >= 3) {
            Sum sb = 0, sg = 0, sr = 0;
            const Value* __restrict p = v + Bytes;
            for (int k = 1; k + 1 < tap.count; ++k, p += Bytes) {
                sb += p[0];
                sg += p[1];
                sr += p[2];
            }
            b += sb * t.whole;
            g += sg * t.whole;
            r += sr * t.whole;
        }
        store(j, b, g, r);
    }
}

// Enlarging across: at most two source pixels per destination pixel (values Bytes apart),
// their weighted sums, three per pixel.
template <int Bytes, typename Value>
void blendAcrossTwo(const Value* __restrict values, const AxisView& t, std::uint32_t* __restrict sums,
                    int from, int to)
{
    for (int j = from; j < to; ++j) {
        const Tap& tap = t.taps[j];
        std::uint32_t* s = sums + 3 * std::size_t(j);
        const Value* v = values + std::size_t(std::max(tap.first - t.lo, 0)) * Bytes;
        const std::uint32_t w0 = tap.count > 0 ? t.weights[tap.offset] : 0;
        const std::uint32_t w1 = tap.count == 2 ? t.weights[tap.offset + 1] : 0;
        const Value* e = tap.count == 2 ? v + Bytes : v;
        s[0] = v[0] * w0 + e[0] * w1;
        s[1] = v[1] * w0 + e[1] * w1;
        s[2] = v[2] * w0 + e[2] * w1;
    }
}

#if defined(LUMATRAK_SHUFFLE_SSSE3)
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

#if !defined(LUMATRAK_SSE2)
// out[i] = round(sums[i] / d) in one plain pass, which vectorises.
void divideAll(const std::uint32_t* __restrict sums, std::uint8_t* __restrict out, std::size_t len,
               const Divider& divide)
{
    const std::uint32_t half = divide.half;
    const std::uint64_t multiplier = divide.multiplier;
    const int shift = divide.shift;
    for (std::size_t i = 0; i < len; ++i)
        out[i] = std::uint8_t((std::uint64_t(sums[i] + half) * multiplier) >> shift);
}
#endif

}  // namespace

bool AreaResampler::copiedRowBefore(const BgrView& destination, int y) const
{
    if (y == 0 || !rows_.sameAsBefore(y))
        return false;
    std::memcpy(destination.row(y), destination.row(y - 1), std::size_t(destination.width) * 3);
    return true;
}

namespace {
AxisView makeAcrossView(const std::vector<Tap>& taps, const std::vector<std::uint32_t>& weights, int n, int lo,
                        std::uint32_t whole)
{
    return {taps.data(), weights.data(), n, lo, whole};
}
}  // namespace

void AreaResampler::buildAcrossPairs()
{
    if (pairsFor_ == columns_.generation)
        return;
    pairsFor_ = columns_.generation;
    const int n = columns_.outCount;
    pairStart_.resize(std::size_t(n) + 1);
    pairWeights_.clear();
    for (int j = 0; j < n; ++j) {
        pairStart_[std::size_t(j)] = std::int32_t(pairWeights_.size());
        const Tap& tap = columns_.taps[std::size_t(j)];
        const std::uint32_t* w = columns_.weights.data() + tap.offset;
        for (int k = 0; k < tap.count; k += 2) {
            resample_detail::TapPair pair;
            for (int lane = 0; lane < 8; lane += 2) {
                pair.lanes[lane] = std::int16_t(w[k]);
                pair.lanes[lane + 1] = std::int16_t(k + 1 < tap.count ? w[k + 1] : 0);
            }
            pairWeights_.push_back(pair);
        }
    }
    pairStart_[std::size_t(n)] = std::int32_t(pairWeights_.size());
}

template <int Bytes>
void AreaResampler::resampleRowsFirst16(const ConstBgrView& source, const BgrView& destination)
{
#if defined(LUMATRAK_SSE2)
    const int n = destination.width;
    const std::size_t len = std::size_t(columns_.hi - columns_.lo) * Bytes;
    // The pairs across read up to one pixel past the last.
    if (sums16_.size() < len + 8)
        sums16_.resize(len + 8);
    if (rowPointers_.size() < std::size_t(rows_.mostTaps))
        rowPointers_.resize(std::size_t(rows_.mostTaps));
    buildAcrossPairs();
    const std::uint8_t** const rowList = rowPointers_.data();
    const Divider divide(columns_.total * rows_.total);
    for (int y = 0; y < destination.height; ++y) {
        std::uint8_t* out = destination.row(y);
        if (copiedRowBefore(destination, y))
            continue;
        const Tap& rowTap = rows_.taps[std::size_t(y)];
        if (rowTap.count == 0 || len == 0) {
            std::memset(out, 0, std::size_t(n) * 3);
            continue;
        }
        for (int k = 0; k < rowTap.count; ++k)
            rowList[k] = source.row(rowTap.first + k) + std::size_t(columns_.lo) * Bytes;
        blendRowsInto16(sums16_.data(), rowList, rows_.weights.data() + rowTap.offset, rowTap.count, rows_.total,
                        len);
        acrossPairs16<Bytes>(sums16_.data(), columns_.taps.data(), pairWeights_.data(), pairStart_.data(),
                             columns_.lo, n, divide, out);
    }
#else
    resampleRowsFirst<Bytes>(source, destination);
#endif
}

template <int Bytes>
void AreaResampler::resampleRowsFirst(const ConstBgrView& source, const BgrView& destination)
{
    const int n = destination.width;
    const std::size_t rowBytes = std::size_t(n) * 3;
    // The vertical sums keep the source's layout, fourth bytes included: one plain pass.
    const std::size_t len = std::size_t(columns_.hi - columns_.lo) * Bytes;
#if defined(LUMATRAK_SSE2)
    // Loads of four values read one past the last pixel of 3-byte sums.
    const std::size_t scratch = len + 4;
#else
    // Enlarging across: the sums blended across follow the vertical ones.
    const bool enlarging = columns_.mostTaps <= 2;
    const std::size_t scratch = len + (enlarging ? rowBytes : 0);
    const AxisView across = makeAcrossView(columns_.taps, columns_.weights, n, columns_.lo, columns_.whole);
#endif
    if (sums_.size() < scratch)
        sums_.resize(scratch);
    if (rowPointers_.size() < std::size_t(rows_.mostTaps))
        rowPointers_.resize(std::size_t(rows_.mostTaps));
    const std::uint8_t** const rowList = rowPointers_.data();
    const Divider divide(columns_.total * rows_.total);
    for (int y = 0; y < destination.height; ++y) {
        std::uint8_t* out = destination.row(y);
        if (copiedRowBefore(destination, y))
            continue;
        const Tap& rowTap = rows_.taps[std::size_t(y)];
        if (rowTap.count == 0 || len == 0) {
            std::memset(out, 0, rowBytes);
            continue;
        }
        for (int k = 0; k < rowTap.count; ++k)
            rowList[k] = source.row(rowTap.first + k) + std::size_t(columns_.lo) * Bytes;
        blendRowsInto(sums_.data(), rowList, rows_.weights.data() + rowTap.offset, rowTap.count,
                      rows_.whole, len);
#if defined(LUMATRAK_SSE2)
        acrossWhole32<Bytes>(sums_.data(), columns_.taps.data(), columns_.weights.data(), columns_.whole,
                             columns_.lo, n, divide, out);
#else
        if (enlarging) {
            blendAcrossTwo<Bytes>(sums_.data(), across, sums_.data() + len, 0, n);
            divideAll(sums_.data() + len, out, rowBytes, divide);
        } else {
            blendAcross<std::uint32_t, Bytes>(sums_.data(), across,
                                              [&](int j, std::uint32_t b, std::uint32_t g, std::uint32_t r) {
                                                  out[3 * j] = divide(b);
                                                  out[3 * j + 1] = divide(g);
                                                  out[3 * j + 2] = divide(r);
                                              });
        }
#endif
    }
}

void AreaResampler::buildAcrossGroups(int pixelBytes)
{
    if (groupsFor_ == columns_.generation && groupsPixelBytes_ == pixelBytes)
        return;
    groupsFor_ = columns_.generation;
    groupsPixelBytes_ = pixelBytes;
    const int count = columns_.outCount / 4;
    groups_.assign(std::size_t(count), AcrossGroup{});
    // Bytes of a source row from column lo on: a load must stay inside them.
    const std::int64_t available = std::int64_t(columns_.inCount - columns_.lo) * pixelBytes;
    for (int g = 0; g < count; ++g) {
        AcrossGroup& group = groups_[std::size_t(g)];
        const Tap& lead = columns_.taps[std::size_t(4 * g)];
        const int base = std::max(lead.first - columns_.lo, 0) * pixelBytes;
        bool fits = base + 16 <= available;
        for (int v = 0; v < 12 && fits; ++v) {
            const Tap& tap = columns_.taps[std::size_t(4 * g + v / 3)];
            const int p = std::max(tap.first - columns_.lo, 0) * pixelBytes + v % 3 - base;
            const int q = tap.count == 2 ? p + pixelBytes : p;
            const std::uint32_t w0 = tap.count > 0 ? columns_.weights[std::size_t(tap.offset)] : 0;
            const std::uint32_t w1 = tap.count == 2 ? columns_.weights[std::size_t(tap.offset) + 1] : 0;
            fits = p >= 0 && q < 16 && w0 < 0x8000 && w1 < 0x8000;
            std::uint8_t* mask = group.masks[v / 4] + 4 * (v % 4);
            mask[0] = std::uint8_t(p);
            mask[1] = 0x80;  // zero: the high byte of the 16-bit lane
            mask[2] = std::uint8_t(q);
            mask[3] = 0x80;
            group.weights[v / 4][2 * (v % 4)] = std::int16_t(w0);
            group.weights[v / 4][2 * (v % 4) + 1] = std::int16_t(w1);
        }
        group.base = fits ? base : -1;
    }
}

template <int Bytes>
void AreaResampler::acrossShuffled(const std::uint8_t* row, const void* view, std::uint32_t* sums)
{
    const AxisView& across = *static_cast<const AxisView*>(view);
    int done = 0;
#if defined(LUMATRAK_SHUFFLE_SSSE3)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) {
        buildAcrossGroups(Bytes);
        const int count = int(groups_.size());
        acrossGroups(row, groups_.data(), count, sums);
        for (int g = 0; g < count; ++g)
            if (groups_[std::size_t(g)].base < 0)
                blendAcrossTwo<Bytes>(row, across, sums, 4 * g, 4 * g + 4);
        done = 4 * count;
    }
#endif
    blendAcrossTwo<Bytes>(row, across, sums, done, across.n);
}

template <int Bytes>
void AreaResampler::resampleColumnsFirst(const ConstBgrView& source, const BgrView& destination)
{
    const int n = destination.width;
    const std::size_t rowBytes = std::size_t(n) * 3;
    // A ring of source rows blended across, as many as one destination row needs: rows that
    // the next destination row shares are not blended again.
    const std::size_t slots = std::size_t(std::max(rows_.mostTaps, 1));
    if (across_.size() < slots * rowBytes)
        across_.resize(slots * rowBytes);
    acrossRow_.assign(slots, -1);
    if (acrossPointers_.size() < slots)
        acrossPointers_.resize(slots);
    const std::uint32_t** const rowList = acrossPointers_.data();
    const Divider divide(columns_.total * rows_.total);
    const Divider divideAcross(columns_.total);
    const AxisView across = makeAcrossView(columns_.taps, columns_.weights, n, columns_.lo, columns_.whole);
    for (int y = 0; y < destination.height; ++y) {
        std::uint8_t* out = destination.row(y);
        if (copiedRowBefore(destination, y))
            continue;
        const Tap& rowTap = rows_.taps[std::size_t(y)];
        if (rowTap.count == 0) {
            std::memset(out, 0, rowBytes);
            continue;
        }
        for (int k = 0; k < rowTap.count; ++k) {
            const int sy = rowTap.first + k;
            const std::size_t slot = std::size_t(sy) % slots;
            std::uint32_t* blended = across_.data() + slot * rowBytes;
            const std::uint8_t* from = source.row(sy) + std::size_t(columns_.lo) * Bytes;
            if (acrossRow_[slot] != sy && columns_.mostTaps <= 2) {
                acrossShuffled<Bytes>(from, &across, blended);
                acrossRow_[slot] = sy;
            } else if (acrossRow_[slot] != sy) {
                blendAcross<std::uint32_t, Bytes>(from, across,
                                                  [blended](int j, std::uint32_t b, std::uint32_t g, std::uint32_t r) {
                                                      blended[3 * j] = b;
                                                      blended[3 * j + 1] = g;
                                                      blended[3 * j + 2] = r;
                                                  });
                acrossRow_[slot] = sy;
            }
            rowList[k] = blended;
        }
        const std::uint32_t* w = rows_.weights.data() + rowTap.offset;
        // A row wholly inside one source row is that row across, divided by the width alone.
        if (rowTap.count == 1 && w[0] == rows_.total && divideAcross.narrow)
            divideNarrow(out, rowList[0], rowBytes, divideAcross);
        else
            blendAcrossRows(out, rowList, w, rowTap.count, rowBytes, divide);
    }
}

template <int Bytes>
void AreaResampler::resampleWide(const ConstBgrView& source, const BgrView& destination)
{
    // Very large regions: 64-bit vertical sums, 128-bit totals, one true division each.
    using Total = unsigned __int128;
    const int n = destination.width;
    const std::size_t rowBytes = std::size_t(n) * 3;
    const std::size_t len = std::size_t(columns_.hi - columns_.lo) * Bytes;
    if (wideSums_.size() < len)
        wideSums_.resize(len);
    if (rowPointers_.size() < std::size_t(rows_.mostTaps))
        rowPointers_.resize(std::size_t(rows_.mostTaps));
    const Total area = Total(columns_.total) * rows_.total;
    const Total half = area / 2;
    const AxisView across = makeAcrossView(columns_.taps, columns_.weights, n, columns_.lo, columns_.whole);
    for (int y = 0; y < destination.height; ++y) {
        std::uint8_t* out = destination.row(y);
        const Tap& rowTap = rows_.taps[std::size_t(y)];
        if (rowTap.count == 0 || len == 0 || area == 0) {
            std::memset(out, 0, rowBytes);
            continue;
        }
        const std::uint32_t* w = rows_.weights.data() + rowTap.offset;
        for (int k = 0; k < rowTap.count; ++k)
            rowPointers_[std::size_t(k)] = source.row(rowTap.first + k) + std::size_t(columns_.lo) * Bytes;
        for (std::size_t i = 0; i < len; ++i) {
            std::uint64_t v = 0;
            for (int k = 0; k < rowTap.count; ++k)
                v += std::uint64_t(rowPointers_[std::size_t(k)][i]) * w[k];
            wideSums_[i] = v;
        }
        blendAcross<Total, Bytes>(wideSums_.data(), across, [&](int j, Total b, Total g, Total r) {
            out[3 * j] = std::uint8_t((b + half) / area);
            out[3 * j + 1] = std::uint8_t((g + half) / area);
            out[3 * j + 2] = std::uint8_t((r + half) / area);
        });
    }
}

namespace {

#if defined(LUMATRAK_AVX2_KERNELS)
// Halving 4-byte pixels eight destination pixels a step, without widening, by the 3-byte
// kernel's rounding in halveRow (pavgb less the odd bit, plus the carry). Returns the pixels
// done; the last step's stores reach two pixels further.
__attribute__((target("avx2"))) int halveRowFourWide(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
                                                     int n, std::uint8_t* __restrict out)
{
    const __m256i one = _mm256_set1_epi8(1);
    const __m256i three = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                           9, 10, 12, 13, 14, -1, -1, -1, -1);
    const auto* pa = reinterpret_cast<const float*>(a);
    const auto* pb = reinterpret_cast<const float*>(b);
    int j = 0;
    for (; j + 10 <= n; j += 8) {
        const std::size_t k = 2 * std::size_t(j);  // in source pixels
        const __m256 a0 = _mm256_loadu_ps(pa + k), a1 = _mm256_loadu_ps(pa + k + 8);
        const __m256 b0 = _mm256_loadu_ps(pb + k), b1 = _mm256_loadu_ps(pb + k + 8);
        // The left and the right pixel of each pair; lane by lane, destination pixels 0, 1, 4, 5
        // and 2, 3, 6, 7.
        const __m256i al = _mm256_castps_si256(_mm256_shuffle_ps(a0, a1, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m256i ar = _mm256_castps_si256(_mm256_shuffle_ps(a0, a1, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m256i bl = _mm256_castps_si256(_mm256_shuffle_ps(b0, b1, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m256i br = _mm256_castps_si256(_mm256_shuffle_ps(b0, b1, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m256i l1 = _mm256_and_si256(_mm256_xor_si256(al, bl), one);
        const __m256i l2 = _mm256_and_si256(_mm256_xor_si256(ar, br), one);
        const __m256i h1 = _mm256_sub_epi8(_mm256_avg_epu8(al, bl), l1);
        const __m256i h2 = _mm256_sub_epi8(_mm256_avg_epu8(ar, br), l2);
        const __m256i carry = _mm256_andnot_si256(_mm256_xor_si256(h1, h2), _mm256_and_si256(l1, l2));
        __m256i v = _mm256_add_epi8(_mm256_avg_epu8(h1, h2), carry);
        v = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(v, _MM_SHUFFLE(3, 1, 2, 0)), three);
        std::uint8_t* o = out + 3 * std::size_t(j);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 12), _mm256_extracti128_si256(v, 1));
    }
    return j;
}
#endif

// One destination row from two source rows of `Bytes`-byte pixels, halving both ways; n
// destination pixels.
template <int Bytes>
void halveRow(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, int n, std::uint8_t* __restrict out)
{
    int j = 0;
#if defined(LUMATRAK_AVX2_KERNELS)
    if constexpr (Bytes == 4) {
        static const bool avx2 = __builtin_cpu_supports("avx2");
        if (avx2)
            j = halveRowFourWide(a, b, n, out);
    }
#endif
#if defined(LUMATRAK_SSE2)
    if constexpr (Bytes == 3) {
        // Byte k of the row pair averages with byte k + 3, the same channel of the next pixel,
        // so pixel j's result lands at byte 6j. Sixteen bytes a step, never leaving bytes: with
        // h = (a + b) div 2 and l = (a + b) mod 2 for the two vertical pairs,
        // (a + b + c + d + 2) div 4 is avg(h1, h2) rounded up, plus one when both l are 1 and
        // h1 + h2 is even. pavgb rounds up, so h = pavgb - l.
        const __m128i one = _mm_set1_epi8(1);
        auto average = [&](std::size_t k) {
            const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
            const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
            const __m128i a3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k + 3));
            const __m128i b3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k + 3));
            const __m128i l1 = _mm_and_si128(_mm_xor_si128(a0, b0), one);
            const __m128i l2 = _mm_and_si128(_mm_xor_si128(a3, b3), one);
            const __m128i h1 = _mm_sub_epi8(_mm_avg_epu8(a0, b0), l1);
            const __m128i h2 = _mm_sub_epi8(_mm_avg_epu8(a3, b3), l2);
            const __m128i carry = _mm_andnot_si128(_mm_xor_si128(h1, h2), _mm_and_si128(l1, l2));
            return _mm_add_epi8(_mm_avg_epu8(h1, h2), carry);
        };
        auto bytes = [](int from, int count) {  // mask of bytes from .. from + count - 1
            alignas(16) std::uint8_t m[16] = {};
            for (int i = from; i < from + count; ++i)
                m[i] = 0xFF;
            return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
        };
        const __m128i m0 = bytes(0, 3), m3 = bytes(3, 3), m6 = bytes(6, 3), m9 = bytes(9, 3), m12 = bytes(12, 3),
                      m15 = bytes(15, 1), n1 = bytes(1, 1), n2 = bytes(2, 3), n5 = bytes(5, 3);
        // Eight pixels a step: 48 averaged bytes in, their 24 wanted ones slid together. The
        // last loads reach byte 6j + 50, so a step needs a ninth pixel after it.
        for (; j + 9 <= n; j += 8) {
            const std::size_t k = 6 * std::size_t(j);
            const __m128i t0 = average(k), t1 = average(k + 16), t2 = average(k + 32);
            // Pixels at bytes 0, 6, 12 of t0; 2, 8, 14 (and 0 of t2) of t1; 4, 10 of t2.
            __m128i lo = _mm_or_si128(_mm_and_si128(t0, m0), _mm_and_si128(_mm_srli_si128(t0, 3), m3));
            lo = _mm_or_si128(lo, _mm_and_si128(_mm_srli_si128(t0, 6), m6));
            lo = _mm_or_si128(lo, _mm_and_si128(_mm_slli_si128(t1, 7), m9));
            lo = _mm_or_si128(lo, _mm_and_si128(_mm_slli_si128(t1, 4), m12));
            lo = _mm_or_si128(lo, _mm_and_si128(_mm_slli_si128(t1, 1), m15));
            __m128i hi = _mm_or_si128(_mm_srli_si128(t1, 15), _mm_and_si128(_mm_slli_si128(t2, 1), n1));
            hi = _mm_or_si128(hi, _mm_and_si128(_mm_srli_si128(t2, 2), n2));
            hi = _mm_or_si128(hi, _mm_and_si128(_mm_srli_si128(t2, 5), n5));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j), lo);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * j + 16), hi);
        }
    } else {
        // Four pixels a step from eight: 16-bit sums of the two rows, then of neighbours.
        const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
        auto sums = [&](std::size_t k) {  // pixels k/4 .. k/4 + 3 of both rows, by pairs
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
            const __m128i first = _mm_add_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
            const __m128i second = _mm_add_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
            const __m128i both = _mm_add_epi16(_mm_unpacklo_epi64(first, second), _mm_unpackhi_epi64(first, second));
            return _mm_srli_epi16(_mm_add_epi16(both, two), 2);
        };
        for (; j + 4 <= n; j += 4) {
            const std::size_t k = 8 * std::size_t(j);
            storeTwelve(out, j, n, packThree(_mm_packus_epi16(sums(k), sums(k + 16))));
        }
    }
#endif
    for (; j < n; ++j) {
        const std::size_t k = 2 * Bytes * std::size_t(j);
        for (int c = 0; c < 3; ++c)
            out[3 * j + c] = std::uint8_t((a[k + c] + a[k + Bytes + c] + b[k + c] + b[k + Bytes + c] + 2) >> 2);
    }
}

#if defined(LUMATRAK_SHUFFLE_SSSE3)
// Four 4-byte pixels a step as twelve bytes; returns the pixels done.
__attribute__((target("ssse3"))) int copyRowShuffled(const std::uint8_t* from, int n, std::uint8_t* out)
{
    const __m128i three = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const auto* in = reinterpret_cast<const __m128i*>(from);
    int j = 0;
    // Sixteen pixels a step as three whole stores.
    for (; j + 16 <= n; j += 16) {
        const __m128i p0 = _mm_shuffle_epi8(_mm_loadu_si128(in + j / 4), three);
        const __m128i p1 = _mm_shuffle_epi8(_mm_loadu_si128(in + j / 4 + 1), three);
        const __m128i p2 = _mm_shuffle_epi8(_mm_loadu_si128(in + j / 4 + 2), three);
        const __m128i p3 = _mm_shuffle_epi8(_mm_loadu_si128(in + j / 4 + 3), three);
        auto* o = reinterpret_cast<__m128i*>(out + 3 * j);
        _mm_storeu_si128(o, _mm_or_si128(p0, _mm_slli_si128(p1, 12)));
        _mm_storeu_si128(o + 1, _mm_or_si128(_mm_srli_si128(p1, 4), _mm_slli_si128(p2, 8)));
        _mm_storeu_si128(o + 2, _mm_or_si128(_mm_srli_si128(p2, 8), _mm_slli_si128(p3, 4)));
    }
    for (; j + 4 <= n; j += 4)
        storeTwelve(out, j, n, _mm_shuffle_epi8(_mm_loadu_si128(in + j / 4), three));
    return j;
}
#endif

// One row of `Bytes`-byte pixels as 3-byte ones.
template <int Bytes>
void copyRow(const std::uint8_t* __restrict from, int n, std::uint8_t* __restrict out)
{
    if constexpr (Bytes == 3) {
        std::memcpy(out, from, std::size_t(n) * 3);
    } else {
        int j = 0;
#if defined(LUMATRAK_SHUFFLE_SSSE3)
        static const bool ssse3 = __builtin_cpu_supports("ssse3");
        if (ssse3)
            j = copyRowShuffled(from, n, out);
#endif
#if defined(LUMATRAK_SSE2)
        for (; j + 4 <= n; j += 4)
            storeTwelve(out, j, n, packThree(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * j))));
#endif
        for (; j < n; ++j)
            for (int c = 0; c < 3; ++c)
                out[3 * j + c] = from[Bytes * j + c];
    }
}

}  // namespace

template <int Bytes>
void AreaResampler::resampleIntegerRatio(const ConstBgrView& source, const BgrView& destination)
{
    // Whole blocks of rx x ry source pixels, all inside the picture: plain sums, one division.
    const int n = destination.width;
    const int rx = columns_.ratio, ry = rows_.ratio;
    const std::uint32_t area = std::uint32_t(rx * ry);
    // The box sums keep the source's layout, fourth bytes included.
    const std::size_t len = std::size_t(n) * std::size_t(rx) * Bytes;
    const std::size_t x0 = std::size_t(columns_.start) * Bytes;
    if (rx == 1 && ry == 1) {  // the same size: a copy
        for (int y = 0; y < destination.height; ++y) {
#if defined(LUMATRAK_SSE2)
            // Each row is a stream of its own: ask for the next one while this one is copied.
            if (Bytes == 4 && y + 1 < destination.height) {
                const std::uint8_t* next = source.row(int(rows_.start) + y + 1) + x0;
                for (std::size_t k = 0; k < std::size_t(n) * Bytes; k += 64)
                    _mm_prefetch(reinterpret_cast<const char*>(next + k), _MM_HINT_T0);
            }
#endif
            copyRow<Bytes>(source.row(int(rows_.start) + y) + x0, n, destination.row(y));
        }
        return;
    }
    if (rx == 2 && ry == 2) {
        for (int y = 0; y < destination.height; ++y) {
            const int sy = int(rows_.start) + 2 * y;
            halveRow<Bytes>(source.row(sy) + x0, source.row(sy + 1) + x0, n, destination.row(y));
        }
        return;
    }
    if (boxes_.size() < len)
        boxes_.resize(len);
    std::uint16_t* __restrict box = boxes_.data();
    const Divider divide(area);

    for (int y = 0; y < destination.height; ++y) {
        const int sy = int(rows_.start) + y * ry;
        {
            const std::uint8_t* __restrict r = source.row(sy) + x0;
            for (std::size_t i = 0; i < len; ++i)
                box[i] = r[i];
        }
        for (int k = 1; k < ry; ++k) {
            const std::uint8_t* __restrict r = source.row(sy + k) + x0;
            for (std::size_t i = 0; i < len; ++i)
                box[i] = std::uint16_t(box[i] + r[i]);
        }
        std::uint8_t* __restrict out = destination.row(y);
        for (int j = 0; j < n; ++j) {
            const std::uint16_t* __restrict v = box + std::size_t(j) * std::size_t(rx) * Bytes;
            std::uint32_t b = 0, g = 0, r = 0;
            for (int k = 0; k < rx; ++k, v += Bytes) {
                b += v[0];
                g += v[1];
                r += v[2];
            }
            out[3 * j] = divide(b);
            out[3 * j + 1] = divide(g);
            out[3 * j + 2] = divide(r);
        }
    }
}

}  // namespace imaging

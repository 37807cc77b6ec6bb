#include "imaging/ResampleRows.h"

#include <algorithm>

#include "imaging/PixelStores.h"
#include "imaging/Simd.h"

namespace imaging::resample_detail {

namespace {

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

}  // namespace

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

namespace {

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

#if defined(LUMATRAK_SSSE3_KERNELS)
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
#endif

}  // namespace

#if defined(LUMATRAK_SSE2)
// The vertical pass of a reduction in 16 bits: acc = sum over k of rows[k] * w[k], all the
// weights adding up to `total` (255 total < 2^15).
void blendRowsInto16(std::uint16_t* acc, const std::uint8_t* const* rows, const std::uint32_t* w, int count,
                     std::uint64_t total, std::size_t len)
{
#if defined(LUMATRAK_SSSE3_KERNELS)
    if (cpu::hasSsse3() && total <= 128) {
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
#endif

#if defined(LUMATRAK_SSE2)
namespace {

// round(x / d) of eight 16-bit lanes, exactly as Divider: for d up to 16 its product shifted
// right by at most 16 is the high half of a 16-bit one (x + d / 2 stays below 2^16); else
// two sets of four 32-bit lanes.
struct HalvingDivider {
    explicit HalvingDivider(const Divider& d)
        : lanes(d),
          sixteen(d.shift <= 16 && (d.multiplier << (16 - d.shift)) < (1u << 16)),
          half(_mm_set1_epi16(short(d.half))),
          multiplier(_mm_set1_epi16(short(sixteen ? d.multiplier << (16 - d.shift) : 0)))
    {
    }
    __m128i operator()(__m128i x) const
    {
        if (sixteen)
            return _mm_mulhi_epu16(_mm_add_epi16(x, half), multiplier);
        const __m128i zero = _mm_setzero_si128();
        return _mm_packs_epi32(lanes(_mm_unpacklo_epi16(x, zero)), lanes(_mm_unpackhi_epi16(x, zero)));
    }
    LaneDivider lanes;
    bool sixteen;
    __m128i half, multiplier;
};

}  // namespace

void blendDownHalveAcross4(std::uint8_t* __restrict out, const std::uint8_t* const* rows, const std::uint32_t* w,
                           int count, int n, const Divider& divide)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i weight[kMostHalvingRows];
    for (int k = 0; k < count; ++k)
        weight[k] = _mm_set1_epi16(short(w[k]));
    const HalvingDivider divideLanes(divide);
    int j = 0;
    // Four destination pixels a step: eight source pixels of each row, two loads.
    for (; j + 4 <= n; j += 4) {
        const std::size_t at = 8 * std::size_t(j);
        __m128i s0 = zero, s1 = zero, s2 = zero, s3 = zero;  // source pixels 0 1, 2 3, 4 5, 6 7
        for (int k = 0; k < count; ++k) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + at));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + at + 16));
            s0 = _mm_add_epi16(s0, _mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), weight[k]));
            s1 = _mm_add_epi16(s1, _mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), weight[k]));
            s2 = _mm_add_epi16(s2, _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), weight[k]));
            s3 = _mm_add_epi16(s3, _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), weight[k]));
        }
        // Left pixels of the pairs plus the right ones: destination pixels 0 1 and 2 3.
        const __m128i p01 = _mm_add_epi16(_mm_unpacklo_epi64(s0, s1), _mm_unpackhi_epi64(s0, s1));
        const __m128i p23 = _mm_add_epi16(_mm_unpacklo_epi64(s2, s3), _mm_unpackhi_epi64(s2, s3));
        storeTwelve(out, j, n, packThree(_mm_packus_epi16(divideLanes(p01), divideLanes(p23))));
    }
    for (; j < n; ++j) {
        const std::size_t at = 8 * std::size_t(j);
        for (int c = 0; c < 3; ++c) {
            std::uint32_t v = 0;
            for (int k = 0; k < count; ++k)
                v += (rows[k][at + std::size_t(c)] + rows[k][at + 4 + std::size_t(c)]) * w[k];
            out[3 * std::size_t(j) + std::size_t(c)] = divide(v);
        }
    }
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

}  // namespace imaging::resample_detail

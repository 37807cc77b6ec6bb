#pragma once
// The resampler's kernels across: one row of source values or sums blended along the row.
#include <cstddef>
#include <cstdint>

#include "imaging/AreaResampler.h"
#include "imaging/ResampleDivider.h"
#include "imaging/Simd.h"

namespace imaging::resample_detail {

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

#if defined(LUMATRAK_SSE2)
// Blends one row of 16-bit vertical sums (a pixel every Bytes values, index 0 at source pixel
// lo) across and divides, two taps per multiply-add (see the definition).
template <int Bytes>
void acrossPairs16(const std::uint16_t* sums, const Tap* taps, const TapPair* pairWeights, const std::int32_t* pairStart,
                   int lo, int n, const Divider& divide, std::uint8_t* out);
// Blends one row of 32-bit vertical sums across and divides, the fully covered source pixels
// of each destination pixel added up first (see the definition).
template <int Bytes>
void acrossWhole32(const std::uint32_t* sums, const Tap* taps, const std::uint32_t* weights, std::uint32_t whole,
                   int lo, int n, const Divider& divide, std::uint8_t* out);
#endif
#if defined(LUMATRAK_SSSE3_KERNELS)
// Enlarging across, four destination pixels per byte shuffle; groups with base -1 are skipped.
void acrossGroups(const std::uint8_t* row, const AcrossGroup* groups, int count, std::uint32_t* sums);
#endif

}  // namespace imaging::resample_detail

#pragma once
// Exact rounded division of the resampler's sums, for one value and for four 32-bit lanes.
#include <cstdint>

#include "imaging/Simd.h"

namespace imaging::resample_detail {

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
#endif

}  // namespace imaging::resample_detail

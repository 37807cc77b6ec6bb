#pragma once
// Writing 3-byte pixels from 32-bit lanes: the stores the SSE2 kernels share.
#include <cstdint>
#include <cstring>

#include "imaging/Simd.h"

namespace imaging::resample_detail {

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

}  // namespace imaging::resample_detail

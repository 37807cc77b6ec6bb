#include "imaging/ResampleBlocks.h"

#include <cstddef>
#include <cstring>

#include "imaging/PixelStores.h"
#include "imaging/Simd.h"

namespace imaging::resample_detail {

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

#if defined(LUMATRAK_SSSE3_KERNELS)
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

}  // namespace

// One destination row from two source rows of `Bytes`-byte pixels, halving both ways; n
// destination pixels.
template <int Bytes>
void halveRow(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, int n, std::uint8_t* __restrict out)
{
    int j = 0;
#if defined(LUMATRAK_AVX2_KERNELS)
    if constexpr (Bytes == 4) {
        if (cpu::hasAvx2())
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

// One row of `Bytes`-byte pixels as 3-byte ones.
template <int Bytes>
void copyRow(const std::uint8_t* __restrict from, int n, std::uint8_t* __restrict out)
{
    if constexpr (Bytes == 3) {
        std::memcpy(out, from, std::size_t(n) * 3);
    } else {
        int j = 0;
#if defined(LUMATRAK_SSSE3_KERNELS)
        if (cpu::hasSsse3())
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

template void copyRow<3>(const std::uint8_t*, int, std::uint8_t*);
template void copyRow<4>(const std::uint8_t*, int, std::uint8_t*);
template void halveRow<3>(const std::uint8_t*, const std::uint8_t*, int, std::uint8_t*);
template void halveRow<4>(const std::uint8_t*, const std::uint8_t*, int, std::uint8_t*);

}  // namespace imaging::resample_detail

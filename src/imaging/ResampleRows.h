#pragma once
// The resampler's kernels along columns: source rows blended into one row of sums, and rows of
// sums blended and divided into destination bytes.
#include <cstddef>
#include <cstdint>

#include "imaging/ResampleDivider.h"
#include "imaging/Simd.h"

namespace imaging::resample_detail {

// The vertical pass of a reduction: acc = sum over k of rows[k] * w[k], every weight at most
// mostWeight.
void blendRowsInto(std::uint32_t* acc, const std::uint8_t* const* rows, const std::uint32_t* w, int count,
                   std::uint32_t mostWeight, std::size_t len);
#if defined(LUMATRAK_SSE2)
// The same in 16 bits, all the weights adding up to `total` (255 total < 2^15).
void blendRowsInto16(std::uint16_t* acc, const std::uint8_t* const* rows, const std::uint32_t* w, int count,
                     std::uint64_t total, std::size_t len);
// One destination row of n pixels from `count` (at most kMostHalvingRows) rows of 4-byte
// pixels, each rows[k] at the first source pixel: blended down in 16 bits (255 times the
// weights' sum below 2^15), two neighbouring pixels added across, divided. Neither sum leaves
// the registers.
constexpr int kMostHalvingRows = 8;
void blendDownHalveAcross4(std::uint8_t* out, const std::uint8_t* const* rows, const std::uint32_t* w, int count,
                           int n, const Divider& divide);
#endif
// out[i] = round(a[i] / d) for a small divisor (Divider::narrow): 32-bit products only.
// (Both are built in an AVX2 form too, see LUMATRAK_WIDE_LOOPS; the definitions say so.)
void divideNarrow(std::uint8_t* out, const std::uint32_t* a, std::size_t len, const Divider& divide);
// out[i] = round((sum over k of rows[k][i] * w[k]) / d), rows already blended across.
void blendAcrossRows(std::uint8_t* out, const std::uint32_t* const* rows, const std::uint32_t* w, int count,
                     std::size_t len, const Divider& divide);
// out[i] = round(sums[i] / d) in one plain pass.
void divideAll(const std::uint32_t* sums, std::uint8_t* out, std::size_t len, const Divider& divide);

}  // namespace imaging::resample_detail

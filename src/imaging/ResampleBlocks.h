#pragma once
// The resampler's kernels for whole blocks inside the picture: a copy, and halving both ways.
#include <cstdint>

namespace imaging::resample_detail {

// One row of `Bytes`-byte pixels as n 3-byte ones.
template <int Bytes>
void copyRow(const std::uint8_t* from, int n, std::uint8_t* out);
// One destination row of n pixels from two source rows of `Bytes`-byte pixels, each
// destination pixel the rounded mean of a 2 x 2 block.
template <int Bytes>
void halveRow(const std::uint8_t* a, const std::uint8_t* b, int n, std::uint8_t* out);

}  // namespace imaging::resample_detail

#pragma once
// Area-average ("halftone") scaling of a rectangle of a 24-bit picture onto another picture.
//
// Geometry: destination column u in [0, width] maps linearly onto source x from xs (u = 0) to
// xe (u = width); rows likewise from ys to ye. Every destination pixel gets the mean of the
// source pixels under its footprint, each weighted by the part of it that is covered, so
// partly covered edge pixels count in proportion. An end left of (above) the start mirrors the
// picture. The two axes scale independently. Source pixels outside the picture count as black;
// an empty rectangle (xe == xs or ye == ys) gives a black picture.
//
// The work is separable: a vertical pass blends source rows into one wide row of sums, a
// horizontal pass blends those into destination pixels. Weights are fixed-point fractions
// that add up exactly, so a flat colour stays that colour; every result is within 1 of the
// exact mean. Whole blocks inside the picture (integer ratios) take plain sums and round the
// mean half up exactly. Tables and scratch rows are kept between calls: the same geometry
// again allocates nothing.
#include <cstdint>
#include <vector>

#include "imaging/BgrImage.h"

namespace imaging {

struct Region {
    int xs = 0, ys = 0;  // start corner
    int xe = 0, ye = 0;  // end corner; its own column and row lie outside the region
    bool operator==(const Region&) const = default;
};

class AreaResampler {
public:
    // Largest destination side the weight arithmetic supports.
    static constexpr int MaxDestinationSide = 1 << 26;

    // Scales `region` of `source` onto the whole of `destination`. Returns false, writing
    // nothing, when a destination side exceeds MaxDestinationSide.
    bool resample(const ConstBgrView& source, const Region& region, const BgrView& destination);

private:
    // Which source pixels make up one destination pixel, and their weights.
    struct Tap {
        std::int32_t first = 0;   // first source index (inside the picture)
        std::int32_t count = 0;   // number of source indices; 0: entirely outside, black
        std::int32_t offset = 0;  // index of the first weight in Axis::weights
        // The same weights as first, every inner one alike, last: the inner pixels are fully
        // covered, so they can be summed first and weighted once. `first` takes up what
        // rounding the inner weight alike shifted, so the three still add up exactly.
        std::int64_t firstWeight = 0, innerWeight = 0, lastWeight = 0;
    };
    struct Axis {
        // The geometry the table was built for.
        std::int64_t start = 0, end = 0;
        int outCount = -1, inCount = -1, bits = 0;
        std::vector<Tap> taps;
        std::vector<std::uint32_t> weights;
        int lo = 0, hi = 0;  // source indices used: [lo, hi)
        int ratio = 0;       // > 0: plain integer reduction by this factor, inside the picture
        void build(std::int64_t start, std::int64_t end, int outCount, int inCount, int bits);
    };

    void resampleGeneral(const ConstBgrView& source, const BgrView& destination);
    void resampleIntegerRatio(const ConstBgrView& source, const BgrView& destination);

    Axis columns_, rows_;
    std::vector<std::uint32_t> sums_;        // vertical pass: one row of weighted sums
    std::vector<std::uint16_t> shortSums_;   // the same with 16-bit weights
    std::vector<std::uint16_t> boxes_;  // integer ratios: one row of plain sums
    std::vector<const std::uint8_t*> rowPointers_;  // the source rows of one destination row
};

}  // namespace imaging

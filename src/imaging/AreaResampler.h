#pragma once
// Area-average ("halftone") scaling of a rectangle of a picture onto a 24-bit picture. The
// source has 3 or 4 bytes per pixel (ConstBgrView::pixelBytes; a fourth byte is never read):
// both give the same result.
//
// Geometry: destination column u in [0, width] maps linearly onto source x from xs (u = 0) to
// xe (u = width); rows likewise from ys to ye. Every destination pixel gets the mean of the
// source pixels under its footprint, each weighted by the part of it that is covered, so
// partly covered edge pixels count in proportion. An end left of (above) the start mirrors the
// picture. The two axes scale independently. Source pixels outside the picture count as black;
// an empty rectangle (xe == xs or ye == ys) gives a black picture.
//
// The work is separable and exact: in units where a source pixel is `destination side` long
// and a destination pixel `region side` long, every weight is a whole number (and stays one
// divided by the common factor of the two sides), so each result is the exact weighted sum
// divided once by the region's area, rounded to the nearest value (half up): never more than
// 0.5 from the exact mean. Reductions blend source rows into one row of sums first (16-bit
// sums where they fit, else 32-bit) and then across; enlargements blend each source row across
// once and then rows into each other. A destination row with the same source rows and weights
// as the row before it is a copy of it. Copies and 2 x 2 blocks inside the picture have kernels
// of their own, other whole blocks take plain sums where 16 bits do not hold them. Tables and
// scratch rows are kept between calls: the same geometry again allocates nothing.
#include <cstdint>
#include <vector>

#include "imaging/BgrImage.h"

namespace imaging {

namespace resample_detail {
// Which source pixels make up one destination pixel, and where their weights are.
struct Tap {
    std::int32_t first = 0;   // first source index (inside the picture)
    std::int32_t count = 0;   // number of source indices; 0: entirely outside, black
    std::int32_t offset = 0;  // index of the first weight in the axis's weights
};
// Four destination pixels of an enlargement across, as one byte shuffle reads them.
struct alignas(16) AcrossGroup {
    std::uint8_t masks[3][16] = {};   // source byte of each 16-bit lane, relative to base
    std::int16_t weights[3][8] = {};  // the lanes' weights
    std::int32_t base = -1;           // first source byte; -1: done one pixel at a time
};
// The weights of two neighbouring taps, as the 16-bit lanes of one multiply-add read them.
struct alignas(16) TapPair {
    std::int16_t lanes[8] = {};  // first, second, first, second, ...
};
// One axis's table as the kernels read it (ResampleAcross.h).
struct AxisView;
}  // namespace resample_detail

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
    // nothing, when a destination side exceeds MaxDestinationSide or the source's pixels are
    // neither 3 nor 4 bytes.
    bool resample(const ConstBgrView& source, const Region& region, const BgrView& destination);

private:
    using Tap = resample_detail::Tap;
    struct Axis {
        // The geometry the table was built for.
        std::int64_t start = 0, end = 0;
        int outCount = -1, inCount = -1;
        std::vector<Tap> taps;
        // Covered length of each source pixel in units of gcd(outCount, span) / outCount source
        // pixel; a fully covered one weighs `whole`, those of one destination pixel add up to
        // `total`.
        std::vector<std::uint32_t> weights;
        std::uint64_t span = 0;  // |end - start|
        std::uint64_t total = 0;
        std::uint32_t whole = 0;
        int lo = 0, hi = 0;      // source indices used: [lo, hi)
        int ratio = 0;           // > 0: plain integer reduction by this factor, inside the picture
        int mostTaps = 0;        // the largest count
        std::uint64_t generation = 0;  // counts the rebuilds
        void build(std::int64_t start, std::int64_t end, int outCount, int inCount);
        bool sameAsBefore(int j) const;  // tap j has the source pixels and weights of tap j - 1
    };

    // Every path, for `Bytes` bytes per source pixel.
    template <int Bytes>
    void resampleAny(const ConstBgrView& source, const BgrView& destination);
    template <int Bytes>
    void resampleIntegerRatio(const ConstBgrView& source, const BgrView& destination);
    template <int Bytes>
    void resampleRowsFirst(const ConstBgrView& source, const BgrView& destination);
    // Reductions whose vertical sums stay below 2^15: 16-bit sums, taps two at a time across.
    template <int Bytes>
    void resampleRowsFirst16(const ConstBgrView& source, const BgrView& destination);
    void buildAcrossPairs();
    // The same two to one across (4-byte pixels): each destination row in one pass.
    template <int Bytes>
    void resampleHalvedAcross16(const ConstBgrView& source, const BgrView& destination);
    template <int Bytes>
    void resampleColumnsFirst(const ConstBgrView& source, const BgrView& destination);
    template <int Bytes>
    void resampleWide(const ConstBgrView& source, const BgrView& destination);
    // A destination row made of the same source rows and weights as the row above: copied.
    bool copiedRowBefore(const BgrView& destination, int y) const;
    // Destination row `y`: done here when it repeats the row before or reads nothing (or
    // `nothingAcross`); else its source rows from byte `fromByte` on go to `rowList`, and its tap.
    const Tap* rowsToBlend(const ConstBgrView& source, const BgrView& destination, int y, std::size_t fromByte,
                           bool nothingAcross, const std::uint8_t** rowList) const;
    // Enlargements across: one source row into sums, four pixels at a time where possible.
    template <int Bytes>
    void acrossShuffled(const std::uint8_t* row, const resample_detail::AxisView& across, std::uint32_t* sums);
    void buildAcrossGroups(int pixelBytes);

    Axis columns_, rows_;
    std::vector<std::uint32_t> sums_;        // one row of vertical sums
    std::vector<std::uint16_t> sums16_;      // the same in 16 bits
    std::vector<resample_detail::TapPair> pairWeights_;  // column weights two by two
    std::vector<std::int32_t> pairStart_;    // each destination column's first pair
    std::uint64_t pairsFor_ = 0;             // the column table they were built from
    std::vector<std::uint64_t> wideSums_;    // the same for very large regions
    std::vector<std::uint16_t> boxes_;       // integer ratios: one row of plain sums
    std::vector<std::uint32_t> across_;      // enlargements: source rows blended across, a ring
    std::vector<std::int32_t> acrossRow_;    // which source row each ring slot holds
    std::vector<const std::uint32_t*> acrossPointers_;  // the ring rows of one destination row
    std::vector<const std::uint8_t*> rowPointers_;  // the source rows of one destination row
    std::vector<resample_detail::AcrossGroup> groups_;  // enlargements across, by four pixels
    std::uint64_t groupsFor_ = 0;                       // the column table they were built from
    int groupsPixelBytes_ = 0;                          // and the source pixel size
};

}  // namespace imaging

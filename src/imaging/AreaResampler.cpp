// The scaler's paths: which one a geometry takes (resampleAny), and each path's loop over the
// destination rows. The tables are built in ResampleTables.cpp, the kernels the paths call live
// in ResampleRows (along columns), ResampleAcross (along rows) and ResampleBlocks (whole blocks).
#include "imaging/AreaResampler.h"

#include <algorithm>
#include <cstring>

#include "imaging/ResampleAcross.h"
#include "imaging/ResampleBlocks.h"
#include "imaging/ResampleDivider.h"
#include "imaging/ResampleRows.h"
#include "imaging/Simd.h"

namespace imaging {

// The kernels and their types.
using namespace resample_detail;

namespace {

// Regions up to this area (in source pixels) take the 32-bit path: 255 x area plus half of it
// fits, and so does the divider's 64-bit product.
constexpr std::uint64_t kMostNarrowArea = std::uint64_t(1) << 23;

// The view is built from the vectors' own data pointers, so make it after the axis is built and
// stop using it before the next build. `lo` goes along because the rows handed to the kernels
// begin at source column `lo`, while the taps count from the picture's left edge.
AxisView makeAcrossView(const std::vector<Tap>& taps, const std::vector<std::uint32_t>& weights, int n, int lo,
                        std::uint32_t whole)
{
    return {taps.data(), weights.data(), n, lo, whole};
}

}  // namespace

// Checks the arguments, builds one table per axis and hands over to resampleAny. Both tables must
// be built before that call, since the choice of path and every loop read them. An empty
// destination counts as success: there is nothing to write.
bool AreaResampler::resample(const ConstBgrView& source, const Region& region, const BgrView& destination)
{
    if (destination.width > MaxDestinationSide || destination.height > MaxDestinationSide)
        return false;
    if (source.pixelBytes != 3 && source.pixelBytes != 4)
        return false;
    if (destination.width <= 0 || destination.height <= 0)
        return true;
    // A source without data is taken as a picture of zero size. All its pixels then lie outside,
    // which means black, and no row pointer is read.
    const int N = source.data ? source.width : 0;
    const int M = source.data ? source.height : 0;
    columns_.build(region.xs, region.xe, destination.width, N);
    rows_.build(region.ys, region.ye, destination.height, M);
    // The pixel size becomes a template argument here, so the inner loops step by a constant.
    if (source.pixelBytes == 4)
        resampleAny<4>(source, destination);
    else
        resampleAny<3>(source, destination);
    return true;
}

// The first path that fits the geometry:
//   whole blocks inside the picture     resampleIntegerRatio: always for copies and 2 x 2 blocks,
//                                       other blocks only where 16-bit sums cannot take them
//   sums beyond 32 bits                 resampleWide
//   enlarging vertically                resampleColumnsFirst
//   16-bit sums fit, 2 : 1 across       resampleHalvedAcross16 (SSE2 builds, 4-byte pixels)
//   16-bit sums fit (SSE2 builds)       resampleRowsFirst16
//   anything else                       resampleRowsFirst
template <int Bytes>
void AreaResampler::resampleAny(const ConstBgrView& source, const BgrView& destination)
{
#if defined(LUMATRAK_SSE2)
    // A vertical sum is at most 255 times the row weights' total, so the total may be up to 128:
    // 255 x 128 = 32640 is below 32768. Scaling 1000 rows to 300 has the common factor 100, hence
    // whole = 3 and total = 10, and fits easily. `columns_.whole` is the largest single column
    // weight and must fit a signed 16-bit lane.
    const bool sixteenBits = 255 * rows_.total < (1u << 15) && columns_.whole < (1u << 15);
#else
    const bool sixteenBits = false;
#endif
    const int rx = columns_.ratio, ry = rows_.ratio;
    // 257 is the largest block whose sum fits the 16-bit boxes: 255 x 257 = 65535.
    const bool wholeBlocks = rx > 0 && ry > 0 && rx * ry <= 257;
    const bool blockKernel = (rx == 1 && ry == 1) || (rx == 2 && ry == 2);
    // Each total is tested alone first, so that the product of the two stays below 2^46 and cannot
    // wrap in 64 bits. A total of zero (an empty rectangle) also makes this false: it must not
    // reach a Divider, and resampleWide clears the picture instead.
    const bool narrow = columns_.total != 0 && rows_.total != 0 && columns_.total < kMostNarrowArea
                        && rows_.total < kMostNarrowArea && columns_.total * rows_.total < kMostNarrowArea;
    // Each source row serves several destination rows: blend it across once.
    const bool enlargingRows = rows_.span < std::uint64_t(rows_.outCount);
#if defined(LUMATRAK_SSE2)
    // The limit on the taps matches the fixed row list in resampleHalvedAcross16. A ratio of 2
    // also says that the columns lie wholly inside the picture.
    const bool halvedAcross = Bytes == 4 && columns_.ratio == 2 && rows_.mostTaps <= kMostHalvingRows;
#else
    const bool halvedAcross = false;
#endif
    // The order of the tests matters: the paths after the `narrow` test rely on 32-bit sums being
    // enough. In an SSE2 build a 3 x 3 reduction has a row total of 3 and goes to
    // resampleRowsFirst16, while blocks 1 wide and 200 high (255 x 200 = 51000) stay with the
    // whole blocks.
    if (wholeBlocks && (blockKernel || !sixteenBits))
        resampleIntegerRatio<Bytes>(source, destination);
    else if (!narrow)
        resampleWide<Bytes>(source, destination);
    else if (enlargingRows)
        resampleColumnsFirst<Bytes>(source, destination);
    else if (sixteenBits && halvedAcross)
        resampleHalvedAcross16<Bytes>(source, destination);
    else if (sixteenBits)
        resampleRowsFirst16<Bytes>(source, destination);
    else
        resampleRowsFirst<Bytes>(source, destination);
}

// Reads the destination itself, so rows must be produced from top to bottom, with row y - 1
// already complete. Enlarging 2 rows to 6 gives rows 0, 1 and 2 the same tap, so rows 1 and 2 are
// copies of row 0.
bool AreaResampler::copiedRowBefore(const BgrView& destination, int y) const
{
    if (y == 0 || !rows_.sameAsBefore(y))
        return false;
    // Copies the pixels alone, not the whole stride: padding after a row is left untouched.
    std::memcpy(destination.row(y), destination.row(y - 1), std::size_t(destination.width) * 3);
    return true;
}

// A null result means that row `y` is already finished and the caller must go on to the next one.
// Otherwise `rowList` has been filled with `count` pointers, so it needs room for `rows_.mostTaps`
// entries.
const Tap* AreaResampler::rowsToBlend(const ConstBgrView& source, const BgrView& destination, int y,
                                      std::size_t fromByte, bool nothingAcross, const std::uint8_t** rowList) const
{
    if (copiedRowBefore(destination, y))
        return nullptr;
    const Tap& rowTap = rows_.taps[std::size_t(y)];
    if (rowTap.count == 0 || nothingAcross) {
        std::memset(destination.row(y), 0, std::size_t(destination.width) * 3);
        return nullptr;
    }
    for (int k = 0; k < rowTap.count; ++k)
        rowList[k] = source.row(rowTap.first + k) + fromByte;
    return &rowTap;
}

template <int Bytes>
void AreaResampler::resampleRowsFirst16(const ConstBgrView& source, const BgrView& destination)
{
#if defined(LUMATRAK_SSE2)
    const int n = destination.width;
    // Only columns [lo, hi) are summed, so sum 0 belongs to source column `lo`; the pass across
    // gets `lo` to translate the taps.
    const std::size_t len = std::size_t(columns_.hi - columns_.lo) * Bytes;
    // The pairs across read up to one pixel past the last.
    if (sums16_.size() < len + 8)
        sums16_.resize(len + 8);
    if (rowPointers_.size() < std::size_t(rows_.mostTaps))
        rowPointers_.resize(std::size_t(rows_.mostTaps));
    // Must come before the loop: acrossPairs16 reads the pair weights and starts that this fills.
    buildAcrossPairs();
    const std::uint8_t** const rowList = rowPointers_.data();
    const Divider divide(columns_.total * rows_.total);
    for (int y = 0; y < destination.height; ++y) {
        const Tap* const rowTap =
            rowsToBlend(source, destination, y, std::size_t(columns_.lo) * Bytes, len == 0, rowList);
        if (!rowTap)
            continue;
        std::uint8_t* out = destination.row(y);
        blendRowsInto16(sums16_.data(), rowList, rows_.weights.data() + rowTap->offset, rowTap->count, rows_.total,
                        len);
        acrossPairs16<Bytes>(sums16_.data(), columns_.taps.data(), pairWeights_.data(), pairStart_.data(),
                             columns_.lo, n, divide, out);
    }
#else
    // Keeps the template complete without SSE2; resampleAny does not choose this path in such
    // builds.
    resampleRowsFirst<Bytes>(source, destination);
#endif
}

template <int Bytes>
void AreaResampler::resampleHalvedAcross16(const ConstBgrView& source, const BgrView& destination)
{
#if defined(LUMATRAK_SSE2)
    static_assert(Bytes == 4 || Bytes == 3);
    if constexpr (Bytes == 4) {
        const int n = destination.width;
        // A positive ratio means an unmirrored region inside the picture, so `start` is the first
        // column read. For the same reason `nothingAcross` can be false below.
        const std::size_t x0 = std::size_t(columns_.start) * Bytes;
        const std::uint8_t* rowList[kMostHalvingRows];
        const Divider divide(columns_.total * rows_.total);
        for (int y = 0; y < destination.height; ++y) {
            if (const Tap* const rowTap = rowsToBlend(source, destination, y, x0, false, rowList))
                blendDownHalveAcross4(destination.row(y), rowList, rows_.weights.data() + rowTap->offset,
                                      rowTap->count, n, divide);
        }
        return;
    }
#endif
    // Reached for 3-byte pixels or without SSE2, where the one-pass kernel is not compiled in.
    resampleRowsFirst16<Bytes>(source, destination);
}

template <int Bytes>
void AreaResampler::resampleRowsFirst(const ConstBgrView& source, const BgrView& destination)
{
    const int n = destination.width;
    // The vertical sums keep the source's layout, fourth bytes included: one plain pass.
    const std::size_t len = std::size_t(columns_.hi - columns_.lo) * Bytes;
#if defined(LUMATRAK_SSE2)
    // Loads of four values read one past the last pixel of 3-byte sums.
    const std::size_t scratch = len + 4;
#else
    // At most two taps holds for any enlargement, whose footprint is narrower than one source
    // pixel, but also for equal widths and plain 2 : 1.
    const std::size_t rowBytes = std::size_t(n) * 3;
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
    // The divisor is the full footprint, even for a pixel that hangs over the picture's edge. The
    // part outside adds nothing to the sum, which is how it counts as black: with half the
    // footprint outside, a white picture gives 255 / 2, rounded to 128.
    const Divider divide(columns_.total * rows_.total);
    for (int y = 0; y < destination.height; ++y) {
        const Tap* const rowTap =
            rowsToBlend(source, destination, y, std::size_t(columns_.lo) * Bytes, len == 0, rowList);
        if (!rowTap)
            continue;
        std::uint8_t* out = destination.row(y);
        blendRowsInto(sums_.data(), rowList, rows_.weights.data() + rowTap->offset, rowTap->count,
                      rows_.whole, len);
#if defined(LUMATRAK_SSE2)
        acrossWhole32<Bytes>(sums_.data(), columns_.taps.data(), columns_.weights.data(), columns_.whole,
                             columns_.lo, n, divide, out);
#else
        if (enlarging) {
            // The sums across go behind the `len` vertical ones, so the input is not overwritten
            // while it is still being read.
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

// Needs at most two taps per column, which the caller checks. Where SSSE3 is present, groups of
// four pixels go first; groups with a negative base are filled from the taps, and so are the
// pixels after the last group. With 10 columns and two groups, pixels 8 and 9 are left for the
// final call.
template <int Bytes>
void AreaResampler::acrossShuffled(const std::uint8_t* row, const AxisView& across, std::uint32_t* sums)
{
    int done = 0;
#if defined(LUMATRAK_SSSE3_KERNELS)
    if (cpu::hasSsse3()) {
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
    // Forgets the rows of the previous call: the geometry may be the same, but the picture's
    // contents may have changed. No source row has the number -1.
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
            // The rows of one tap are consecutive and no more than `slots`, so they cannot
            // collide. With two slots, rows 4 and 5 take slots 0 and 1; for rows 5 and 6 next, row
            // 5 is reused and row 6 replaces row 4.
            const std::size_t slot = std::size_t(sy) % slots;
            std::uint32_t* blended = across_.data() + slot * rowBytes;
            const std::uint8_t* from = source.row(sy) + std::size_t(columns_.lo) * Bytes;
            if (acrossRow_[slot] != sy && columns_.mostTaps <= 2) {
                acrossShuffled<Bytes>(from, across, blended);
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
        // If the single weight equals the row total, that factor cancels: with a total of 3, 3s /
        // (3c) is s / c.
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
    // Column and row totals can each approach 2^32, so 255 times their product can reach about
    // 2^72, beyond 64 bits. The vertical sums alone stay below 2^40.
    const Total area = Total(columns_.total) * rows_.total;
    const Total half = area / 2;
    const AxisView across = makeAcrossView(columns_.taps, columns_.weights, n, columns_.lo, columns_.whole);
    for (int y = 0; y < destination.height; ++y) {
        std::uint8_t* out = destination.row(y);
        const Tap& rowTap = rows_.taps[std::size_t(y)];
        // The test for a zero area also protects the divisions below.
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
                // Asked for only while another row follows, so no address past the region's last
                // row is formed. The step of 64 bytes is one cache line.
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
            // The first row is stored, not added, which replaces the previous block row's sums
            // without a separate clearing pass.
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
            // Each box entry already holds `ry` rows of one byte column, so adding `rx` of them
            // completes the block. Stepping by `Bytes` passes over a fourth byte. For a 3 x 3
            // block with the sum 1004, 1004 / 9 = 111.6 gives 112.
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

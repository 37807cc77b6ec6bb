#pragma once
// What of an LCD frame a change of the captured picture makes stale: plain arithmetic on the
// region, the LCD height and the changed rectangle, shared by the window's pipeline and its
// tests.
#include <optional>

#include "imaging/AreaResampler.h"

namespace imaging {

// A rectangle of picture pixels: columns [left, right), rows [top, bottom).
struct PixelRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return left >= right || top >= bottom; }
    bool operator==(const PixelRect&) const = default;
};

// The picture pixels a region reads, whichever corner comes first.
PixelRect regionPixels(const Region& region);

// Whether a change of the picture meets what the region reads.
bool changeMeetsRegion(const Region& region, const PixelRect& change);

// The part of a frame to make again: LCD rows [firstRow, endRow), which `region` (a part of the
// whole region, in the same direction) shows.
struct RowsToRedo {
    Region region;
    int firstRow = 0, endRow = 0;
    bool operator==(const RowsToRedo&) const = default;
};

// Scaling `region` onto an LCD picture `lcdHeight` rows high repeats every `period` LCD rows,
// which show `span` picture rows: a change redoes the whole periods whose rows it touches.
// Nothing (redo it all, or nothing to redo) when the change misses the region's rows, when the
// region or the LCD has no rows, or when the periods touched are as good as all of them.
std::optional<RowsToRedo> lcdRowsToRedo(const Region& region, int lcdHeight, const PixelRect& change);

}  // namespace imaging

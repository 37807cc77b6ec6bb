/*
 * Reduces a picture change to the LCD rows it makes stale, widened to whole repeats of the
 * vertical scaling so that the partial region keeps the full one's ratio and phase.
 */
#include "imaging/FrameRedo.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <numeric>

namespace imaging {

PixelRect regionPixels(const Region& r)
{
    return {std::min(r.xs, r.xe), std::min(r.ys, r.ye), std::max(r.xs, r.xe), std::max(r.ys, r.ye)};
}

bool changeMeetsRegion(const Region& region, const PixelRect& change)
{
    const PixelRect read = regionPixels(region);
    return !read.empty() && !change.empty() && std::max(read.left, change.left) < std::min(read.right, change.right)
           && std::max(read.top, change.top) < std::min(read.bottom, change.bottom);
}

std::optional<RowsToRedo> lcdRowsToRedo(const Region& r, int lcdHeight, const PixelRect& change)
{
    const std::int64_t height = std::abs(std::int64_t(r.ye) - r.ys);
    if (height == 0 || lcdHeight <= 0 || change.empty())
        return std::nullopt;
    const std::int64_t common = std::gcd(height, std::int64_t(lcdHeight));
    // 300 picture rows on 200 LCD rows have gcd 100, so 2 LCD rows repeat over 3 picture rows.
    const std::int64_t period = lcdHeight / common, span = height / common;
    // The change's rows as distances from the region's starting edge.
    const bool down = r.ye > r.ys;
    const std::int64_t c0 = change.top, c1 = change.bottom;
    // Upwards, the change's bottom edge is nearest the start, so the edges swap roles.
    const std::int64_t o0 = std::max<std::int64_t>(0, down ? c0 - r.ys : r.ys - c1);
    const std::int64_t o1 = std::min<std::int64_t>(height, down ? c1 - r.ys : r.ys - c0);
    if (o0 >= o1)
        return std::nullopt;
    // Rounds outward: distances 10 to 20 at span 3 give k0 = 3 and k1 = 7, so LCD rows 6 to 14 at
    // period 2.
    const std::int64_t k0 = o0 / span, k1 = (o1 + span - 1) / span;
    if ((k1 - k0) * period >= lcdHeight)
        return std::nullopt;  // as good as all of it
    const std::int64_t step = down ? span : -span;
    return RowsToRedo{{r.xs, int(r.ys + k0 * step), r.xe, int(r.ys + k1 * step)}, int(k0 * period), int(k1 * period)};
}

}  // namespace imaging

#include "capture/x11/FetchPlan.h"

#include <algorithm>

namespace capture::x11 {

namespace {

std::int64_t areaOf(const DamageTracker::Bands& bands, int count)
{
    std::int64_t area = 0;
    for (int i = 0; i < count; ++i)
        area += bands[std::size_t(i)].area();
    return area;
}

}  // namespace

bool rowsShown(const WantedPixels& wanted, int height)
{
    if (wanted.shrunkWidth > 0 && wanted.shrunkHeight > 0)
        return true;
    return wanted.rows
           && std::any_of(wanted.rows, wanted.rows + std::max(height, 0), [](std::uint8_t r) { return r != 0; });
}

FetchPlan planFetch(const FetchFacts& in)
{
    FetchPlan plan;
    const std::int64_t overlap = std::int64_t(in.width) * in.height;
    const bool partial = in.width != in.targetWidth || in.height != in.targetHeight;
    // Unchanged since a picture of the region alone: the buffers stay untouched. (Fetched whole
    // instead, the pictures until both buffers hold theirs would touch a whole window's buffer
    // and segment half each: memory that grows with the window, not the region.)
    if (in.damageKnown && in.nowCount == 0 && !partial && in.records[in.last].repeats) {
        plan.slot = 1 - in.last;
        plan.step = FetchStep::Repeat;
        plan.raw = true;
        return plan;
    }
    // Most of the window changed: the picture is a whole one whatever the buffer holds.
    plan.mostChanged = in.damageKnown && 2 * areaOf(in.now, in.nowCount) >= overlap;
    // What the target lacks: this damage into the last render's buffer; that and the last
    // picture's into the buffer before it; everything into any other.
    const bool intoLast = in.records[in.last].holds;
    const bool intoBefore = !intoLast && in.records[1 - in.last].holds;
    plan.whole =
        !in.damageKnown || (!intoLast && !intoBefore) || (intoBefore && !in.lastKnown) || partial;
    if (!plan.whole) {
        plan.bands = intoBefore ? in.sinceBefore : in.now;
        plan.count = intoBefore ? in.sinceBeforeCount : in.nowCount;
        plan.whole = 2 * areaOf(plan.bands, plan.count) >= overlap;
    }
    plan.slot = intoLast ? in.last : 1 - in.last;
    const RecordFacts& own = in.records[plan.slot];
    const RecordFacts& other = in.records[1 - plan.slot];
    // A few bands into a buffer whose rows left wait in its half: every other row left stays
    // where it is.
    plan.scratch = plan.count > 0 && !plan.whole && own.anyLeft && in.shm && own.half >= 0;
    int count = plan.scratch ? 0 : plan.count;
    if (plan.whole) {
        plan.bands = {};
        plan.bands[0] = {0, in.width, 0, in.height};
        plan.count = count = in.width > 0 && in.height > 0 ? 1 : 0;
    }
    if (count > 0)
        plan.step = FetchStep::Bands;
    else if (!intoLast && !intoBefore)
        plan.step = FetchStep::Forget;
    else
        plan.step = FetchStep::Nothing;
    // Into the half the other record does not use, which then stays intact for it.
    plan.half = other.present && other.half >= 0 ? 1 - other.half : (own.half >= 0 ? own.half : 0);

    // Raw only as large as the target, which is what callers check it against.
    const WantedPixels& w = in.wanted;
    plan.raw = plan.step == FetchStep::Bands && plan.whole && (w.rawRows || w.rawRegion) && w.rows
               && in.commonLayout && !partial;
    const bool seen = rowsShown(w, in.targetHeight);
    plan.askReduction = plan.raw && w.rawRows && seen;
    plan.region = {w.left, w.right, w.top, w.bottom};
    const bool narrowable = plan.raw && plan.mostChanged && w.rawRegion && in.shm && plan.region.x0 < plan.region.x1
                            && plan.region.y0 < plan.region.y1;
    plan.narrowWhenReduced = narrowable && plan.askReduction;
    plan.narrowUnseen = narrowable && !seen;
    return plan;
}

}  // namespace capture::x11

// The X11 backend's pictures: what each render fetches into which buffer (the plan), the fetch
// itself with the preview's reduction, and the completion of a picture fetched only in part.
#include "capture/x11/X11WindowSystemImpl.h"

#include <xcb/damage.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace capture::x11 {

namespace {

// Everything of t outside its top-left width x height is black.
void blackOutside(const PixelTarget& t, int width, int height)
{
    for (int y = 0; y < t.height; ++y) {
        std::uint8_t* row = t.bits + std::ptrdiff_t(y) * t.stride;
        if (y >= height)
            std::memset(row, 0, std::size_t(t.width) * 3);
        else if (width < t.width)
            std::memset(row + std::ptrdiff_t(width) * 3, 0, std::size_t(t.width - width) * 3);
    }
}

}  // namespace

void X11WindowSystem::Impl::render(xcb_window_t window, const PixelTarget& t)
{
    raw = {};
    fetcher.resetFetched();
    const xcb_window_t frame = cachedFrameOf(window);
    if (frame != damage.target())
        redirect(frame);
    knowClient(window, frame);
    if (awaitFirstDamage)
        waitForFirstDamage();
    try {
        renderTarget(t);
    } catch (...) {
        // What was written into t is not known to match anything: its record goes, and the
        // next picture is whole. The other buffer (what is shown) stays as it was.
        for (int slot = 0; slot < 2; ++slot)
            fetcher.filled(slot).forgetIfInto(t.bits);
        damage.pictureFailed();
        throw;
    }
}

void X11WindowSystem::Impl::renderTarget(const PixelTarget& t)
{
    // What has been reported belongs to this picture (and may find the pixmap replaced);
    // then the subtract empties the server's record, and later damage is the next
    // picture's. No report may be taken from here until the picture is fetched: one sent
    // after the subtract stays in the server's record, so painting there again before the
    // next subtract would not be reported, and the next picture would miss it.
    drainEvents();
    // Nothing reported since the last subtract (what is collected here came after it): the
    // record is empty, or what is on its way is taken, and subtracted, with the next picture.
    if (damage.subtractNeeded())
        xcb_damage_subtract(c(), damage.damage(), XCB_NONE, XCB_NONE);
    if (!pixmap)
        namePixmap(damage.target());
    fetcher.layOut(std::size_t(x.layoutFor(pixmapDepth, pixmapWidth, targetVisual).stride)
                       * std::size_t(pixmapHeight),
                   t.bits);

    // Normally the sizes agree; a window resized since its rectangle was read gives the overlap.
    const int width = std::min(pixmapWidth, t.width), height = std::min(pixmapHeight, t.height);
    const FetchFacts facts = factsFor(t, width, height);
    const FetchPlan plan = planFetch(facts);
    BandFetcher::Filled& f = fetcher.filled(plan.slot);
    BandFetcher::Filled& other = fetcher.filled(1 - plan.slot);
    if (plan.scratch) {
        for (int i = 0; i < plan.count; ++i)
            fetcher.completeRows(f, plan.bands[std::size_t(i)].y0, plan.bands[std::size_t(i)].y1);
        fetcher.fetch(source(), plan.bands.data(), plan.count, t, BandFetcher::kScratchPart, nullptr, false);
    }
    if (plan.step == FetchStep::Bands) {
        fetchInto(f, other, plan, width, height, t);
    } else if (plan.step == FetchStep::Forget) {
        f.forget();
    } else if (plan.step == FetchStep::Repeat) {
        f.repeatNarrowed(t, fetcher.filled(fetcher.last()));
        other.forgetIfInto(t.bits);
        raw = f.narrowedRaw();
    }
    // Without a raw picture the caller reads the wanted rows and rectangle from the target,
    // which an earlier raw picture into this buffer may have left out.
    if (!raw.bits)
        fetcher.completeWanted(f, t);
    // Rows and columns the window no longer has (it shrank since the size query) are black.
    blackOutside(t, width, height);
    fetcher.setLast(plan.slot);
    dropHeld();  // this picture is the last one now
    damage.pictureTaken(facts.damageKnown, facts.now, facts.nowCount, width != t.width || height != t.height);
}

// What planFetch() needs to know of this picture into t.
FetchFacts X11WindowSystem::Impl::factsFor(const PixelTarget& t, int width, int height)
{
    FetchFacts in;
    in.width = width;
    in.height = height;
    in.targetWidth = t.width;
    in.targetHeight = t.height;
    in.damageKnown = damage.damageKnown();
    in.nowCount = in.damageKnown ? damage.bandsNow(pixmapWidth, pixmapHeight, in.now) : 0;
    in.last = fetcher.last();
    for (int slot = 0; slot < 2; ++slot)
        in.records[slot] = fetcher.filled(slot).facts(t);
    in.lastKnown = damage.lastKnown();
    // Only a buffer two pictures old needs the last picture's damage added.
    if (in.damageKnown && in.lastKnown && !in.records[in.last].holds && in.records[1 - in.last].holds)
        in.sinceBeforeCount = damage.bandsSinceBefore(width, height, in.sinceBefore);
    in.shm = x.shm;
    in.commonLayout = commonLayout(x.layoutFor(pixmapDepth, width, targetVisual));
    in.wanted = t.wanted;
    return in;
}

// Fetches the plan's bands into t, recording in f what is left for later; the raw picture
// (and the preview's reduction) with it when the caller reads them. A whole picture of a
// window that changed almost everywhere, whose shown rows come reduced by the server or whose
// rows nobody sees: only the wanted rectangle is fetched, and the rest of the window only if
// someone looks at it.
void X11WindowSystem::Impl::fetchInto(BandFetcher::Filled& f, BandFetcher::Filled& other, const FetchPlan& plan, int width,
                                     int height, const PixelTarget& t)
{
    const int half = plan.half;
    f.startFill(t, plan.whole);
    other.forgetIfInto(t.bits);  // another buffer leaves the records; it is not touched
    const ZPixmapLayout layout = x.layoutFor(pixmapDepth, width, targetVisual);
    const bool rawNow = plan.raw;
    // The preview's reduction is asked first: it and the picture show the same moment
    // unless another client draws in between, and the damage of that comes next time.
    PreviewReduction::Request reduced;
    if (plan.askReduction)
        reduced = reduction.ask(pixmap, pixmapDepth, width, height, t.wanted.shrunkWidth, t.wanted.shrunkHeight);
    const Band& region = plan.region;
    const bool narrow = (reduced.asked && plan.narrowWhenReduced) || plan.narrowUnseen;
    try {
        if (narrow)  // nothing of it converted: the caller reads it where it is fetched
            fetcher.fetch(source(), &region, 1, t, half, &f, true);
        else
            fetcher.fetch(source(), plan.bands.data(), plan.count, t, half, &f, rawNow);
    } catch (...) {
        reduction.collect(reduced, raw);
        raw = {};
        throw;
    }
    if (narrow) {
        if (f.half() >= 0) {
            raw = {fetcher.half(half), region.x0, region.y0, region.x1 - region.x0, region.y1 - region.y0,
                   x.layoutFor(pixmapDepth, region.x1 - region.x0, targetVisual).stride};
            reduction.collect(reduced, raw);
            if (raw.shrunk || plan.narrowUnseen) {
                // The buffer holds nothing of this picture: completeLast() fetches it whole.
                f.markNarrowed(raw);
                return;
            }
            raw = {};
        } else {
            reduction.collect(reduced, raw);  // shared memory failed: no raw picture
        }
        // No reduction after all: the shown rows need the whole picture now.
        fetcher.fetch(source(), plan.bands.data(), plan.count, t, half, &f, rawNow);
        if (rawNow && f.half() >= 0)
            raw = {fetcher.half(f.half()), 0, 0, width, height, layout.stride};
        return;
    }
    if (rawNow && f.half() >= 0)
        raw = {fetcher.half(f.half()), 0, 0, width, height, layout.stride};
    reduction.collect(reduced, raw);
}

// The last render's buffer, when it holds nothing of its picture: fetched whole from its
// pixmap as it is now (the damage since is fetched again with the next picture anyway), in
// as many pieces as the segment's scratch part takes. What cannot be fetched (a server
// error) is black, and the next picture into that buffer is whole.
void X11WindowSystem::Impl::completeNarrowed(BandFetcher::Filled& f)
{
    const PixelTarget t = f.target();
    const PixmapSource from = held.pixmap ? PixmapSource{held.pixmap, held.depth, targetVisual} : source();
    int width = std::min(held.pixmap ? held.width : pixmapWidth, t.width);
    int height = std::min(held.pixmap ? held.height : pixmapHeight, t.height);
    try {
        if (!from.pixmap)
            throw std::runtime_error("the window's picture is gone");
        const std::size_t stride = std::size_t(x.layoutFor(from.depth, width, targetVisual).stride);
        const int rows = int(std::max<std::size_t>(1, fetcher.partBytes() / std::max<std::size_t>(stride, 1)));
        for (int y = 0; y < height && width > 0; y += rows) {
            const Band part{0, width, y, std::min(height, y + rows)};
            fetcher.fetch(from, &part, 1, t, BandFetcher::kScratchPart, nullptr, false);
        }
        f.narrowedFilled();
        dropHeld();
    } catch (...) {
        width = height = 0;  // the record stays narrowed: the next picture into it is whole
    }
    blackOutside(t, width, height);
}
}  // namespace capture::x11

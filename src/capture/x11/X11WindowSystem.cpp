#include "capture/x11/X11WindowSystem.h"

#include <poll.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "capture/x11/BandFetcher.h"
#include "capture/x11/DamageTracker.h"
#include "capture/x11/FetchPlan.h"
#include "capture/x11/PreviewReduction.h"
#include "capture/x11/WindowTree.h"
#include "capture/x11/XConnection.h"
#include "capture/x11/XcbReply.h"

namespace capture::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// After the first damage of a fresh redirect, wait this long for the paint to go quiet.
constexpr auto kSettle = std::chrono::milliseconds(30);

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

// The parts, and what joins them: the target redirected off-screen, its pixmap, and the choice
// of what each picture fetches into which buffer.
struct X11WindowSystem::Impl {
    X11Options options;
    XConnection x;  // first: it outlives every part that holds something on the server
    WindowTree tree{x};
    DamageTracker damage{x.hasDamage, x.damageEvent};
    PreviewReduction reduction{x};
    BandFetcher fetcher{x};

    xcb_visualid_t targetVisual = 0;
    bool awaitFirstDamage = false;
    // The target's pixmap, named once and kept until the window is resized, mapped or unmapped
    // (each gives it a new one).
    xcb_pixmap_t pixmap = 0;
    int pixmapWidth = 0, pixmapHeight = 0, pixmapDepth = 0;
    // The last render's whole picture in the segment, for a caller that reads it there.
    RawPixels raw;
    // The pixmap of a last picture fetched only in part, replaced since (a resize, an unmap):
    // kept until that picture is completed or another takes its place.
    struct Held {
        xcb_pixmap_t pixmap = 0;
        int depth = 0, width = 0, height = 0;
    } held;

    explicit Impl(const X11Options& o) : options(o), x(o) {}

    ~Impl()
    {
        if (x.connected())
            release();
    }

    bool connected() const { return x.connected(); }
    xcb_connection_t* c() const { return x.c; }

    // ---- the target and its pixmap

    void deselect(xcb_window_t window)
    {
        const std::uint32_t none = 0;
        xcb_change_window_attributes(c(), window, XCB_CW_EVENT_MASK, &none);
    }

    void forgetClient()
    {
        if (const xcb_window_t watched = damage.forgetClient())
            deselect(watched);
    }

    // Whether the target is in a passing state, as last read; read again after a report that
    // may change it (a property or the size of the client, the frame's rectangle), so that
    // pictures of a window that stays as it is cost no round trip.
    struct Passing {
        xcb_window_t client = 0;  // 0: nothing known
        WindowRect frameRect;
        bool value = false;
    } passingKnown;

    void takePassingReport(const xcb_generic_event_t* ev)
    {
        if (!passingKnown.client)
            return;
        const int type = ev->response_type & 0x7f;
        if (type == XCB_PROPERTY_NOTIFY) {
            const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(ev);
            if (e->atom == x.atomWmState || e->atom == x.atomNetWmState)
                passingKnown.client = 0;
        } else if (type == XCB_CONFIGURE_NOTIFY || type == XCB_MAP_NOTIFY || type == XCB_UNMAP_NOTIFY
                   || type == XCB_REPARENT_NOTIFY || type == XCB_DESTROY_NOTIFY) {
            passingKnown.client = 0;
        }
    }

    // Takes every queued event; true when one was damage of the target. A pixmap the events
    // have replaced is dropped.
    bool drainEvents()
    {
        bool damagedNow = false;
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c())) {
            takePassingReport(ev);
            damagedNow = damage.take(ev) || damagedNow;
            std::free(ev);
        }
        if (damage.pixmapStale())
            dropPixmap();
        return damagedNow;
    }

    // The target is known to be the window's frame.
    bool frameKnown(xcb_window_t window)
    {
        drainEvents();  // a reparent already reported ends what is known
        return damage.frameKnown(window);
    }

    xcb_window_t cachedFrameOf(xcb_window_t window)
    {
        return frameKnown(window) ? damage.target() : tree.frameOf(window);
    }

    // After a render or prepare has made `frame` the target: remember whose frame it is, known
    // without a round trip until the window is reparented or destroyed (both reported to us).
    void knowClient(xcb_window_t window, xcb_window_t frame)
    {
        if (frame != damage.target() || damage.clientKnown(window))
            return;
        forgetClient();
        if (window != frame) {
            // Property changes: a manager minimising or shading the window says so in its properties.
        const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
            if (!ok(c(), xcb_change_window_attributes_checked(c(), window, XCB_CW_EVENT_MASK, &events)))
                return;
        }
        damage.knowClient(window, window != frame);
    }

    void dropPixmap()
    {
        reduction.dropSource();
        // The last picture's buffer holds nothing of it yet: its pixmap is kept for that.
        if (pixmap && !held.pixmap && fetcher.filled(fetcher.last()).narrowed())
            held = {pixmap, pixmapDepth, pixmapWidth, pixmapHeight};
        else if (pixmap)
            xcb_free_pixmap(c(), pixmap);
        pixmap = 0;
        damage.pixmapDropped();
    }

    void dropHeld()
    {
        if (held.pixmap)
            xcb_free_pixmap(c(), held.pixmap);
        held = {};
    }

    void forgetFilled()
    {
        raw = {};
        fetcher.forget();
        dropHeld();
    }

    // Stops redirecting the current target; errors (a target that is gone) are of no interest.
    void release()
    {
        forgetClient();
        dropPixmap();
        if (const xcb_damage_damage_t d = damage.damage())
            ok(c(), xcb_damage_destroy_checked(c(), d));
        if (const xcb_window_t target = damage.target()) {
            deselect(target);
            ok(c(), xcb_composite_unredirect_window_checked(c(), target, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
        }
        damage.release();
        awaitFirstDamage = false;
        forgetFilled();
    }

    // Redirects frame off-screen; automatic, so it stays displayed as before. The damage
    // object comes first: made after the redirect it would report the whole new pixmap at once,
    // before the window has painted anything into it. It stays for as long as this is the
    // target and reports every damaged rectangle; resizes and (un)maps are reported too.
    void redirect(xcb_window_t frame)
    {
        release();
        const auto attrs = reply(xcb_get_window_attributes_reply, c(), xcb_get_window_attributes(c(), frame));
        if (!attrs)
            throw std::runtime_error("the window is gone");
        targetVisual = attrs->visual;
        reduction.newTarget(targetVisual);
        // Property changes: a manager minimising or shading the window says so in its properties.
        const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        if (!ok(c(), xcb_change_window_attributes_checked(c(), frame, XCB_CW_EVENT_MASK, &events)))
            throw std::runtime_error("the window is gone");
        // Read again now that every later change is reported.
        const auto now = reply(xcb_get_geometry_reply, c(), xcb_get_geometry(c(), frame));
        if (!now)
            throw std::runtime_error("the window is gone");
        xcb_damage_damage_t id = 0;
        if (x.hasDamage) {
            id = xcb_generate_id(c());
            if (!ok(c(), xcb_damage_create_checked(c(), id, frame, XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES)))
                id = 0;
        }
        damage.track(frame, id, now->border_width,
                     outerRect(now->x, now->y, now->width, now->height, now->border_width));
        if (!ok(c(), xcb_composite_redirect_window_checked(c(), frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC))) {
            release();
            throw std::runtime_error("the window cannot be redirected");
        }
        awaitFirstDamage = id != 0 && options.firstDamageWaitMs > 0;
    }

    // A freshly redirected window paints into its new pixmap only after it has been told to:
    // wait for its first damage (bounded), then until its painting goes quiet.
    void waitForFirstDamage()
    {
        awaitFirstDamage = false;
        const auto deadline = Clock::now() + std::chrono::milliseconds(options.firstDamageWaitMs);
        auto quietUntil = Clock::time_point::max();
        for (;;) {
            if (drainEvents()) {
                quietUntil = std::min(deadline, Clock::now() + kSettle);
                continue;
            }
            const auto now = Clock::now();
            const auto until = std::min(deadline, quietUntil);
            if (now >= until || !connected())
                break;
            pollfd pfd{xcb_get_file_descriptor(c()), POLLIN, 0};
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
            ::poll(&pfd, 1, int(std::max<long long>(1, ms)));
        }
        // This picture is a whole one anyway.
        damage.forgetDamage();
        damage.wantWhole();
    }

    // Names the window's current pixmap and reads its size (two round trips).
    void namePixmap(xcb_window_t frame)
    {
        dropPixmap();
        const xcb_pixmap_t id = xcb_generate_id(c());
        if (!ok(c(), xcb_composite_name_window_pixmap_checked(c(), frame, id)))
            throw std::runtime_error("the window cannot be rendered");  // gone or unmapped
        pixmap = id;
        const auto g = reply(xcb_get_geometry_reply, c(), xcb_get_geometry(c(), pixmap));
        if (!g) {
            dropPixmap();
            throw std::runtime_error("the window cannot be rendered");
        }
        pixmapWidth = g->width;
        pixmapHeight = g->height;
        pixmapDepth = g->depth;
        reduction.useScreenOf(g->root);
        damage.pixmapNamed(pixmapWidth, pixmapHeight);
    }

    PixmapSource source() const { return {pixmap, pixmapDepth, targetVisual}; }

    // ---- pictures

    void render(xcb_window_t window, const PixelTarget& t)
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

    void renderTarget(const PixelTarget& t)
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
    FetchFacts factsFor(const PixelTarget& t, int width, int height)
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
    void fetchInto(BandFetcher::Filled& f, BandFetcher::Filled& other, const FetchPlan& plan, int width, int height,
                   const PixelTarget& t)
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
    void completeNarrowed(BandFetcher::Filled& f)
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
};

X11WindowSystem::X11WindowSystem(const X11Options& options) : d(std::make_unique<Impl>(options)) {}

X11WindowSystem::~X11WindowSystem() = default;

bool X11WindowSystem::connected() { return d->connected(); }

bool X11WindowSystem::canRender() { return d->connected() && d->x.hasComposite; }

bool X11WindowSystem::usingShm() const { return d->x.shm; }

bool X11WindowSystem::reducedInSharedPixmap() const { return d->raw.shrunk && d->reduction.shared(); }

RenderChange X11WindowSystem::lastChange() const { return d->damage.change(); }

RawPixels X11WindowSystem::lastRaw() const { return d->raw; }

void X11WindowSystem::completeLast()
{
    BandFetcher::Filled& last = d->fetcher.filled(d->fetcher.last());
    if (!last.bits())
        return;
    if (last.narrowed())
        d->completeNarrowed(last);
    else if (d->connected())
        d->fetcher.complete(last);
}

std::int64_t X11WindowSystem::pixelsFetched() const { return d->fetcher.fetched(); }

void X11WindowSystem::enumWindows(EnumProc proc, void* user)
{
    if (!d->connected())
        throw std::runtime_error("no connection to the X display");
    for (xcb_window_t w : d->tree.topLevelsFrontFirst())
        if (!proc(w, user))
            return;
}

int X11WindowSystem::windowText(WindowHandle window, char* buffer, int count)
{
    if (count <= 0)
        return 0;
    buffer[0] = '\0';
    const xcb_window_t w = xidOrNone(window);
    return d->connected() && w != XCB_WINDOW_NONE ? d->tree.title(w, buffer, count) : 0;
}

int X11WindowSystem::className(WindowHandle window, char* buffer, int count)
{
    if (count <= 0)
        return 0;
    buffer[0] = '\0';
    const xcb_window_t w = xidOrNone(window);
    return d->connected() && w != XCB_WINDOW_NONE ? d->tree.className(w, buffer, count) : 0;
}

bool X11WindowSystem::windowManagerRunning() { return d->connected() && d->tree.windowManagerRunning(); }

WindowHandle X11WindowSystem::frameOf(WindowHandle window)
{
    if (!d->connected())
        throw std::runtime_error("no connection to the X display");
    return d->tree.frameOf(toXid(window));
}

bool X11WindowSystem::passing(WindowHandle window)
{
    if (!d->connected())
        throw std::runtime_error("no connection to the X display");
    const xcb_window_t w = toXid(window);
    const xcb_window_t frame = d->cachedFrameOf(w);
    const bool known = frame == d->damage.target() && d->frameKnown(w);
    const WindowRect kept = known ? d->damage.targetRect() : WindowRect{};
    Impl::Passing& last = d->passingKnown;
    if (known && last.client == w && last.frameRect.left == kept.left && last.frameRect.top == kept.top
        && last.frameRect.right == kept.right && last.frameRect.bottom == kept.bottom)
        return last.value;
    last.client = 0;
    const bool value = d->tree.passing(w, frame, known ? &kept : nullptr);
    // Kept only while every change is reported: the target's events are selected.
    if (known)
        last = {w, kept, value};
    return value;
}

WindowRect X11WindowSystem::windowRect(WindowHandle window)
{
    if (!d->connected())
        throw std::runtime_error("no connection to the X display");
    const xcb_window_t w = toXid(window);
    // The target's rectangle is kept from its configure reports; a window that has gone or
    // moved into another frame is reported too, and then looked up again.
    if (d->frameKnown(w))
        return d->damage.targetRect();
    const auto g = d->tree.geometry(d->tree.frameOf(w));
    if (!g)
        throw std::runtime_error("the window is gone");
    return outerRect(g->x, g->y, g->width, g->height, g->border_width);
}

void X11WindowSystem::render(WindowHandle window, const PixelTarget& target)
{
    if (!d->connected())
        throw std::runtime_error("no connection to the X display");
    if (!d->x.hasComposite)
        throw std::runtime_error("no Composite extension");
    d->render(toXid(window), target);
}

void X11WindowSystem::prepare(WindowHandle window)
{
    if (!d->connected() || !d->x.hasComposite)
        return;
    try {
        const xcb_window_t w = toXid(window);
        const xcb_window_t frame = d->cachedFrameOf(w);
        if (frame != d->damage.target())
            d->redirect(frame);
        d->knowClient(w, frame);
    } catch (const std::runtime_error&) {
        // A window that is already gone fails at its capture, where it is reported.
    }
}

}  // namespace capture::x11

// The X11 backend's target: the window redirected off-screen, the events that say it changed
// (damage, reparents, resizes, its passing state) and the pixmap named for its pictures.
#include "capture/x11/X11WindowSystemImpl.h"

#include <poll.h>
#include <xcb/composite.h>
#include <xcb/damage.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "capture/x11/XcbReply.h"

namespace capture::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// After the first damage of a fresh redirect, wait this long for the paint to go quiet.
constexpr auto kSettle = std::chrono::milliseconds(30);

}  // namespace

void X11WindowSystem::Impl::deselect(xcb_window_t window)
{
    const std::uint32_t none = 0;
    xcb_change_window_attributes(c(), window, XCB_CW_EVENT_MASK, &none);
}

void X11WindowSystem::Impl::forgetClient()
{
    if (const xcb_window_t watched = damage.forgetClient())
        deselect(watched);
}


void X11WindowSystem::Impl::takePassingReport(const xcb_generic_event_t* ev)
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
bool X11WindowSystem::Impl::drainEvents()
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
bool X11WindowSystem::Impl::frameKnown(xcb_window_t window)
{
    drainEvents();  // a reparent already reported ends what is known
    return damage.frameKnown(window);
}

xcb_window_t X11WindowSystem::Impl::cachedFrameOf(xcb_window_t window)
{
    return frameKnown(window) ? damage.target() : tree.frameOf(window);
}

// After a render or prepare has made `frame` the target: remember whose frame it is, known
// without a round trip until the window is reparented or destroyed (both reported to us).
void X11WindowSystem::Impl::knowClient(xcb_window_t window, xcb_window_t frame)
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

void X11WindowSystem::Impl::dropPixmap()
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

void X11WindowSystem::Impl::dropHeld()
{
    if (held.pixmap)
        xcb_free_pixmap(c(), held.pixmap);
    held = {};
}

void X11WindowSystem::Impl::forgetFilled()
{
    raw = {};
    fetcher.forget();
    dropHeld();
}

// Stops redirecting the current target; errors (a target that is gone) are of no interest.
void X11WindowSystem::Impl::release()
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
void X11WindowSystem::Impl::redirect(xcb_window_t frame)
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
void X11WindowSystem::Impl::waitForFirstDamage()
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
void X11WindowSystem::Impl::namePixmap(xcb_window_t frame)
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

}  // namespace capture::x11

/*
 * Turns X events into an answer to which parts of the target have changed since the last picture.
 * take() gathers damaged rectangles and notices when the named pixmap or the known client is out
 * of date; the rectangles are then merged into a few clipped bands. Either fullNext_ or lost_
 * means the list cannot be relied on. A picture ends in pictureTaken() or pictureFailed(), which
 * empty the list for the next one.
 */
#include "capture/x11/DamageTracker.h"

#include <algorithm>

#include "capture/x11/WindowTree.h"

namespace capture::x11 {

DamageTracker::DamageTracker(bool hasDamage, std::uint8_t damageEvent)
    : hasDamage_(hasDamage), damageEvent_(damageEvent)
{
    damaged_.reserve(kMostDamage);
}

void DamageTracker::track(xcb_window_t frame, xcb_damage_damage_t damage, int border, const WindowRect& rect)
{
    release();
    target_ = frame;
    damage_ = damage;
    border_ = border;
    rect_ = rect;
}

void DamageTracker::release()
{
    // The window to deselect is lost here, so a caller that has to deselect it calls
    // forgetClient() itself first.
    forgetClient();
    target_ = 0;
    damage_ = 0;
    hasPixmap_ = pixmapStale_ = false;
    forgetDamage();
    fullNext_ = true;
    changeKnown_ = false;
}

void DamageTracker::knowClient(xcb_window_t window, bool watched)
{
    knownClient_ = window;
    clientKnown_ = true;
    clientWatched_ = watched;
}

xcb_window_t DamageTracker::forgetClient()
{
    const xcb_window_t deselect = clientWatched_ ? knownClient_ : 0;
    knownClient_ = 0;
    clientKnown_ = false;
    clientWatched_ = false;
    return deselect;
}

void DamageTracker::pixmapNamed(int width, int height)
{
    hasPixmap_ = true;
    pixmapStale_ = false;
    pixmapWidth_ = width;
    pixmapHeight_ = height;
}

void DamageTracker::pixmapDropped()
{
    hasPixmap_ = pixmapStale_ = false;
    fullNext_ = true;
}

bool DamageTracker::take(const xcb_generic_event_t* ev)
{
    const std::uint8_t type = ev->response_type & 0x7f;
    if (type == 0) {
        // An error of a request sent unchecked: trust nothing kept.
        fullNext_ = true;
    } else if (hasDamage_ && type == damageEvent_ + XCB_DAMAGE_NOTIFY) {
        const auto* n = reinterpret_cast<const xcb_damage_notify_event_t*>(ev);
        if (n->damage == damage_ && damage_) {
            // Into pixmap coordinates: past the border.
            xcb_rectangle_t r = n->area;
            // With a border of 2, an area starting at (0, 5) lies at (2, 7) in the pixmap.
            r.x = std::int16_t(r.x + border_);
            r.y = std::int16_t(r.y + border_);
            // The 257th rectangle is not stored but sets lost_, so damageKnown() no longer vouches
            // for the ones kept.
            if (damaged_.size() < kMostDamage)
                damaged_.push_back(r);
            else
                lost_ = true;
            return true;
        }
    } else if (type == XCB_CONFIGURE_NOTIFY) {
        const auto* n = reinterpret_cast<const xcb_configure_notify_event_t*>(ev);
        // One sent by another client (a manager's, in root coordinates) is not the server's own
        // account of the window.
        if (n->window == target_ && !(ev->response_type & 0x80)) {
            border_ = n->border_width;
            rect_ = outerRect(n->x, n->y, n->width, n->height, n->border_width);
        }
        // A named pixmap includes the border: a window 100 wide with a border of 1 fits a pixmap
        // of 102. A plain move keeps the pixmap.
        if (n->window == target_ && hasPixmap_
            && (n->width + 2 * n->border_width != pixmapWidth_ || n->height + 2 * n->border_width != pixmapHeight_)) {
            pixmapStale_ = true;
            fullNext_ = true;
        }
    } else if (type == XCB_REPARENT_NOTIFY) {
        const auto* n = reinterpret_cast<const xcb_reparent_notify_event_t*>(ev);
        // clientWatched_ stays set: the client still exists, and forgetClient() must still hand it
        // over to be deselected.
        if (n->window == knownClient_ || n->window == target_)
            clientKnown_ = false;  // its frame is to be looked up again
    } else if (type == XCB_MAP_NOTIFY || type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY) {
        // The window field sits at the same place in all three events.
        const auto* n = reinterpret_cast<const xcb_map_notify_event_t*>(ev);
        if (n->window == target_) {
            pixmapStale_ = hasPixmap_;
            fullNext_ = true;
        }
        if (type == XCB_DESTROY_NOTIFY && n->window == knownClient_) {
            clientKnown_ = false;
            clientWatched_ = false;  // nothing left to deselect
        }
    }
    return false;
}

int DamageTracker::bands(int width, int height, Bands& out)
{
    // Sorted by top row, one pass is enough: a rectangle either stretches the last band, whose top
    // then stays right, or opens a new one below it.
    std::sort(damaged_.begin(), damaged_.end(),
              [](const xcb_rectangle_t& a, const xcb_rectangle_t& b) { return a.y < b.y; });
    int count = 0;
    for (const xcb_rectangle_t& r : damaged_) {
        const Band b{std::max<int>(r.x, 0), std::min<int>(r.x + r.width, width), std::max<int>(r.y, 0),
                     std::min<int>(r.y + r.height, height)};
        if (b.x0 >= b.x1 || b.y0 >= b.y1)
            continue;
        // After a band ending at row 10, a rectangle starting at row 26 joins it (26 <= 10 + 16)
        // and one at 27 opens the next. With all 8 bands in use, the last takes in whatever
        // follows, so out is not overrun.
        if (count > 0 && (b.y0 <= out[std::size_t(count - 1)].y1 + kJoinRows || count == kMostBands)) {
            Band& last = out[std::size_t(count - 1)];
            last = {std::min(last.x0, b.x0), std::max(last.x1, b.x1), last.y0, std::max(last.y1, b.y1)};
        } else {
            out[std::size_t(count++)] = b;
        }
    }
    return count;
}

int DamageTracker::bandsNow(int width, int height, Bands& out) { return bands(width, height, out); }

int DamageTracker::bandsSinceBefore(int width, int height, Bands& out)
{
    // The older bands go into the list itself, so bandsNow() has to be called first; afterwards it
    // would return both pictures' damage.
    for (int i = 0; i < lastDamageCount_ && damaged_.size() < kMostDamage; ++i) {
        const Band& b = lastDamage_[std::size_t(i)];
        damaged_.push_back(
            {std::int16_t(b.x0), std::int16_t(b.y0), std::uint16_t(b.x1 - b.x0), std::uint16_t(b.y1 - b.y0)});
    }
    return bands(width, height, out);
}

void DamageTracker::forgetDamage()
{
    damaged_.clear();
    lost_ = false;
}

void DamageTracker::pictureTaken(bool known, const Bands& now, int count, bool partial)
{
    // The picture differs from the last one where this damage lies.
    change_ = RenderChange{};
    if (known) {
        change_.all = false;
        if (count > 0) {
            // Bands run top to bottom without overlap, so the first gives the top and the last the
            // bottom. Bands at rows 0 to 10 and 40 to 50 give y 0 and height 50.
            Band box = now[0];
            for (int i = 1; i < count; ++i)
                box = {std::min(box.x0, now[std::size_t(i)].x0), std::max(box.x1, now[std::size_t(i)].x1), box.y0,
                       now[std::size_t(i)].y1};
            change_.x = box.x0;
            change_.y = box.y0;
            change_.width = box.x1 - box.x0;
            change_.height = box.y1 - box.y0;
        }
    }
    changeKnown_ = known;
    lastDamage_ = now;
    lastDamageCount_ = count;
    fullNext_ = partial;
    forgetDamage();
}

void DamageTracker::pictureFailed()
{
    // The gathered damage is thrown away unfetched, so only a whole picture can make up for it.
    fullNext_ = true;
    changeKnown_ = false;
    forgetDamage();
}

}  // namespace capture::x11

#pragma once
// What the X server has reported about the capture's target: where it was damaged since the last
// picture, whether its pixmap is still the one named, its rectangle, and whose frame it is. Fed
// with the connection's events; sends nothing itself, so it runs without a server too.
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <vector>

#include "capture/WindowSystem.h"

namespace capture::x11 {

// Rows [y0, y1) and columns [x0, x1) of a picture.
struct Band {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    std::int64_t area() const { return std::int64_t(x1 - x0) * (y1 - y0); }
};

class DamageTracker {
public:
    // Damage rectangles kept between pictures (more means everything), bands a picture's damage
    // is cut into at most, and rows between two damaged rectangles below which they join.
    static constexpr std::size_t kMostDamage = 256;
    static constexpr int kMostBands = 8;
    static constexpr int kJoinRows = 16;
    using Bands = std::array<Band, kMostBands>;

    // damageEvent: the first event code of the Damage extension (hasDamage false: none).
    DamageTracker(bool hasDamage, std::uint8_t damageEvent);

    // ---- the target
    // frame is the target from now on, with its damage object (0: none) and its geometry as
    // read after its events were selected.
    void track(xcb_window_t frame, xcb_damage_damage_t damage, int border, const WindowRect& rect);
    // No target: nothing kept of the last one, the next picture whole.
    void release();
    xcb_window_t target() const { return target_; }
    xcb_damage_damage_t damage() const { return damage_; }
    // The target's outer rectangle as its configure reports left it.
    WindowRect targetRect() const { return rect_; }

    // ---- whose frame the target is
    // window's frame is the target; watched: its own events are selected too (it is not the frame).
    void knowClient(xcb_window_t window, bool watched);
    // Forgets the client; returns the window whose events are to be deselected (0: none).
    xcb_window_t forgetClient();
    bool clientKnown(xcb_window_t window) const { return clientKnown_ && window == knownClient_; }
    // The target is known to be window's frame.
    bool frameKnown(xcb_window_t window) const { return target_ && clientKnown(window); }

    // ---- the target's pixmap
    void pixmapNamed(int width, int height);
    // An event has given the target a new pixmap (resized, mapped, unmapped, destroyed): the
    // named one is to be freed, then pixmapDropped().
    bool pixmapStale() const { return pixmapStale_; }
    void pixmapDropped();

    // ---- events
    // Takes one event; true when it was damage of the target.
    bool take(const xcb_generic_event_t* event);

    // ---- pictures
    // Whether the server's record of damage is to be emptied before this picture.
    bool subtractNeeded() const { return damage_ && (fullNext_ || lost_ || !damaged_.empty()); }
    // The damage since the last picture is known: only it has changed.
    bool damageKnown() const { return !fullNext_ && !lost_ && damage_; }
    // The last picture's damage is known (the one before it differs from it there).
    bool lastKnown() const { return changeKnown_; }
    // The damage since the last picture as at most kMostBands bands, top to bottom, inside
    // width x height; returns how many.
    int bandsNow(int width, int height, Bands& out);
    // The same with the last picture's damage added: what a buffer two pictures old lacks.
    int bandsSinceBefore(int width, int height, Bands& out);
    // The damage reported so far belongs to no picture (a fresh redirect's first paint).
    void forgetDamage();
    // The next picture is to be whole (an X error: nothing kept is trusted).
    void wantWhole() { fullNext_ = true; }
    // A picture was taken: it changed where `now` lies when known; partial: it covered only a
    // part of its target (the window was smaller), so the next is whole.
    void pictureTaken(bool known, const Bands& now, int count, bool partial);
    // A picture failed: the next is whole and nothing is known of the last.
    void pictureFailed();
    // What the last picture changed.
    RenderChange change() const { return change_; }

private:
    int bands(int width, int height, Bands& out);

    bool hasDamage_;
    std::uint8_t damageEvent_;
    xcb_window_t target_ = 0;
    xcb_damage_damage_t damage_ = 0;
    // Damage comes in window coordinates, inside the border; the pixmap starts at the border.
    // (Drawing of a client inside a manager's frame is reported by the frame's Damage too.)
    int border_ = 0;
    WindowRect rect_;

    xcb_window_t knownClient_ = 0;
    bool clientKnown_ = false;    // knownClient_'s frame is the target
    bool clientWatched_ = false;  // the client is not the frame: its events are selected too

    bool hasPixmap_ = false, pixmapStale_ = false;
    int pixmapWidth_ = 0, pixmapHeight_ = 0;

    // Damaged rectangles reported since the last picture, in pixmap coordinates.
    std::vector<xcb_rectangle_t> damaged_;
    bool lost_ = false;          // more came than fit
    bool fullNext_ = true;       // the next picture's damage is not known
    bool changeKnown_ = false;   // the last picture's damage is known...
    Bands lastDamage_{};         // ... as these bands
    int lastDamageCount_ = 0;
    RenderChange change_;
};

}  // namespace capture::x11

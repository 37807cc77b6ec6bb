#pragma once
// The X11 window system's inside, shared by its parts: the target and its pixmap
// (X11TargetPixmap.cpp), the fetch of each picture (X11PictureFetch.cpp) and the public
// entries (X11WindowSystem.cpp). Private to the backend.
#include "capture/x11/X11WindowSystem.h"

#include <xcb/xcb.h>

#include "capture/x11/BandFetcher.h"
#include "capture/x11/DamageTracker.h"
#include "capture/x11/FetchPlan.h"
#include "capture/x11/PreviewReduction.h"
#include "capture/x11/WindowTree.h"
#include "capture/x11/XConnection.h"

namespace capture::x11 {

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

    // Whether the target is in a passing state, as last read; read again after a report that
    // may change it (a property or the size of the client, the frame's rectangle), so that
    // pictures of a window that stays as it is cost no round trip.
    struct Passing {
        xcb_window_t client = 0;  // 0: nothing known
        WindowRect frameRect;
        bool value = false;
    } passingKnown;
    PixmapSource source() const { return {pixmap, pixmapDepth, targetVisual}; }

    // ---- the target and its pixmap (X11TargetPixmap.cpp)
    void deselect(xcb_window_t window);
    void forgetClient();
    void takePassingReport(const xcb_generic_event_t* ev);
    bool drainEvents();
    bool frameKnown(xcb_window_t window);
    xcb_window_t cachedFrameOf(xcb_window_t window);
    void knowClient(xcb_window_t window, xcb_window_t frame);
    void dropPixmap();
    void dropHeld();
    void forgetFilled();
    void release();
    void redirect(xcb_window_t frame);
    void waitForFirstDamage();
    void namePixmap(xcb_window_t frame);

    // ---- pictures (X11PictureFetch.cpp)
    void render(xcb_window_t window, const PixelTarget& t);
    void renderTarget(const PixelTarget& t);
    FetchFacts factsFor(const PixelTarget& t, int width, int height);
    void fetchInto(BandFetcher::Filled& f, BandFetcher::Filled& other, const FetchPlan& plan, int width, int height,
                   const PixelTarget& t);
    void completeNarrowed(BandFetcher::Filled& f);
};

}  // namespace capture::x11

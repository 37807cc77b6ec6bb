#pragma once
// The connection to the X server: the screen's root, the extensions the capture uses and the
// atoms it reads, and the layout the server gives a pixmap's rows.
#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

#include "capture/x11/X11WindowSystem.h"
#include "capture/x11/ZPixmapConvert.h"

namespace capture::x11 {

class XConnection {
public:
    // Connects to options.display and asks for every extension; connected() tells whether it worked.
    explicit XConnection(const X11Options& options);
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    bool connected() const { return c && xcb_connection_has_error(c) == 0; }

    // The layout of `width` pixels of a pixmap of `depth` in a ZPixmap image of `visual`.
    // Throws for a depth the server does not list.
    ZPixmapLayout layoutFor(int depth, int width, xcb_visualid_t visual) const;

    xcb_connection_t* c = nullptr;  // nullptr: no connection
    const xcb_setup_t* setup = nullptr;
    xcb_window_t root = 0;
    // Every screen's root, the display's own (root) first.
    std::vector<xcb_window_t> roots;

    bool hasComposite = false;
    bool hasDamage = false;
    std::uint8_t damageEvent = 0;  // first event code of the Damage extension
    // Capabilities turned off for good when the server refuses them once.
    bool shm = false;         // MIT-SHM usable for the next picture
    bool shmPixmaps = false;  // ... and pixmaps in shared memory too
    // RENDER with transforms and filters: the server reduces the picture for a preview.
    bool hasRender = false;

    xcb_atom_t atomClientListStacking = 0, atomSupportingWmCheck = 0, atomNetWmName = 0, atomUtf8 = 0;
    xcb_atom_t atomCompoundText = 0;
    xcb_atom_t atomWmState = 0, atomNetWmState = 0, atomNetWmStateHidden = 0, atomNetWmStateShaded = 0;

private:
    void open(const X11Options& options);
    xcb_atom_t atom(const char* name);
};

}  // namespace capture::x11

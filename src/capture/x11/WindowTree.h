#pragma once
// The window tree as the search reads it: top-level windows in stacking order, their titles and
// classes, and the frame a window manager put around a window.
#include <xcb/xcb.h>

#include <optional>
#include <vector>

#include "capture/WindowSystem.h"

namespace capture::x11 {

class XConnection;

// 0 when the handle cannot name an X window.
xcb_window_t xidOrNone(WindowHandle window);
// The handle as an X window; throws when it cannot be one.
xcb_window_t toXid(WindowHandle window);

// A top-level window's rectangle, border included: x, y are screen coordinates of its outer corner.
WindowRect outerRect(int x, int y, int width, int height, int border);

class WindowTree {
public:
    explicit WindowTree(const XConnection& x) : x_(x) {}

    // A window manager runs: its check window names itself, as the desktop conventions ask. A
    // manager that died leaves its client list behind, and that list must not hide every window.
    bool windowManagerRunning() const;
    // The top-level windows, front first: the manager's stacking list, else the root's children;
    // those of the display's own screen first, then those of its other screens. Throws when
    // neither can be read on the display's own screen.
    std::vector<xcb_window_t> topLevelsFrontFirst() const;
    // The child of the root that holds window. Throws when the window is gone.
    xcb_window_t frameOf(xcb_window_t window) const;
    std::optional<xcb_get_geometry_reply_t> geometry(xcb_drawable_t drawable) const;
    // The client is minimised, shaded or withdrawn by its manager, or its frame (a child of the
    // root; `frameRect` its rectangle when known) is much smaller than the client: the moment of
    // a minimise animation. One round trip. Throws when the client is gone.
    bool passing(xcb_window_t client, xcb_window_t frame, const WindowRect* frameRect) const;

    // The title as UTF-8 (_NET_WM_NAME, else WM_NAME decoded by its type) and the class name, as
    // WindowSystem::windowText and className hand them over.
    int title(xcb_window_t window, char* buffer, int count) const;
    int className(xcb_window_t window, char* buffer, int count) const;

private:
    bool managerRunningOn(xcb_window_t root) const;
    // One screen's top-level windows, bottom to top; false when they cannot be read.
    bool topLevelsOf(xcb_window_t root, std::vector<xcb_window_t>& list) const;
    xcb_window_t windowProperty(xcb_window_t window, xcb_atom_t name) const;
    int property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, char* out, int max,
                 xcb_atom_t* actualType = nullptr) const;

    const XConnection& x_;
};

}  // namespace capture::x11

// The one place that chooses the platform's window system.
#include "capture/NullWindowSystem.h"

#if defined(_WIN32)
#include "capture/win32/Win32WindowSystem.h"
#elif defined(LUMATRAK_CAPTURE_X11)
#include "capture/x11/X11WindowSystem.h"
#endif
#if defined(LUMATRAK_CAPTURE_WAYLAND)
#include <cstdlib>

#include "capture/wayland/WaylandSessionWindowSystem.h"
#endif

namespace capture {

std::unique_ptr<WindowSystem> createWindowSystem()
{
#if defined(_WIN32)
    return std::make_unique<win32::Win32WindowSystem>();
#else
#if defined(LUMATRAK_CAPTURE_WAYLAND)
    // A Wayland session: XWayland windows as on X11, else the window picked in the portal.
    if (const char* session = std::getenv("WAYLAND_DISPLAY"); session && *session)
        return std::make_unique<wayland::WaylandSessionWindowSystem>(std::make_unique<x11::X11WindowSystem>(),
                                                                     std::make_unique<wayland::PortalWindowSystem>());
#endif
#if defined(LUMATRAK_CAPTURE_X11)
    auto x11Windows = std::make_unique<x11::X11WindowSystem>();
    if (x11Windows->connected())
        return x11Windows;
#endif
    // No display to talk to: nothing to list, and a capture reports "error3".
    return std::make_unique<NullWindowSystem>();
#endif
}

}  // namespace capture

// The one place that chooses the platform's window system.
#include "capture/NullWindowSystem.h"

#if defined(_WIN32)
#include "capture/win32/Win32WindowSystem.h"
#elif defined(LUMATRAK_CAPTURE_X11)
#include "capture/x11/X11WindowSystem.h"
#endif

namespace capture {

std::unique_ptr<WindowSystem> createWindowSystem()
{
#if defined(_WIN32)
    return std::make_unique<Win32WindowSystem>();
#else
#if defined(LUMATRAK_CAPTURE_X11)
    auto x11 = std::make_unique<X11WindowSystem>();
    if (x11->connected())
        return x11;
#endif
    // No display to talk to: nothing to list, and a capture reports "error3".
    return std::make_unique<NullWindowSystem>();
#endif
}

}  // namespace capture

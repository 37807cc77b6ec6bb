#pragma once
// The Win32 window system: top-level windows in z-order (front first) through EnumWindows,
// titles and class names read as UTF-16 and handed on as UTF-8, the outer rectangle from
// GetWindowRect, and the picture from PrintWindow, looked up in user32 at every capture and
// asked for the full content (so GPU-composited windows are not black) with a fall-back to the
// plain form where the system refuses that flag.
//
// The picture is drawn into a 24-bit top-down DIB section of this object, kept with its device
// context while the size stays, cleared before every picture (what the window does not paint
// is black, never an earlier picture), and copied into the target only when PrintWindow has
// succeeded: a failed capture leaves the target as it was.
//
// A minimised window has no picture to take: its rectangle is the small one the system keeps
// for it, and render() fails, as on X11 for a window that is not mapped.
#include <memory>

#include "capture/WindowSystem.h"

namespace capture::win32 {

struct Win32Options {
    const wchar_t* module = L"user32.dll";  // the loaded module that must hold the print entry
    const char* printEntry = "PrintWindow"; // the entry looked up there at every capture
    // Selects a GDI object into a device context (HDC, HGDIOBJ; returns the one it replaced,
    // nullptr or HGDI_ERROR on failure); nullptr for the system's SelectObject. Tests put in one
    // that fails.
    void* (*selectObject)(void* dc, void* object) = nullptr;
};

class Win32WindowSystem final : public WindowSystem {
public:
    explicit Win32WindowSystem(const Win32Options& options = {});
    ~Win32WindowSystem() override;
    Win32WindowSystem(const Win32WindowSystem&) = delete;
    Win32WindowSystem& operator=(const Win32WindowSystem&) = delete;

    // The module is loaded ("error3" when not).
    bool connected() override;
    // The print entry exists in it ("error4" when not).
    bool canRender() override;
    void enumWindows(EnumProc proc, void* user) override;
    int windowText(WindowHandle window, char* buffer, int count) override;
    int className(WindowHandle window, char* buffer, int count) override;
    WindowRect windowRect(WindowHandle window) override;
    void render(WindowHandle window, const PixelTarget& target) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace capture::win32

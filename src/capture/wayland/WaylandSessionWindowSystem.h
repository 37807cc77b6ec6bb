#pragma once
// The window system of a Wayland session: XWayland windows through X11 as on an X session, and
// when no title matches, the window the user picks in the screen-cast portal's dialog.
#include <memory>

#include "capture/WindowSystem.h"
#include "capture/wayland/PortalWindowSystem.h"

namespace capture::wayland {

class WaylandSessionWindowSystem final : public WindowSystem {
public:
    // x11 may be empty or unconnected (a session without XWayland).
    WaylandSessionWindowSystem(std::unique_ptr<WindowSystem> x11, std::unique_ptr<PortalWindowSystem> portal);

    // These two answer for the window the last search found.
    bool connected() override;
    bool canRender() override;
    void enumWindows(EnumProc proc, void* user) override;
    int windowText(WindowHandle window, char* buffer, int count) override;
    int className(WindowHandle window, char* buffer, int count) override;
    WindowRect windowRect(WindowHandle window) override;
    void render(WindowHandle window, const PixelTarget& target) override;
    void prepare(WindowHandle window) override;
    // Both answer for the system of the last render.
    RenderChange lastChange() const override;
    void completeLast() override;
    RawPixels lastRaw() const override;
    // The portal's dialog; throws when there is neither an X display nor a portal.
    WindowHandle chooseWindow(std::string_view titlePart) override;
    void setEventWait(EventWait* wait) override;
    std::string choiceNote() const override;
    bool wholeScreen(WindowHandle window) const override;
    std::string failureNote() const override;

private:
    WindowSystem& of(WindowHandle window);
    bool hasX11() const;

    std::unique_ptr<WindowSystem> x11_;
    std::unique_ptr<PortalWindowSystem> portal_;
    WindowHandle target_ = 0;
    WindowSystem* rendered_ = nullptr;
};

}  // namespace capture::wayland

#pragma once
// Windows of a Wayland session through the desktop portal: nothing can be listed, the user
// picks the window in the portal's dialog, and its pictures come as a PipeWire stream.
#include <memory>
#include <string>

#include "capture/WindowSystem.h"
#include "capture/wayland/ScreenCastPortal.h"

namespace capture::wayland {

struct PortalWindowOptions {
    PortalOptions portal;
    std::string tokenFile = "default";  // "default": the user's configuration folder; empty: none
    int firstPictureWaitMs = 3000;      // bound of the first capture's wait for the stream's first picture
    int stallMs = 1500;                 // a resized stream with no picture for this long has stalled
    int reopenWaitMs = 5000;            // bound of the restore that reopens a stalled stream
};

class PortalWindowSystem final : public WindowSystem {
public:
    // Handles of picked windows start here, above every X window id.
    static constexpr WindowHandle kFirstHandle = WindowHandle(1) << 32;
    static bool owns(WindowHandle window) { return window >= kFirstHandle; }

    explicit PortalWindowSystem(const PortalWindowOptions& options = {});
    ~PortalWindowSystem() override;

    // Whether the session bus has a portal that casts windows.
    bool available();

    // The picked window's stream reaches PipeWire ("error3" otherwise, as a lost display).
    bool connected() override;
    bool canRender() override { return true; }
    void enumWindows(EnumProc, void*) override {}
    int windowText(WindowHandle window, char* buffer, int count) override;
    int className(WindowHandle window, char* buffer, int count) override;
    // The size of the stream's newest picture; throws when the stream has ended.
    WindowRect windowRect(WindowHandle window) override;
    void render(WindowHandle window, const PixelTarget& target) override;
    // Opens the portal's dialog (or restores the task name's earlier pick without it).
    WindowHandle chooseWindow(std::string_view titlePart) override;
    void setEventWait(EventWait* wait) override;
    std::string choiceNote() const override;
    bool wholeScreen(WindowHandle window) const override;
    std::string failureNote() const override;
    // The last chooseWindow (or available) ended because its wait was given up.
    bool abandoned() const;

    // Lets go of the picked window: its stream and its portal session end.
    void release();

    // Why the last pick's stream could not reach PipeWire; empty when it could.
    const std::string& streamProblem() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace capture::wayland

#pragma once
// The X11 window system over xcb: top-level windows in stacking order, titles and classes from
// the window properties, off-screen rendering through Composite (the target stays redirected
// from the search on), pictures fetched with MIT-SHM where the server offers it.
#include <cstdint>
#include <memory>

#include "capture/WindowSystem.h"

namespace capture::x11 {

struct X11Options {
    const char* display = nullptr;  // nullptr: $DISPLAY
    bool useShm = true;             // false: always the plain get-image (for comparison)
    int firstDamageWaitMs = 300;    // bound of the wait for a freshly redirected window's paint
    bool useRender = true;          // false: previews never reduced by the server (for comparison)
    bool useShmPixmaps = true;      // false: the reduction is copied out of a plain pixmap (for comparison)
};

class X11WindowSystem final : public WindowSystem {
public:
    explicit X11WindowSystem(const X11Options& options = {});
    ~X11WindowSystem() override;
    X11WindowSystem(const X11WindowSystem&) = delete;
    X11WindowSystem& operator=(const X11WindowSystem&) = delete;

    bool connected() override;
    bool canRender() override;
    void enumWindows(EnumProc proc, void* user) override;
    int windowText(WindowHandle window, char* buffer, int count) override;
    int className(WindowHandle window, char* buffer, int count) override;
    // Iconic or withdrawn (WM_STATE), hidden or shaded (_NET_WM_STATE), or a frame much smaller
    // than the client inside it.
    bool passing(WindowHandle window) override;
    WindowRect windowRect(WindowHandle window) override;
    void render(WindowHandle window, const PixelTarget& target) override;
    void prepare(WindowHandle window) override;
    // Only damaged bands are fetched into a target that keeps the previous picture.
    RenderChange lastChange() const override;
    // Rows and columns not wanted are left in shared memory until completeLast().
    void completeLast() override;
    // A whole picture in the common 32-bit layout, fetched through shared memory; reduced for
    // the preview by the server too where RENDER can.
    RawPixels lastRaw() const override;

    // Whether the next picture goes through MIT-SHM (false after a failed attach, too).
    bool usingShm() const;
    // Whether the last reduction was drawn straight into shared memory (a shared pixmap).
    bool reducedInSharedPixmap() const;
    // Pixels asked of the server since the last render began (by it, and by completeLast()).
    std::int64_t pixelsFetched() const;
    // Whether a window manager runs: the root names a check window that names itself. A manager
    // that died leaves its client list behind; that list is then not used.
    bool windowManagerRunning();
    // The top-level window (child of the root) that holds window: its frame under a window
    // manager, else the window itself. Throws when the window is gone.
    WindowHandle frameOf(WindowHandle window);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace capture::x11

#pragma once
// The window system as the capture needs it: no Qt, plain bytes and pixels.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "capture/EventWait.h"

namespace capture {

using WindowHandle = std::uint64_t;  // 0 = no window

struct WindowRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// What a caller needs of a render at once, and where it reads it: the rows marked nonzero
// (the target's `height` entries) and the columns [left, right) of rows [top, bottom). A
// backend may leave the rest for completeLast(); the pixels of the last render's target must
// then stay valid until the next render or completeLast(). `rows` nullptr: everything at once.
struct WantedPixels {
    const std::uint8_t* rows = nullptr;
    int left = 0, top = 0, right = 0, bottom = 0;
    // Of the marked rows only these columns (ascending, `columnCount`); nullptr: all.
    const int* columns = nullptr;
    int columnCount = 0;
    // The caller reads the marked rows (and, with `rawRegion`, the rectangle too) from
    // lastRaw() when the render leaves one: they need not be drawn into the target at once.
    bool rawRows = false;
    bool rawRegion = false;
    // With `rawRows`: the rows are shown reduced to this size (0: not reduced). A backend may
    // then hand over the whole render reduced so, by the rule of imaging::nearestSample, with
    // the raw picture (RawPixels::shrunk).
    int shrunkWidth = 0, shrunkHeight = 0;
};

// Where a render draws: 24 bits a pixel, bytes blue, green, red, rows `stride` bytes apart.
struct PixelTarget {
    PixelTarget() = default;
    PixelTarget(std::uint8_t* bits_, int width_, int height_, std::ptrdiff_t stride_, bool keepsPrevious_ = false)
        : bits(bits_), width(width_), height(height_), stride(stride_), keepsPrevious(keepsPrevious_)
    {
    }

    std::uint8_t* bits = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
    // The caller's promise that these pixels still hold what the last render of the same window
    // left in this same buffer; a backend may then write only what has changed since.
    bool keepsPrevious = false;
    WantedPixels wanted;  // what of it is needed now
};

// The last render as the window system handed it over: 32-bit pixels, bytes blue, green, red
// and one unused. Valid until the next render. The whole picture, or (with `shrunk`) only the
// wanted rectangle: `bits` is then its pixel (left, top), and the target holds nothing of this
// render until completeLast().
struct RawPixels {
    const std::uint8_t* bits = nullptr;  // nullptr: none
    int left = 0, top = 0;
    int width = 0, height = 0;
    std::ptrdiff_t stride = 0;
    // The same moment reduced to WantedPixels::shrunkWidth x shrunkHeight, 32-bit pixels too;
    // nullptr: none.
    const std::uint8_t* shrunk = nullptr;
    int shrunkWidth = 0, shrunkHeight = 0;
    std::ptrdiff_t shrunkStride = 0;
};

// The part of its target that a render wrote, in target pixels; `all`: possibly everything.
struct RenderChange {
    bool all = true;
    int x = 0, y = 0, width = 0, height = 0;  // when not `all`; empty: nothing changed
};

// Enumeration callback: return false to stop.
using EnumProc = bool (*)(WindowHandle window, void* user);

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // False when there is no connection to the window system ("error3").
    virtual bool connected() = 0;
    // False when windows cannot be rendered off-screen ("error4").
    virtual bool canRender() = 0;

    // Visits the top-level windows front first; stops when proc returns false.
    // Throws std::runtime_error when the windows cannot be listed.
    virtual void enumWindows(EnumProc proc, void* user) = 0;

    // Copy at most count - 1 bytes plus a terminating zero; return the bytes copied (0: none).
    // Titles and class names come as UTF-8: each backend converts what its system holds, so the
    // caller encodes a title part the same way whatever the platform.
    virtual int windowText(WindowHandle window, char* buffer, int count) = 0;
    virtual int className(WindowHandle window, char* buffer, int count) = 0;

    // The window is, for the moment, not on the screen as itself: minimised, shaded or withdrawn
    // by its window manager, or its frame shrunk far below its own size (a minimise animation). Its
    // picture and rectangle then say nothing about the window. Throws when the window is gone.
    virtual bool passing(WindowHandle window)
    {
        (void)window;
        return false;
    }

    // The outer rectangle, frame included. Throws when the window is gone.
    virtual WindowRect windowRect(WindowHandle window) = 0;

    // Render the whole window (frame included) at (0, 0) into target, which already has the
    // size of windowRect. Throws when the window cannot be rendered (for example it is gone).
    virtual void render(WindowHandle window, const PixelTarget& target) = 0;

    // A search has chosen this window: get it ready for repeated captures.
    virtual void prepare(WindowHandle window) { (void)window; }

    // No listed window matched titlePart: a system where the user picks the window in a dialog
    // of its own (a screen-cast portal) asks now. titlePart cannot filter that dialog; it only
    // keys what is remembered of an earlier pick. 0: nothing picked (or no such dialog).
    // Throws when the dialog cannot be asked.
    virtual WindowHandle chooseWindow(std::string_view titlePart)
    {
        (void)titlePart;
        return 0;
    }
    // Where chooseWindow waits for the dialog, so that the caller's events go on meanwhile and
    // the caller can give the dialog up; nullptr: it blocks.
    virtual void setEventWait(EventWait* wait) { (void)wait; }
    // Why the last chooseWindow gave 0 after asking (the dialog was closed, or given up) or
    // could not ask (a portal that casts nothing); for a window it gave, what the user should
    // know of it (its pictures cannot come, or they are of the whole screen). Empty otherwise.
    virtual std::string choiceNote() const { return {}; }
    // Why the last capture failed where the user has to act (a stream that stalled for good);
    // empty otherwise.
    virtual std::string failureNote() const { return {}; }
    // The chosen "window" is a whole screen (a portal that casts screens only).
    virtual bool wholeScreen(WindowHandle window) const
    {
        (void)window;
        return false;
    }

    // What the last successful render changed. Backends that always draw everything keep this
    // default.
    virtual RenderChange lastChange() const { return {}; }
    // Draws whatever the last render left out into its target (see WantedPixels);
    // a backend that draws everything at once has nothing to do. Never throws: what cannot be
    // drawn turns black, and the next render into that target draws everything.
    virtual void completeLast() {}
    // The last render's own pixels, where the backend keeps them apart from the target (see
    // WantedPixels::rawRows); none by default.
    virtual RawPixels lastRaw() const { return {}; }
};

// The platform's window system (the only place that chooses a backend).
std::unique_ptr<WindowSystem> createWindowSystem();

}  // namespace capture

#pragma once
// A real X window for tests: a top-level window with a known title and a four-colour pattern,
// painted by its own client connection the way an application paints (on Expose, from a
// thread of its own), so off-screen capture sees what a real program would show.
//
//   xwindow::TestWindow w("lumatrak probe 1", 100, 80, 200, 120);   // mapped and painted
//   ... find it by "probe", capture it, compare against xwindow::patternAt(...)
//   w.cover();          // a grey window of the same rectangle on top of it
//   w.resize(300, 90);  // returns once repainted at the new size
//   w.destroy();        // gone from the server; id() keeps the old number
//
// The pattern splits the window at (width / 2, height / 2): kTopLeft, kTopRight, kBottomLeft,
// kBottomRight. No window manager is assumed; the window is placed where it is asked to be.
// Qt-free; every call is made on the thread that owns the object. Failures throw
// std::runtime_error (no X server, a window that never painted within 5 s).
#include <cstdint>
#include <memory>
#include <string>

#include "QuadrantPattern.h"

namespace xwindow {

using quadrants::Rgb;
using quadrants::kTopLeft;
using quadrants::kTopRight;
using quadrants::kBottomLeft;
using quadrants::kBottomRight;
using quadrants::kCover;
using quadrants::patternAt;

// True when `display` (nullptr: $DISPLAY) names an X server that accepts a connection.
bool displayAvailable(const char* display = nullptr);

class TestWindow {
public:
    // Creates the window at (x, y) with size width x height on `display` (nullptr: $DISPLAY),
    // titled `title` (bytes, set as _NET_WM_NAME in UTF-8 and as WM_NAME), class
    // "lumatrak-test" / "LumatrakTest"; maps it and returns once it has painted its pattern.
    // argb: a depth-32 window whose pattern pixels carry a partial alpha (throws when the
    // server has no 32-bit TrueColor visual).
    TestWindow(const std::string& title, int x, int y, int width, int height,
               const char* display = nullptr, bool argb = false);
    ~TestWindow();  // destroys whatever is left
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    // The X window id; keeps its value after destroy() so a gone window can be asked for.
    std::uint32_t id() const;
    int width() const;
    int height() const;

    // Title properties: both, or WM_NAME only (removes _NET_WM_NAME).
    void setTitle(const std::string& title, bool netWmName = true);
    // WM_NAME only, of property type `type` ("STRING", "COMPOUND_TEXT", "UTF8_STRING"), the
    // bytes as they are.
    void setWmName(const std::string& bytes, const char* type);
    // Resizes and returns once the pattern has been repainted at the new size.
    void resize(int width, int height);
    // Maps a grey window with the same rectangle above this one / removes it again.
    void cover();
    void uncover();
    // Unmaps the window (as when a program hides it) / maps it again, then waits for its repaint.
    void hide();
    void show();
    // Destroys the window (and its cover); returns once the server has done it.
    void destroy();
    bool destroyed() const;

    // How long the window takes before it repaints after an Expose, like a slow program
    // (default 0). Repaints asked for by resize() are not delayed.
    void setExposeDelay(int milliseconds);

    // Pictures painted so far (grows on every Expose and on resize()).
    int paintCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace xwindow

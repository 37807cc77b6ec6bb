#pragma once
// Real Win32 windows of the test process, for the capture tests under Wine or Windows.
//
//   win32test::TestWindow w(L"lumatrak probe 1", 100, 80, 200, 120);   // shown, in front
//   ... find it by "probe", capture it, compare against win32test::patternAt(...)
//   w.cover();          // a grey window of the same rectangle in front of it
//   w.resize(300, 90);
//   w.destroy();        // gone; hwnd() keeps the old handle
//
// A pattern window paints four quadrants split at (client width / 2, client height / 2) in
// WM_PAINT and in WM_PRINTCLIENT, as a program that supports printing does. A paint-only window
// paints kPaintOnly in WM_PAINT alone and has no background brush. Windows of another process
// are not used: Wine renders them black.
#include <windows.h>

#include <cstdint>
#include <string>

#include "QuadrantPattern.h"

namespace win32test {

using quadrants::Rgb;
using quadrants::kTopLeft;
using quadrants::kTopRight;
using quadrants::kBottomLeft;
using quadrants::kBottomRight;
using quadrants::kCover;
using quadrants::patternAt;

inline constexpr Rgb kPaintOnly{255, 0, 255};    // what a paint-only window paints

// Dispatches every message waiting for this thread.
void pumpMessages();

enum class Kind { Pattern, PaintOnly };

class TestWindow {
public:
    // A top-level window at (x, y), width x height outside, titled `title`, shown and in front.
    // style WS_POPUP: no frame, the client area is the whole window.
    TestWindow(const std::wstring& title, int x, int y, int width, int height, Kind kind = Kind::Pattern,
               DWORD style = WS_POPUP);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND hwnd() const { return hwnd_; }
    std::uint64_t handle() const { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hwnd_)); }

    void resize(int width, int height);
    void toFront();
    // A grey window with the same rectangle in front of this one.
    void cover();
    void minimise();
    void restore();
    void destroy();

    // Where the client area starts inside the window rectangle (the frame's left and top).
    POINT clientOffset() const;
    SIZE clientSize() const;

private:
    HWND hwnd_ = nullptr;
    HWND cover_ = nullptr;
    bool destroyed_ = false;
};

}  // namespace win32test

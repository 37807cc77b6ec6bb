#pragma once
// A scripted window system for tests: windows with titles, classes, rectangles and pixels, and
// switches that make each platform call fail the way a real one can.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture/WindowSystem.h"

namespace fake {

struct Bgr {
    std::uint8_t b = 0, g = 0, r = 0;
};

struct FakeWindow {
    capture::WindowHandle handle = 0;
    std::string title;      // bytes, as the window system holds them
    std::string className;  // bytes
    capture::WindowRect rect{0, 0, 100, 50};
    // Colour of pixel (x, y); rendering asks for every pixel of the rectangle.
    std::function<Bgr(int x, int y)> pixel = [](int, int) { return Bgr{0, 0, 255}; };
};

class FakeWindowSystem final : public capture::WindowSystem {
public:
    FakeWindowSystem() = default;
    explicit FakeWindowSystem(std::vector<FakeWindow> list) : windows(std::move(list)) {}

    std::vector<FakeWindow> windows;  // in enumeration order, front first

    // Failure switches.
    bool isConnected = true;    // false: connected() fails ("error3")
    bool canRenderAtAll = true; // false: canRender() fails ("error4")
    bool enumThrows = false;    // enumWindows throws
    bool rectThrows = false;    // windowRect throws (as for a window that is gone)
    bool renderThrows = false;  // render throws
    // The window the user picks in the chooser when no title matched (0: cancelled).
    capture::WindowHandle chooserPick = 0;
    bool chooserThrows = false;  // the chooser cannot be asked
    // What each render reports as changed (default: possibly everything).
    capture::RenderChange change;
    // Draw only what the caller wants at once (PixelTarget::wanted) and leave the rest in
    // kNotDrawn until completeLast(), which draws it as it was at the render; false: draw
    // everything at once.
    bool honoursWanted = false;
    static constexpr Bgr kNotDrawn{255, 0, 255};

    // What happened.
    int enumCalls = 0;
    int renderCalls = 0;
    int completeCalls = 0;  // completeLast() calls that had something left to draw
    std::vector<capture::WindowHandle> prepared;
    std::vector<std::string> chooserAsked;  // the title parts the chooser was opened for
    // Called at the start of every enumeration (to look at the caller's state meanwhile).
    std::function<void()> onEnumerate;

    FakeWindow* find(capture::WindowHandle handle)
    {
        for (FakeWindow& w : windows)
            if (w.handle == handle)
                return &w;
        return nullptr;
    }

    bool connected() override { return isConnected; }
    bool canRender() override { return canRenderAtAll; }

    void enumWindows(capture::EnumProc proc, void* user) override
    {
        ++enumCalls;
        if (onEnumerate)
            onEnumerate();
        if (enumThrows)
            throw std::runtime_error("fake: enumeration failed");
        // A copy: the callback may change the script.
        std::vector<capture::WindowHandle> handles;
        for (const FakeWindow& w : windows)
            handles.push_back(w.handle);
        for (capture::WindowHandle h : handles)
            if (!proc(h, user))
                return;
    }

    int windowText(capture::WindowHandle window, char* buffer, int count) override
    {
        const FakeWindow* w = find(window);
        return copy(w ? w->title : std::string(), buffer, count);
    }

    int className(capture::WindowHandle window, char* buffer, int count) override
    {
        const FakeWindow* w = find(window);
        return copy(w ? w->className : std::string(), buffer, count);
    }

    capture::WindowRect windowRect(capture::WindowHandle window) override
    {
        const FakeWindow* w = find(window);
        if (rectThrows || !w)
            throw std::runtime_error("fake: no such window");
        return w->rect;
    }

    void render(capture::WindowHandle window, const capture::PixelTarget& target) override
    {
        ++renderCalls;
        const FakeWindow* w = find(window);
        if (renderThrows || !w)
            throw std::runtime_error("fake: cannot render");
        left_ = {};
        moment_.resize(std::size_t(target.width) * std::size_t(std::max(target.height, 0)));
        for (int y = 0; y < target.height; ++y)
            for (int x = 0; x < target.width; ++x)
                moment_[std::size_t(y) * std::size_t(target.width) + std::size_t(x)] = w->pixel(x, y);
        const capture::WantedPixels& wanted = target.wanted;
        const bool some = honoursWanted && wanted.rows;
        draw(target, [&](int x, int y) {
            return !some || wanted.rows[y] != 0
                   || (x >= wanted.left && x < wanted.right && y >= wanted.top && y < wanted.bottom);
        });
        if (some)
            left_ = target;
    }

    void completeLast() override
    {
        if (!left_.bits)
            return;
        ++completeCalls;
        draw(left_, [](int, int) { return true; });
        left_ = {};
    }

    void prepare(capture::WindowHandle window) override { prepared.push_back(window); }

    capture::RenderChange lastChange() const override { return change; }

    capture::WindowHandle chooseWindow(std::string_view titlePart) override
    {
        chooserAsked.emplace_back(titlePart);
        if (chooserThrows)
            throw std::runtime_error("fake: no chooser");
        return chooserPick;
    }

private:
    // Each pixel of the target from the last render's moment, or kNotDrawn where `now` says no.
    template <typename Now>
    void draw(const capture::PixelTarget& target, Now now)
    {
        for (int y = 0; y < target.height; ++y) {
            std::uint8_t* row = target.bits + y * target.stride;
            for (int x = 0; x < target.width; ++x) {
                const Bgr c = now(x, y) ? moment_[std::size_t(y) * std::size_t(target.width) + std::size_t(x)] : kNotDrawn;
                row[3 * x] = c.b;
                row[3 * x + 1] = c.g;
                row[3 * x + 2] = c.r;
            }
        }
    }

    std::vector<Bgr> moment_;    // the window's pixels at the last render
    capture::PixelTarget left_;  // the last render's target while it lacks pixels

    // As the Win32 text calls: at most count - 1 bytes and a terminating zero.
    static int copy(const std::string& text, char* buffer, int count)
    {
        if (count <= 0)
            return 0;
        const int n = std::min(int(text.size()), count - 1);
        std::memcpy(buffer, text.data(), std::size_t(n));
        buffer[n] = '\0';
        return n;
    }
};

}  // namespace fake

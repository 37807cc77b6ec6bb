#pragma once
#include "capture/WindowSystem.h"

namespace capture {

// No window system at all: lists nothing and cannot render.
class NullWindowSystem final : public WindowSystem {
public:
    bool connected() override { return false; }
    bool canRender() override { return false; }
    void enumWindows(EnumProc, void*) override {}
    int windowText(WindowHandle, char* buffer, int count) override;
    int className(WindowHandle, char* buffer, int count) override;
    WindowRect windowRect(WindowHandle) override;
    void render(WindowHandle, const PixelTarget&) override;
};

}  // namespace capture

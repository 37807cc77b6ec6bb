#pragma once
// Copying a screen-cast frame (four bytes per pixel) into the 24-bit capture target.
#include <cstddef>
#include <cstdint>

#include "capture/WindowSystem.h"

namespace capture::wayland {

// The order of a frame pixel's four bytes in memory; the fourth is alpha or padding.
enum class FrameLayout { BGRx, RGBx };

struct FrameView {
    const std::uint8_t* bits = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;  // bytes from one row to the next
    FrameLayout layout = FrameLayout::BGRx;
};

// Copies the overlap of frame and target to the target's top left, dropping the fourth byte;
// target pixels outside the frame become black.
void copyFrame(const FrameView& frame, const PixelTarget& target);

}  // namespace capture::wayland

#pragma once
// Turning an X ZPixmap image into the 24-bit capture bitmap.
#include <cstddef>
#include <cstdint>

#include "capture/WindowSystem.h"

namespace capture::x11 {

struct ZPixmapLayout {
    int bitsPerPixel = 32;  // 16, 24 or 32
    std::ptrdiff_t stride = 0;
    std::uint32_t redMask = 0xff0000, greenMask = 0x00ff00, blueMask = 0x0000ff;  // alpha is dropped
    bool msbFirst = false;  // image byte order
};

// Copies the top-left width x height pixels of src into target (which may be larger: the rest
// is cleared to black, as when a window shrank between the size query and the picture).
// Throws std::runtime_error for a pixel size it does not know.
void convertZPixmap(const std::uint8_t* src, int width, int height, const ZPixmapLayout& layout,
                    const PixelTarget& target);

}  // namespace capture::x11

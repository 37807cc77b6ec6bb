/*
 * Converts a four-byte-per-pixel frame to three bytes row by row, writing every pixel of the
 * target: first the overlap, then black.
 */
#include "capture/wayland/FrameCopy.h"

#include <algorithm>
#include <cstring>

namespace capture::wayland {

void copyFrame(const FrameView& frame, const PixelTarget& target)
{
    const int width = std::clamp(frame.width, 0, target.width);
    const int height = std::clamp(frame.height, 0, target.height);
    // Byte offsets of blue and red inside a frame pixel.
    const int blue = frame.layout == FrameLayout::BGRx ? 0 : 2;
    // The two offsets mirror each other around green: blue 0 gives red 2, blue 2 gives red 0.
    const int red = 2 - blue;
    for (int y = 0; y < target.height; ++y) {
        std::uint8_t* out = target.bits + y * target.stride;
        int x = 0;
        if (y < height) {
            const std::uint8_t* in = frame.bits + y * frame.stride;
            for (; x < width; ++x, in += 4, out += 3) {
                out[0] = in[blue];
                out[1] = in[1];
                out[2] = in[red];
            }
        }
        // Below the frame x is still 0, so the whole row is cleared.
        std::memset(out, 0, std::size_t(target.width - x) * 3);
    }
}

}  // namespace capture::wayland

/*
 * Converts a raw frame into a QImage, pixel by pixel, putting rows in display order for either
 * orientation.
 */
#include "FrameDecoder.h"

namespace board {

// The low bits are filled from the channel's own top bits: red 31 becomes 248 | 7 = 255, red 16
// becomes 128 | 4 = 132, and 0 stays 0.
Rgb888 expandRgb565(std::uint16_t value)
{
    const unsigned r5 = (value >> 11) & 0x1F;
    const unsigned g6 = (value >> 5) & 0x3F;
    const unsigned b5 = value & 0x1F;
    return {static_cast<std::uint8_t>((r5 << 3) | (r5 >> 2)),
            static_cast<std::uint8_t>((g6 << 2) | (g6 >> 4)),
            static_cast<std::uint8_t>((b5 << 3) | (b5 >> 2))};
}

bool decodeFrame(std::span<const std::uint8_t> frame, const FrameGeometry& geometry, QImage& image)
{
    if (geometry.width < 1 || geometry.height < 1
        || frame.size() != static_cast<std::size_t>(geometry.frameBytes()))
        return false;
    // A matching image is reused, which saves an allocation per frame; each of its pixels is
    // overwritten below.
    if (image.width() != geometry.width || image.height() != geometry.height
        || image.format() != QImage::Format_RGB888)
        image = QImage(geometry.width, geometry.height, QImage::Format_RGB888);
    const std::size_t rowBytes = static_cast<std::size_t>(geometry.width) * 2;
    for (int received = 0; received < geometry.height; ++received) {
        // In a landscape frame 240 rows high, the first received row goes to row 239 and the last
        // to row 0.
        const int row = geometry.orientation == Orientation::Portrait
                            ? received
                            : geometry.height - 1 - received;
        const std::uint8_t* in = frame.data() + rowBytes * static_cast<std::size_t>(received);
        // Asked for row by row because QImage pads its lines to 4 bytes, so rows need not be
        // adjacent.
        std::uint8_t* out = image.scanLine(row);
        for (int x = 0; x < geometry.width; ++x) {
            const auto px = expandRgb565(static_cast<std::uint16_t>((in[2 * x] << 8) | in[2 * x + 1]));
            out[3 * x] = px.r;
            out[3 * x + 1] = px.g;
            out[3 * x + 2] = px.b;
        }
    }
    return true;
}

}  // namespace board

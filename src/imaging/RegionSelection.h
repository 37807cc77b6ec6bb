#pragma once
// Region selection on the capture preview, free of widgets: the pointer position in preview
// pixels becomes capture pixels, and a chosen corner rule turns that position into the
// region's field values.
#include <cstdint>
#include <optional>

namespace imaging {

// The preview box's side in pixels.
inline constexpr double kPreviewSide = 320.0;

// Width and height in preview pixels that a capture of w x h takes when its longer side spans
// the box. Nothing for a capture size of 0 or below, where the mapping has no sound result.
struct PreviewScale {
    double x = 0.0;
    double y = 0.0;
};
std::optional<PreviewScale> previewScale(std::int32_t w, std::int32_t h);

// Rounds to the nearest integer, halves to the even neighbour, saturating to 32 bits.
std::int32_t roundHalfEven(double v);

// The capture pixel under preview position (x, y): the position is first bounded to
// 0..w and 0..h (the capture size, not the box), then scaled by the capture's longer side / 320.
struct CapturePoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};
CapturePoint previewToCapture(int x, int y, std::int32_t w, std::int32_t h, PreviewScale scale);

// The zoom factor for CBZoom's selected index: x1, x2, x4, x6, x8, x10; 1 for any other index.
int zoomFactor(int index);

enum class CornerChoice {
    Start,        // the point sets the start corner
    End,          // the point sets the end corner
    StartWindow,  // start corner, end one LCD window (times zoom) further, within the capture
    EndWindow,    // end corner, start one LCD window (times zoom) back, not below 0
};

struct CornerInput {
    CornerChoice choice = CornerChoice::Start;
    std::int32_t x = 0;  // the point, in capture pixels
    std::int32_t y = 0;
    std::int32_t captureW = 0;  // used by the window choices only
    std::int32_t captureH = 0;
    std::int32_t lcdW = 0;
    std::int32_t lcdH = 0;
    int zoom = 1;
};

// The region fields to write (unset ones stay as they are) and which pairs light up.
struct CornerResult {
    std::optional<std::int32_t> xs, ys, xe, ye;
    bool startLit = false;
    bool endLit = false;
};
CornerResult applyCorner(const CornerInput& in);

}  // namespace imaging

/*
 * Turns a pointer position on the preview into capture pixels, then into region fields.
 * previewScale gives the factors that previewToCapture divides by, so both need the same capture
 * size. The resulting point and the zoom factor feed applyCorner, which keeps no state and leaves
 * the fields it does not choose unset.
 */
#include "imaging/RegionSelection.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <limits>

namespace imaging {

namespace {

std::int32_t saturate(std::int64_t v)
{
    return std::int32_t(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                 std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::optional<PreviewScale> previewScale(std::int32_t w, std::int32_t h)
{
    if (w <= 0 || h <= 0)
        return std::nullopt;
    const double dw = w, dh = h;
    // 1920 x 1080 gives 320 x 180; a square capture takes the other branch and fills the box.
    if (h < w)
        return PreviewScale{kPreviewSide, dh / (dw / kPreviewSide)};
    return PreviewScale{dw / (dh / kPreviewSide), kPreviewSide};
}

std::int32_t roundHalfEven(double v)
{
    // NaN passes through clamp unchanged, and converting it to an integer is undefined.
    if (std::isnan(v))
        return 0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    // std::nearbyint rounds halves to even in the default rounding mode.
    return std::int32_t(std::clamp(std::nearbyint(v), lo, hi));
}

CapturePoint previewToCapture(int x, int y, std::int32_t w, std::int32_t h, PreviewScale scale)
{
    const std::int32_t bx = std::min(std::max(x, 0), w);
    const std::int32_t by = std::min(std::max(y, 0), h);
    // Preview x 100 at scale 320 for a width of 1920 gives 600.
    const double mx = (double(bx) / scale.x) * double(w);
    const double my = (double(by) / scale.y) * double(h);
    return {roundHalfEven(mx), roundHalfEven(my)};
}

int zoomFactor(int index)
{
    static constexpr int factors[] = {1, 2, 4, 6, 8, 10};
    if (index < 0 || index >= int(std::size(factors)))
        return 1;
    return factors[index];
}

CornerResult applyCorner(const CornerInput& in)
{
    CornerResult r;
    // Widened before multiplying, so neither the product nor the sums below overflow 32 bits.
    const std::int64_t spanW = std::int64_t(in.lcdW) * in.zoom;
    const std::int64_t spanH = std::int64_t(in.lcdH) * in.zoom;
    switch (in.choice) {
    case CornerChoice::Start:
        r.xs = in.x;
        r.ys = in.y;
        r.startLit = true;
        break;
    case CornerChoice::End:
        r.xe = in.x;
        r.ye = in.y;
        r.endLit = true;
        break;
    case CornerChoice::StartWindow:
        r.xs = in.x;
        r.ys = in.y;
        // With x 1800, LCD width 240, zoom 2 and capture width 1920, the end 2280 is cut to 1920;
        // the start stays put, so the window shrinks.
        r.xe = saturate(std::min<std::int64_t>(in.x + spanW, in.captureW));
        r.ye = saturate(std::min<std::int64_t>(in.y + spanH, in.captureH));
        r.startLit = r.endLit = true;
        break;
    case CornerChoice::EndWindow:
        r.xe = in.x;
        r.ye = in.y;
        // Mirrors the case above: x 300 less 480 would be -180, so the start becomes 0.
        r.xs = saturate(std::max<std::int64_t>(in.x - spanW, 0));
        r.ys = saturate(std::max<std::int64_t>(in.y - spanH, 0));
        r.startLit = r.endLit = true;
        break;
    }
    return r;
}

}  // namespace imaging

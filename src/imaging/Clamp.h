#pragma once
// Pulling a region corner or an LCD side into its bounds, and the checks a size passes before it
// is scaled to.

namespace imaging {

// ClampRegion's bound for each LCD side.
inline constexpr int kMaxLcdSide = 320;

// Negative values become 0, then values above hi become hi. The upper bound wins, so a
// negative hi (a failed capture's size) gives hi itself.
constexpr int clampTo(int v, int hi)
{
    if (v < 0)
        v = 0;
    if (v > hi)
        v = hi;
    return v;
}

// The region's end corner pulled back to the capture size (w, h); no lower bound.
struct RegionEnd {
    int xe = 0, ye = 0;
    bool xeChanged = false, yeChanged = false;  // only a changed field is written
};

constexpr RegionEnd clampRegionEnd(int w, int h, int xe, int ye)
{
    return {xe > w ? w : xe, ye > h ? h : ye, xe > w, ye > h};
}

enum class LcdSizeCheck {
    Ok,
    Negative,  // a side below 0 (typed, and not clamped on this path)
    TooLarge,  // a side the scaler cannot make
};

// Whether an LCD image of lw x lh can be scaled to, sides up to maxSide.
constexpr LcdSizeCheck checkLcdSize(int lw, int lh, int maxSide)
{
    if (lw < 0 || lh < 0)
        return LcdSizeCheck::Negative;
    if (lw > maxSide || lh > maxSide)
        return LcdSizeCheck::TooLarge;
    return LcdSizeCheck::Ok;
}

}  // namespace imaging

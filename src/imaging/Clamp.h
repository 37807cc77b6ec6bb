#pragma once
// Pulling a region corner or an LCD side into its bounds.

namespace imaging {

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

}  // namespace imaging

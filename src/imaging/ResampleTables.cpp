// The resampler's tables: which source pixels each destination pixel takes, with what weights,
// and the same weights laid out as the SIMD kernels read them.
#include <algorithm>
#include <limits>
#include <numeric>

#include "imaging/AreaResampler.h"

namespace imaging {

using resample_detail::AcrossGroup;
using resample_detail::Tap;

namespace {

std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

std::int64_t ceilDiv(std::int64_t a, std::int64_t b)
{
    return -floorDiv(-a, b);
}

}  // namespace

void AreaResampler::Axis::build(std::int64_t s, std::int64_t e, int n, int N)
{
    if (s == start && e == end && n == outCount && N == inCount)
        return;
    start = s;
    end = e;
    outCount = n;
    inCount = N;
    ++generation;

    taps.assign(std::size_t(n), Tap{});
    weights.clear();
    // At most one weight per destination pixel plus one per source pixel boundary crossed.
    const std::size_t bound = std::size_t(n) + std::size_t(std::max(N, 0)) + 2;
    if (weights.capacity() < bound)
        weights.reserve(bound);
    lo = std::numeric_limits<int>::max();
    hi = std::numeric_limits<int>::min();
    ratio = 0;
    mostTaps = 0;

    const std::int64_t d = e - s;
    span = std::uint64_t(d < 0 ? -d : d);
    // Every weight is a multiple of gcd(n, span): dividing them all by it keeps the sums small.
    const std::uint64_t unit = std::gcd(span, std::uint64_t(std::max(n, 1)));
    total = span / std::max<std::uint64_t>(unit, 1);
    whole = std::uint32_t(std::uint64_t(std::max(n, 0)) / std::max<std::uint64_t>(unit, 1));
    if (d == 0 || N <= 0 || n <= 0) {
        lo = hi = 0;
        return;
    }
    // In units of 1/n source pixel, destination pixel j covers [from, from + span) and source
    // pixel i covers [i * n, (i + 1) * n).
    const std::int64_t width = std::int64_t(span);
    for (int j = 0; j < n; ++j) {
        const std::int64_t from = d > 0 ? s * n + d * j : s * n + d * (j + 1);
        const std::int64_t to = from + width;
        const std::int64_t first = std::max<std::int64_t>(floorDiv(from, n), 0);
        const std::int64_t last = std::min<std::int64_t>(ceilDiv(to, n), N);  // exclusive
        Tap& tap = taps[std::size_t(j)];
        tap.offset = std::int32_t(weights.size());
        if (first < last) {
            tap.first = std::int32_t(first);
            tap.count = std::int32_t(last - first);
            for (std::int64_t i = first; i < last; ++i)
                weights.push_back(std::uint32_t((std::min(to, (i + 1) * n) - std::max(from, i * n)) / std::int64_t(unit)));
            lo = std::min(lo, tap.first);
            hi = std::max(hi, tap.first + tap.count);
            mostTaps = std::max(mostTaps, tap.count);
        }
    }
    if (lo > hi)
        lo = hi = 0;
    if (d > 0 && d % n == 0 && s >= 0 && e <= N)
        ratio = int(d / n);
}

bool AreaResampler::Axis::sameAsBefore(int j) const
{
    const Tap& a = taps[std::size_t(j)];
    const Tap& b = taps[std::size_t(j - 1)];
    return a.first == b.first && a.count == b.count
           && std::equal(weights.begin() + a.offset, weights.begin() + a.offset + a.count,
                         weights.begin() + b.offset);
}

void AreaResampler::buildAcrossPairs()
{
    if (pairsFor_ == columns_.generation)
        return;
    pairsFor_ = columns_.generation;
    const int n = columns_.outCount;
    pairStart_.resize(std::size_t(n) + 1);
    pairWeights_.clear();
    for (int j = 0; j < n; ++j) {
        pairStart_[std::size_t(j)] = std::int32_t(pairWeights_.size());
        const Tap& tap = columns_.taps[std::size_t(j)];
        const std::uint32_t* w = columns_.weights.data() + tap.offset;
        for (int k = 0; k < tap.count; k += 2) {
            resample_detail::TapPair pair;
            for (int lane = 0; lane < 8; lane += 2) {
                pair.lanes[lane] = std::int16_t(w[k]);
                pair.lanes[lane + 1] = std::int16_t(k + 1 < tap.count ? w[k + 1] : 0);
            }
            pairWeights_.push_back(pair);
        }
    }
    pairStart_[std::size_t(n)] = std::int32_t(pairWeights_.size());
}

void AreaResampler::buildAcrossGroups(int pixelBytes)
{
    if (groupsFor_ == columns_.generation && groupsPixelBytes_ == pixelBytes)
        return;
    groupsFor_ = columns_.generation;
    groupsPixelBytes_ = pixelBytes;
    const int count = columns_.outCount / 4;
    groups_.assign(std::size_t(count), AcrossGroup{});
    // Bytes of a source row from column lo on: a load must stay inside them.
    const std::int64_t available = std::int64_t(columns_.inCount - columns_.lo) * pixelBytes;
    for (int g = 0; g < count; ++g) {
        AcrossGroup& group = groups_[std::size_t(g)];
        const Tap& lead = columns_.taps[std::size_t(4 * g)];
        const int base = std::max(lead.first - columns_.lo, 0) * pixelBytes;
        bool fits = base + 16 <= available;
        for (int v = 0; v < 12 && fits; ++v) {
            const Tap& tap = columns_.taps[std::size_t(4 * g + v / 3)];
            const int p = std::max(tap.first - columns_.lo, 0) * pixelBytes + v % 3 - base;
            const int q = tap.count == 2 ? p + pixelBytes : p;
            const std::uint32_t w0 = tap.count > 0 ? columns_.weights[std::size_t(tap.offset)] : 0;
            const std::uint32_t w1 = tap.count == 2 ? columns_.weights[std::size_t(tap.offset) + 1] : 0;
            fits = p >= 0 && q < 16 && w0 < 0x8000 && w1 < 0x8000;
            std::uint8_t* mask = group.masks[v / 4] + 4 * (v % 4);
            mask[0] = std::uint8_t(p);
            mask[1] = 0x80;  // zero: the high byte of the 16-bit lane
            mask[2] = std::uint8_t(q);
            mask[3] = 0x80;
            group.weights[v / 4][2 * (v % 4)] = std::int16_t(w0);
            group.weights[v / 4][2 * (v % 4) + 1] = std::int16_t(w1);
        }
        group.base = fits ? base : -1;
    }
}

}  // namespace imaging

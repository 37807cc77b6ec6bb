#include "imaging/AreaResampler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace imaging {

namespace {

// Vertical pass, two forms. Few rows per pixel (the usual case): 16-bit weights and 16-bit
// sums holding the value times 256, each product the high half of a 16 x 16-bit multiply
// (one SSE2 instruction for eight lanes); each of at most 32 products loses under 1/256.
// Long reductions: 22-bit weights, exact 32-bit sums (255 << 22 still fits).
constexpr int kShortRowBits = 16;
constexpr int kShortRowFraction = 8;  // the 16-bit sums are value x 2^8
constexpr int kLongRowBits = 22;
constexpr int kMostShortRows = 32;
constexpr int kColumnBits = 24;  // horizontal weights, summed in 64 bits

std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

std::int64_t ceilDiv(std::int64_t a, std::int64_t b)
{
    return -floorDiv(-a, b);
}

// Long reductions: acc[i] (+)= sum over k of rows[k][i] * w[k], four rows at a time.
template <int K, bool Add>
void blendRows(std::uint32_t* __restrict acc, const std::uint8_t* const* rows, const std::uint32_t* w,
               std::size_t len)
{
    const std::uint8_t* __restrict r0 = rows[0];
    const std::uint8_t* __restrict r1 = rows[K > 1 ? 1 : 0];
    const std::uint8_t* __restrict r2 = rows[K > 2 ? 2 : 0];
    const std::uint8_t* __restrict r3 = rows[K > 3 ? 3 : 0];
    const std::uint32_t w0 = w[0], w1 = K > 1 ? w[1] : 0, w2 = K > 2 ? w[2] : 0, w3 = K > 3 ? w[3] : 0;
    for (std::size_t i = 0; i < len; ++i) {
        std::uint32_t v = Add ? acc[i] : 0;
        v += r0[i] * w0;
        if constexpr (K > 1)
            v += r1[i] * w1;
        if constexpr (K > 2)
            v += r2[i] * w2;
        if constexpr (K > 3)
            v += r3[i] * w3;
        acc[i] = v;
    }
}

template <bool Add>
void blendGroup(std::uint32_t* acc, const std::uint8_t* const* rows, const std::uint32_t* w, int k, std::size_t len)
{
    switch (k) {
    case 1: blendRows<1, Add>(acc, rows, w, len); break;
    case 2: blendRows<2, Add>(acc, rows, w, len); break;
    case 3: blendRows<3, Add>(acc, rows, w, len); break;
    default: blendRows<4, Add>(acc, rows, w, len); break;
    }
}

void blendAll(std::uint32_t* acc, const std::uint8_t* const* rows, const std::uint32_t* w, int count, std::size_t len)
{
    for (int k = 0; k < count; k += 4) {
        const int group = std::min(4, count - k);
        if (k == 0)
            blendGroup<false>(acc, rows + k, w + k, group, len);
        else
            blendGroup<true>(acc, rows + k, w + k, group, len);
    }
}

// Few rows: acc[i] (+)= high half of (rows[k][i] << 8) * w[k], one row at a time and out of
// line. Both factors 16-bit with the high half kept is what the vectoriser maps to pmulhuw,
// but only while it cannot see where the weight came from (inlined, it widens it to 32 bits).
template <bool Add>
[[gnu::noinline]] void blendShortRow(std::uint16_t* __restrict acc, const std::uint8_t* __restrict row,
                                     std::uint16_t w, std::size_t len)
{
    for (std::size_t i = 0; i < len; ++i) {
        const std::uint16_t scaled = std::uint16_t(row[i] << 8);
        const std::uint16_t product = std::uint16_t((std::uint32_t(scaled) * w) >> 16);
        if constexpr (Add)
            acc[i] = std::uint16_t(acc[i] + product);
        else
            acc[i] = product;
    }
}

void blendAll(std::uint16_t* acc, const std::uint8_t* const* rows, const std::uint32_t* w, int count, std::size_t len)
{
    for (int k = 0; k < count; ++k) {
        // A whole-row weight of 1 << 16 does not fit; 65535 / 65536 of it is close enough.
        const auto weight = std::uint16_t(std::min<std::uint32_t>(w[k], 0xFFFF));
        if (k == 0)
            blendShortRow<false>(acc, rows[k], weight, len);
        else
            blendShortRow<true>(acc, rows[k], weight, len);
    }
}

}  // namespace

void AreaResampler::Axis::build(std::int64_t s, std::int64_t e, int n, int N, int weightBits)
{
    if (s == start && e == end && n == outCount && N == inCount && weightBits == bits)
        return;
    start = s;
    end = e;
    outCount = n;
    inCount = N;
    bits = weightBits;

    taps.assign(std::size_t(n), Tap{});
    weights.clear();
    // At most one weight per destination pixel plus one per source pixel boundary crossed.
    const std::size_t bound = std::size_t(n) + std::size_t(std::max(N, 0)) + 2;
    if (weights.capacity() < bound)
        weights.reserve(bound);
    lo = std::numeric_limits<int>::max();
    hi = std::numeric_limits<int>::min();
    ratio = 0;

    const std::int64_t d = e - s;
    const std::int64_t span = d < 0 ? -d : d;
    if (d == 0 || N <= 0 || n <= 0) {
        lo = hi = 0;
        return;
    }
    // In units of 1/n source pixel, destination pixel j covers [from, from + span) and source
    // pixel i covers [i * n, (i + 1) * n). The weight of i is its covered length / span.
    const std::int64_t W = std::int64_t(1) << weightBits;
    auto cumulative = [&](std::int64_t covered) {  // rounded fixed-point share of `covered`
        return (2 * covered * W + span) / (2 * span);
    };
    for (int j = 0; j < n; ++j) {
        const std::int64_t from = d > 0 ? s * n + d * j : s * n + d * (j + 1);
        const std::int64_t to = from + span;
        const std::int64_t first = std::max<std::int64_t>(floorDiv(from, n), 0);
        const std::int64_t last = std::min<std::int64_t>(ceilDiv(to, n), N);  // exclusive
        Tap& tap = taps[std::size_t(j)];
        tap.offset = std::int32_t(weights.size());
        if (first >= last)
            continue;
        tap.first = std::int32_t(first);
        tap.count = std::int32_t(last - first);
        for (std::int64_t i = first; i < last; ++i) {
            const std::int64_t a = std::max(from, i * n) - from;
            const std::int64_t b = std::min(to, (i + 1) * n) - from;
            weights.push_back(std::uint32_t(cumulative(b) - cumulative(a)));
        }
        const std::uint32_t* w = weights.data() + tap.offset;
        tap.firstWeight = w[0];
        tap.lastWeight = w[tap.count - 1];
        if (tap.count >= 3) {
            tap.innerWeight = (2 * n * W + span) / (2 * span);  // a whole pixel's share
            for (int k = 1; k + 1 < tap.count; ++k)
                tap.firstWeight += std::int64_t(w[k]) - tap.innerWeight;
        }
        lo = std::min(lo, tap.first);
        hi = std::max(hi, tap.first + tap.count);
    }
    if (lo > hi)
        lo = hi = 0;
    if (d > 0 && d % n == 0 && s >= 0 && e <= N)
        ratio = int(d / n);
}

bool AreaResampler::resample(const ConstBgrView& source, const Region& region, const BgrView& destination)
{
    if (destination.width > MaxDestinationSide || destination.height > MaxDestinationSide)
        return false;
    if (destination.width <= 0 || destination.height <= 0)
        return true;
    const int N = source.data ? source.width : 0;
    const int M = source.data ? source.height : 0;
    columns_.build(region.xs, region.xe, destination.width, N, kColumnBits);
    // Rows meeting in one pixel: at most the rows per pixel, rounded up, plus one.
    const std::int64_t rowSpan = std::abs(std::int64_t(region.ye) - region.ys);
    const bool shortRows = rowSpan / destination.height + 2 <= kMostShortRows;
    rows_.build(region.ys, region.ye, destination.height, M, shortRows ? kShortRowBits : kLongRowBits);
    if (columns_.ratio > 0 && rows_.ratio > 0 && columns_.ratio * rows_.ratio <= 257)
        resampleIntegerRatio(source, destination);
    else
        resampleGeneral(source, destination);
    return true;
}

void AreaResampler::resampleGeneral(const ConstBgrView& source, const BgrView& destination)
{
    const int n = destination.width;
    const std::size_t rowBytes = std::size_t(n) * 3;
    const int spanLo = columns_.lo;
    const std::size_t len = std::size_t(columns_.hi - columns_.lo) * 3;
    const bool shortRows = rows_.bits == kShortRowBits;
    if (shortRows && shortSums_.size() < len)
        shortSums_.resize(len);
    if (!shortRows && sums_.size() < len)
        sums_.resize(len);
    const Tap* const columnTaps = columns_.taps.data();
    const int totalBits = (shortRows ? kShortRowFraction : kLongRowBits) + kColumnBits;
    const std::int64_t half = std::int64_t(1) << (totalBits - 1);
    auto toByte = [totalBits](std::int64_t v) {
        v >>= totalBits;  // arithmetic: a tiny negative sum stays below 0
        return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    };
    std::size_t mostRows = 0;
    for (const Tap& t : rows_.taps)
        mostRows = std::max(mostRows, std::size_t(t.count));
    if (rowPointers_.size() < mostRows)
        rowPointers_.resize(mostRows);
    const std::uint8_t** const rowList = rowPointers_.data();

    // Horizontal: first and last covered column weighted on their own, the whole columns
    // between them summed and weighted once.
    auto horizontal = [&](const auto* sums, std::uint8_t* __restrict out) {
        for (int j = 0; j < n; ++j) {
            const Tap& tap = columnTaps[j];
            if (tap.count == 0) {
                out[3 * j] = out[3 * j + 1] = out[3 * j + 2] = 0;
                continue;
            }
            const auto* __restrict v = sums + std::size_t(tap.first - spanLo) * 3;
            std::int64_t b = half + std::int64_t(v[0]) * tap.firstWeight;
            std::int64_t g = half + std::int64_t(v[1]) * tap.firstWeight;
            std::int64_t r = half + std::int64_t(v[2]) * tap.firstWeight;
            if (tap.count >= 2) {
                const auto* e = v + std::size_t(tap.count - 1) * 3;
                b += std::int64_t(e[0]) * tap.lastWeight;
                g += std::int64_t(e[1]) * tap.lastWeight;
                r += std::int64_t(e[2]) * tap.lastWeight;
            }
            if (tap.count >= 3) {
                std::uint64_t sb = 0, sg = 0, sr = 0;
                const auto* __restrict p = v + 3;
                for (int k = 1; k + 1 < tap.count; ++k, p += 3) {
                    sb += p[0];
                    sg += p[1];
                    sr += p[2];
                }
                b += std::int64_t(sb) * tap.innerWeight;
                g += std::int64_t(sg) * tap.innerWeight;
                r += std::int64_t(sr) * tap.innerWeight;
            }
            out[3 * j] = toByte(b);
            out[3 * j + 1] = toByte(g);
            out[3 * j + 2] = toByte(r);
        }
    };

    for (int y = 0; y < destination.height; ++y) {
        std::uint8_t* out = destination.row(y);
        const Tap& rowTap = rows_.taps[std::size_t(y)];
        if (rowTap.count == 0 || len == 0) {
            std::memset(out, 0, rowBytes);
            continue;
        }
        // Vertical: the covered source rows, four at a time, into one row of sums.
        for (int k = 0; k < rowTap.count; ++k)
            rowList[k] = source.row(rowTap.first + k) + std::size_t(spanLo) * 3;
        const std::uint32_t* w = rows_.weights.data() + rowTap.offset;
        if (shortRows) {
            blendAll(shortSums_.data(), rowList, w, rowTap.count, len);
            horizontal(shortSums_.data(), out);
        } else {
            blendAll(sums_.data(), rowList, w, rowTap.count, len);
            horizontal(sums_.data(), out);
        }
    }
}

namespace {

// One destination row from two source rows, halving both ways; n destination pixels.
void halveRow(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, int n, std::uint8_t* __restrict out)
{
    int j = 0;
#if defined(__SSE2__)
    // Byte k of the row pair averages with byte k + 3, the same channel of the next pixel,
    // so pixel j's result lands at byte 6j. Sixteen bytes a step, never leaving bytes: with
    // h = (a + b) div 2 and l = (a + b) mod 2 for the two vertical pairs,
    // (a + b + c + d + 2) div 4 is avg(h1, h2) rounded up, plus one when both l are 1 and
    // h1 + h2 is even. pavgb rounds up, so h = pavgb - l.
    const __m128i one = _mm_set1_epi8(1);
    auto average = [&](std::size_t k) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
        const __m128i a3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k + 3));
        const __m128i b3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k + 3));
        const __m128i l1 = _mm_and_si128(_mm_xor_si128(a0, b0), one);
        const __m128i l2 = _mm_and_si128(_mm_xor_si128(a3, b3), one);
        const __m128i h1 = _mm_sub_epi8(_mm_avg_epu8(a0, b0), l1);
        const __m128i h2 = _mm_sub_epi8(_mm_avg_epu8(a3, b3), l2);
        const __m128i carry = _mm_andnot_si128(_mm_xor_si128(h1, h2), _mm_and_si128(l1, l2));
        return _mm_add_epi8(_mm_avg_epu8(h1, h2), carry);
    };
    auto bytes = [](int from, int count) {  // mask of bytes from .. from + count - 1
        alignas(16) std::uint8_t m[16] = {};
        for (int i = from; i < from + count; ++i)
            m[i] = 0xFF;
        return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
    };
    const __m128i m0 = bytes(0, 3), m3 = bytes(3, 3), m6 = bytes(6, 3), m9 = bytes(9, 3), m12 = bytes(12, 3),
                  m15 = bytes(15, 1), n1 = bytes(1, 1), n2 = bytes(2, 3), n5 = bytes(5, 3);
    // Eight pixels a step: 48 averaged bytes in, their 24 wanted ones slid together. The
    // last loads reach byte 6j + 50, so a step needs a ninth pixel after it.
    for (; j + 9 <= n; j += 8) {
        const std::size_t k = 6 * std::size_t(j);
        const __m128i t0 = average(k), t1 = average(k + 16), t2 = average(k + 32);
        // Pixels at bytes 0, 6, 12 of t0; 2, 8, 14 (and 0 of t2) of t1; 4, 10 of t2.
        __m128i lo = _mm_or_si128(_mm_and_si128(t0, m0), _mm_and_si128(_mm_srli_si128(t0, 3), m3));
        lo = _mm_or_si128(lo, _mm_and_si128(_mm_srli_si128(t0, 6), m6));
        lo = _mm_or_si128(lo, _mm_and_si128(_mm_slli_si128(t1, 7), m9));
        lo = _mm_or_si128(lo, _mm_and_si128(_mm_slli_si128(t1, 4), m12));
        lo = _mm_or_si128(lo, _mm_and_si128(_mm_slli_si128(t1, 1), m15));
        __m128i hi = _mm_or_si128(_mm_srli_si128(t1, 15), _mm_and_si128(_mm_slli_si128(t2, 1), n1));
        hi = _mm_or_si128(hi, _mm_and_si128(_mm_srli_si128(t2, 2), n2));
        hi = _mm_or_si128(hi, _mm_and_si128(_mm_srli_si128(t2, 5), n5));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j), lo);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * j + 16), hi);
    }
#endif
    for (; j < n; ++j) {
        const std::size_t k = 6 * std::size_t(j);
        for (int c = 0; c < 3; ++c)
            out[3 * j + c] = std::uint8_t((a[k + c] + a[k + 3 + c] + b[k + c] + b[k + 3 + c] + 2) >> 2);
    }
}

}  // namespace

void AreaResampler::resampleIntegerRatio(const ConstBgrView& source, const BgrView& destination)
{
    // Whole blocks of rx x ry source pixels, all inside the picture: plain sums, one division.
    const int n = destination.width;
    const int rx = columns_.ratio, ry = rows_.ratio;
    const std::uint32_t area = std::uint32_t(rx * ry);
    const std::size_t len = std::size_t(n) * std::size_t(rx) * 3;
    const std::size_t x0 = std::size_t(columns_.start) * 3;
    if (rx == 2 && ry == 2) {
        for (int y = 0; y < destination.height; ++y) {
            const int sy = int(rows_.start) + 2 * y;
            halveRow(source.row(sy) + x0, source.row(sy + 1) + x0, n, destination.row(y));
        }
        return;
    }
    if (boxes_.size() < len)
        boxes_.resize(len);
    std::uint16_t* __restrict box = boxes_.data();
    // Rounded division by the block area: a shift for powers of two, else a 24-bit reciprocal.
    const bool pow2 = (area & (area - 1)) == 0;
    int shift = 0;
    while ((1u << shift) < area)
        ++shift;
    const std::uint32_t reciprocal = std::uint32_t(((1u << 24) + area / 2) / area);

    for (int y = 0; y < destination.height; ++y) {
        const int sy = int(rows_.start) + y * ry;
        {
            const std::uint8_t* __restrict r = source.row(sy) + x0;
            for (std::size_t i = 0; i < len; ++i)
                box[i] = r[i];
        }
        for (int k = 1; k < ry; ++k) {
            const std::uint8_t* __restrict r = source.row(sy + k) + x0;
            for (std::size_t i = 0; i < len; ++i)
                box[i] = std::uint16_t(box[i] + r[i]);
        }
        std::uint8_t* __restrict out = destination.row(y);
        for (int j = 0; j < n; ++j) {
            const std::uint16_t* __restrict v = box + std::size_t(j) * std::size_t(rx) * 3;
            std::uint32_t b = 0, g = 0, r = 0;
            for (int k = 0; k < rx; ++k, v += 3) {
                b += v[0];
                g += v[1];
                r += v[2];
            }
            if (pow2) {
                out[3 * j] = std::uint8_t((b + (area >> 1)) >> shift);
                out[3 * j + 1] = std::uint8_t((g + (area >> 1)) >> shift);
                out[3 * j + 2] = std::uint8_t((r + (area >> 1)) >> shift);
            } else {
                out[3 * j] = std::uint8_t((b * reciprocal + (1u << 23)) >> 24);
                out[3 * j + 1] = std::uint8_t((g * reciprocal + (1u << 23)) >> 24);
                out[3 * j + 2] = std::uint8_t((r * reciprocal + (1u << 23)) >> 24);
            }
        }
    }
}

}  // namespace imaging

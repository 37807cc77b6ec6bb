// The imaging library as a Windows program: the same bytes as its definition says, through the
// vector paths this compiler builds (LLP64: long is 32 bits here).
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "imaging/AreaResampler.h"
#include "imaging/Rgb565.h"

namespace {

struct Picture {
    int width, height;
    std::vector<std::uint8_t> bytes;
    Picture(int w, int h) : width(w), height(h), bytes(std::size_t(w) * std::size_t(h) * 3) {}
    imaging::BgrView view() { return {bytes.data(), width, height, std::ptrdiff_t(width) * 3}; }
    std::uint8_t at(int x, int y, int c) const { return bytes[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3 + std::size_t(c)]; }
};

Picture noise(int w, int h, unsigned seed)
{
    Picture p(w, h);
    std::mt19937 random(seed);
    for (std::uint8_t& b : p.bytes)
        b = std::uint8_t(random());
    return p;
}

// Overlap of source pixel i with destination pixel u, in units where a source pixel is
// `out` long and a destination pixel `in` long.
std::int64_t overlap(int i, int u, int in, int out)
{
    const std::int64_t lo = std::max<std::int64_t>(std::int64_t(i) * out, std::int64_t(u) * in);
    const std::int64_t hi = std::min<std::int64_t>(std::int64_t(i + 1) * out, std::int64_t(u + 1) * in);
    return std::max<std::int64_t>(0, hi - lo);
}

// The exact area mean of the whole source under destination pixel (u, v), rounded half up.
int exactMean(const Picture& s, int u, int v, int c, int outW, int outH)
{
    std::int64_t sum = 0;
    for (int y = 0; y < s.height; ++y) {
        const std::int64_t wy = overlap(y, v, s.height, outH);
        if (wy == 0)
            continue;
        for (int x = 0; x < s.width; ++x)
            sum += wy * overlap(x, u, s.width, outW) * s.at(x, y, c);
    }
    const std::int64_t area = std::int64_t(s.width) * s.height;
    return int((2 * sum + area) / (2 * area));
}

}  // namespace

TEST_CASE("scaling gives the exact area mean, rounded half up")
{
    struct Case {
        int sw, sh, dw, dh;
    };
    for (const Case c : {Case{64, 48, 32, 24}, Case{90, 70, 24, 32}, Case{50, 30, 50, 30}, Case{20, 16, 70, 50}}) {
        CAPTURE(c.sw);
        CAPTURE(c.sh);
        CAPTURE(c.dw);
        CAPTURE(c.dh);
        Picture source = noise(c.sw, c.sh, unsigned(c.sw * 1000 + c.dw));
        Picture out(c.dw, c.dh);
        imaging::AreaResampler resampler;
        REQUIRE(resampler.resample(source.view(), imaging::Region{0, 0, c.sw, c.sh}, out.view()));
        int wrong = 0;
        for (int v = 0; v < c.dh; ++v)
            for (int u = 0; u < c.dw; ++u)
                for (int ch = 0; ch < 3; ++ch)
                    wrong += out.at(u, v, ch) != exactMean(source, u, v, ch, c.dw, c.dh);
        CHECK(wrong == 0);
    }
}

TEST_CASE("RGB565 frames: high byte first, rows in the asked order")
{
    // Wider than one 32-pixel block and not a multiple of it, so the block and the rest both run.
    Picture image = noise(45, 3, 7);
    std::vector<std::uint8_t> frame(45 * 3 * 2 + 16, 0xEE);
    for (const imaging::RowOrder order : {imaging::RowOrder::TopFirst, imaging::RowOrder::BottomFirst}) {
        const imaging::EncodeResult r = imaging::encodeRgb565(image.view(), 45, 3, order, frame.data(), frame.size());
        REQUIRE(r.status == imaging::EncodeStatus::Ok);
        CHECK(r.length == std::size_t(45 * 3 * 2));
        int wrong = 0;
        for (int row = 0; row < 3; ++row) {
            const int y = order == imaging::RowOrder::TopFirst ? row : 2 - row;
            for (int x = 0; x < 45; ++x) {
                const std::uint16_t px = imaging::rgb565(image.at(x, y, 0), image.at(x, y, 1), image.at(x, y, 2));
                const std::size_t at = (std::size_t(row) * 45 + std::size_t(x)) * 2;
                wrong += frame[at] != std::uint8_t(px >> 8) || frame[at + 1] != std::uint8_t(px & 0xFF);
            }
        }
        CHECK(wrong == 0);
        CHECK(frame[45 * 3 * 2] == 0xEE);  // nothing past the frame
    }
}

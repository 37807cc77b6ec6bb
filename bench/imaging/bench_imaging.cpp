// Scaling and RGB565 encoding: ours beside OpenCV's, one thread each, on the same input.
// Counters: allocs_per_picture is the number of heap allocations per call after warm-up.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>
#include <iterator>
#include <new>

#include "imaging/AreaResampler.h"
#include "imaging/Rgb565.h"

// Every heap allocation of the program passes through here.
static std::size_t allocationCount = 0;

void* operator new(std::size_t size)
{
    ++allocationCount;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

constexpr int kCaptureW = 1920, kCaptureH = 1080;
constexpr int kLcdW = 240, kLcdH = 320;

const cv::Mat& capture()
{
    static const cv::Mat image = [] {
        cv::Mat m(kCaptureH, kCaptureW, CV_8UC3);
        cv::RNG rng(20261222);
        rng.fill(m, cv::RNG::UNIFORM, 0, 256);
        return m;
    }();
    return image;
}

struct Case {
    cv::Rect rect;
    const char* label;
};
// The regions: the whole capture, a tall strip, a block of exactly twice the LCD size, a
// fractional reduction, and two that enlarge.
const Case kCases[] = {
    {cv::Rect(0, 0, 1920, 1080), "1920x1080 to 240x320"},
    {cv::Rect(555, 0, 810, 1080), "810x1080 to 240x320"},
    {cv::Rect(720, 220, 480, 640), "480x640 to 240x320 (ratio 2)"},
    {cv::Rect(100, 50, 333, 517), "333x517 to 240x320"},
    {cv::Rect(400, 300, 100, 100), "100x100 to 240x320 (enlarging)"},
    {cv::Rect(31, 17, 7, 5), "7x5 to 240x320 (enlarging)"},
};

imaging::ConstBgrView viewOf(const cv::Mat& m)
{
    return {m.data, m.cols, m.rows, std::ptrdiff_t(m.step[0])};
}
imaging::BgrView viewOf(cv::Mat& m)
{
    return {m.data, m.cols, m.rows, std::ptrdiff_t(m.step[0])};
}

// How far the values of `lcd` lie from the exact area average of `rect` of the capture: the
// largest distance and the share of values more than half a step off (rounded to the wrong
// neighbour). Separable, in doubles: the weights of an axis are the covered lengths.
void reportRounding(benchmark::State& state, const cv::Mat& lcd, const cv::Rect& rect)
{
    auto weights = [](int from, int span, int n) {
        std::vector<std::vector<std::pair<int, double>>> w(static_cast<std::size_t>(n));
        for (int j = 0; j < n; ++j) {
            const double a = from + double(span) * j / n, b = from + double(span) * (j + 1) / n;
            for (int i = int(a); i < b; ++i)
                w[std::size_t(j)].push_back({i, (std::min(b, i + 1.0) - std::max(a, double(i))) / (b - a)});
        }
        return w;
    };
    const auto wx = weights(rect.x, rect.width, lcd.cols), wy = weights(rect.y, rect.height, lcd.rows);
    const cv::Mat& src = capture();
    double worst = 0;
    long long off = 0;
    for (int y = 0; y < lcd.rows; ++y)
        for (int x = 0; x < lcd.cols; ++x)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (const auto& [sy, fy] : wy[std::size_t(y)])
                    for (const auto& [sx, fx] : wx[std::size_t(x)])
                        sum += fy * fx * src.at<cv::Vec3b>(sy, sx)[c];
                const double error = std::abs(lcd.at<cv::Vec3b>(y, x)[c] - sum);
                worst = std::max(worst, error);
                off += error > 0.5 + 1e-9;
            }
    state.counters["max_error"] = worst;
    state.counters["share_off_by_over_half"] = double(off) / double(lcd.total() * 3);
}

void reportAllocations(benchmark::State& state, std::size_t before)
{
    state.counters["allocs_per_picture"] =
        benchmark::Counter(double(allocationCount - before) / double(state.iterations()));
}

void BM_Scale_Ours(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    const cv::Mat& src = capture();
    cv::Mat lcd(kLcdH, kLcdW, CV_8UC3);
    imaging::AreaResampler resampler;
    const imaging::Region region{c.rect.x, c.rect.y, c.rect.x + c.rect.width, c.rect.y + c.rect.height};
    resampler.resample(viewOf(src), region, viewOf(lcd));  // warm-up: tables and scratch rows
    const std::size_t before = allocationCount;
    for (auto _ : state) {
        resampler.resample(viewOf(src), region, viewOf(lcd));
        benchmark::DoNotOptimize(lcd.data);
        benchmark::ClobberMemory();
    }
    reportAllocations(state, before);
    reportRounding(state, lcd, c.rect);
    state.SetLabel(c.label);
}

void BM_Scale_OpenCV(benchmark::State& state)
{
    cv::setNumThreads(1);
    const Case& c = kCases[state.range(0)];
    const cv::Mat roi = capture()(c.rect);
    cv::Mat lcd(kLcdH, kLcdW, CV_8UC3);
    cv::resize(roi, lcd, cv::Size(kLcdW, kLcdH), 0, 0, cv::INTER_AREA);
    const std::size_t before = allocationCount;
    for (auto _ : state) {
        cv::resize(roi, lcd, cv::Size(kLcdW, kLcdH), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(lcd.data);
        benchmark::ClobberMemory();
    }
    reportAllocations(state, before);
    reportRounding(state, lcd, c.rect);
    state.SetLabel(c.label);
}

cv::Mat lcdPicture()
{
    cv::Mat lcd(kLcdH, kLcdW, CV_8UC3);
    cv::resize(capture(), lcd, cv::Size(kLcdW, kLcdH), 0, 0, cv::INTER_AREA);
    return lcd;
}

std::array<std::uint8_t, 153600> frame;

void BM_Encode_Ours(benchmark::State& state)
{
    const cv::Mat lcd = lcdPicture();
    const std::size_t before = allocationCount;
    for (auto _ : state) {
        auto result = imaging::encodeRgb565(viewOf(lcd), kLcdW, kLcdH, imaging::RowOrder::TopFirst,
                                            frame.data(), frame.size());
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    reportAllocations(state, before);
}

void BM_Encode_OpenCV(benchmark::State& state)
{
    cv::setNumThreads(1);
    const cv::Mat lcd = lcdPicture();
    cv::Mat packed(kLcdH, kLcdW, CV_8UC2);
    cv::cvtColor(lcd, packed, cv::COLOR_BGR2BGR565);
    const std::size_t before = allocationCount;
    for (auto _ : state) {
        cv::cvtColor(lcd, packed, cv::COLOR_BGR2BGR565);
        // OpenCV stores the 16-bit value low byte first; the frame wants it high byte first.
        const std::uint16_t* in = reinterpret_cast<const std::uint16_t*>(packed.data);
        for (std::size_t i = 0; i < frame.size() / 2; ++i) {
            const std::uint16_t swapped = std::uint16_t(in[i] << 8 | in[i] >> 8);
            std::memcpy(frame.data() + 2 * i, &swapped, 2);
        }
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    reportAllocations(state, before);
}

}  // namespace

BENCHMARK(BM_Scale_Ours)->DenseRange(0, std::size(kCases) - 1)->ArgName("region")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scale_OpenCV)->DenseRange(0, std::size(kCases) - 1)->ArgName("region")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_OpenCV)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

// Scaling and RGB565 encoding: ours beside OpenCV's, one thread each, on the same input.
// Counters: allocs_per_picture is the number of heap allocations per call after warm-up;
// ratio is our time over OpenCV's from the same run.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <utility>
#include <vector>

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

constexpr int kCaptureW = 2560, kCaptureH = 1440;
constexpr int kLcdW = 240, kLcdH = 320;

// A random picture, with `channels` bytes per pixel; the first three are the same for 3 and 4.
const cv::Mat& capture(int channels = 3)
{
    static const cv::Mat three = [] {
        cv::Mat m(kCaptureH, kCaptureW, CV_8UC3);
        cv::RNG rng(20261222);
        rng.fill(m, cv::RNG::UNIFORM, 0, 256);
        return m;
    }();
    static const cv::Mat four = [] {
        cv::Mat fourth(kCaptureH, kCaptureW, CV_8UC1), m;
        cv::RNG rng(7);
        rng.fill(fourth, cv::RNG::UNIFORM, 0, 256);
        const cv::Mat planes[] = {three, fourth};
        cv::merge(std::vector<cv::Mat>(std::begin(planes), std::end(planes)), m);
        return m;
    }();
    return channels == 4 ? four : three;
}

struct Case {
    cv::Rect rect;
    const char* label;
};
// The regions, all onto 240 x 320: whole windows, a tall strip, a block of exactly twice the
// LCD size, the same size, fractional reductions (one whose sides share no factor with the
// LCD's, so its sums need 32 bits), and two that enlarge.
const Case kCases[] = {
    {cv::Rect(0, 0, 1920, 1080), "1920x1080 to 240x320"},
    {cv::Rect(555, 0, 810, 1080), "810x1080 to 240x320"},
    {cv::Rect(720, 220, 480, 640), "480x640 to 240x320 (ratio 2)"},
    {cv::Rect(300, 200, 240, 320), "240x320 to 240x320 (copy)"},
    {cv::Rect(100, 60, 640, 480), "640x480 to 240x320"},
    {cv::Rect(100, 60, 480, 480), "480x480 to 240x320"},
    {cv::Rect(0, 0, 2560, 1440), "2560x1440 to 240x320"},
    {cv::Rect(3, 5, 1913, 1047), "1913x1047 to 240x320 (no common factors)"},
    {cv::Rect(100, 50, 333, 517), "333x517 to 240x320"},
    {cv::Rect(400, 300, 100, 100), "100x100 to 240x320 (enlarging)"},
    {cv::Rect(31, 17, 7, 5), "7x5 to 240x320 (enlarging)"},
};

imaging::ConstBgrView viewOf(const cv::Mat& m)
{
    return {m.data, m.cols, m.rows, std::ptrdiff_t(m.step[0]), int(m.elemSize())};
}
imaging::BgrView viewOf(cv::Mat& m)
{
    return {m.data, m.cols, m.rows, std::ptrdiff_t(m.step[0])};
}

// How far the values of `lcd` lie from the exact area average of `rect` of the capture: the
// largest distance and the share of values more than half a step off (rounded to the wrong
// neighbour). Separable, in doubles: the weights of an axis are the covered lengths.
void reportRounding(benchmark::State& state, const cv::Mat& lcd, const cv::Rect& rect, const char* who)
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
    const int channels = lcd.channels();
    double worst = 0;
    long long off = 0;
    for (int y = 0; y < lcd.rows; ++y)
        for (int x = 0; x < lcd.cols; ++x)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (const auto& [sy, fy] : wy[std::size_t(y)])
                    for (const auto& [sx, fx] : wx[std::size_t(x)])
                        sum += fy * fx * src.at<cv::Vec3b>(sy, sx)[c];
                const double error = std::abs(lcd.ptr<std::uint8_t>(y)[x * channels + c] - sum);
                worst = std::max(worst, error);
                off += error > 0.5 + 1e-9;
            }
    state.counters[std::string(who) + "_max_error"] = worst;
    state.counters[std::string(who) + "_share_off_by_over_half"] = double(off) / double(lcd.total() * 3);
}

double secondsOf(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Ours beside cv::resize INTER_AREA on the same region of the same picture, in the same
// iterations, one thread each: 3-byte pixels for both, or 4-byte ones (OpenCV then scales
// all four channels, ours reads three and writes a 3-byte picture). The iteration time is
// ours; `ratio` is ours over OpenCV's.
void BM_Scale(benchmark::State& state)
{
    cv::setNumThreads(1);
    const Case& c = kCases[state.range(0)];
    const int bytes = int(state.range(1));
    const cv::Mat roi = capture(bytes)(c.rect);
    cv::Mat lcd(kLcdH, kLcdW, CV_8UC3), theirs(kLcdH, kLcdW, bytes == 4 ? CV_8UC4 : CV_8UC3);
    imaging::AreaResampler resampler;
    const imaging::Region region{c.rect.x, c.rect.y, c.rect.x + c.rect.width, c.rect.y + c.rect.height};
    const imaging::ConstBgrView source = viewOf(capture(bytes));
    // Warm-up: our tables and scratch rows, OpenCV's first call.
    resampler.resample(source, region, viewOf(lcd));
    cv::resize(roi, theirs, cv::Size(kLcdW, kLcdH), 0, 0, cv::INTER_AREA);
    std::chrono::steady_clock::duration ours{}, opencv{};
    std::size_t ourAllocations = 0, theirAllocations = 0;
    for (auto _ : state) {
        std::size_t before = allocationCount;
        const auto t0 = std::chrono::steady_clock::now();
        resampler.resample(source, region, viewOf(lcd));
        benchmark::DoNotOptimize(lcd.data);
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        ourAllocations += allocationCount - before;
        before = allocationCount;
        cv::resize(roi, theirs, cv::Size(kLcdW, kLcdH), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(theirs.data);
        benchmark::ClobberMemory();
        const auto t2 = std::chrono::steady_clock::now();
        theirAllocations += allocationCount - before;
        ours += t1 - t0;
        opencv += t2 - t1;
        state.SetIterationTime(secondsOf(t1 - t0));
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = secondsOf(ours) * 1e3 / n;
    state.counters["opencv_ms"] = secondsOf(opencv) * 1e3 / n;
    state.counters["ratio"] = secondsOf(ours) / secondsOf(opencv);
    state.counters["allocs_per_picture_ours"] = double(ourAllocations) / n;
    state.counters["allocs_per_picture_opencv"] = double(theirAllocations) / n;
    reportRounding(state, lcd, c.rect, "ours");
    reportRounding(state, theirs, c.rect, "opencv");
    state.SetLabel(std::string(c.label) + (bytes == 4 ? ", 4-byte pixels" : ", 3-byte pixels"));
}

void reportAllocations(benchmark::State& state, std::size_t before)
{
    state.counters["allocs_per_picture"] =
        benchmark::Counter(double(allocationCount - before) / double(state.iterations()));
}

cv::Mat lcdPicture()
{
    cv::Mat lcd(kLcdH, kLcdW, CV_8UC3);
    cv::resize(capture()(cv::Rect(0, 0, 1920, 1080)), lcd, cv::Size(kLcdW, kLcdH), 0, 0, cv::INTER_AREA);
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

BENCHMARK(BM_Scale)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(kCases) - 1, 1), {3, 4}})
    ->ArgNames({"region", "bytes"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_OpenCV)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

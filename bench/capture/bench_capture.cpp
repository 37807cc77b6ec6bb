// One capture of a 1920 x 1080 window through the X11 backend, as every picture of automatic
// mode does it (rectangle, then render into the 24-bit bitmap), with MIT-SHM and without.
// Needs an X display: DISPLAY=:N bench_capture
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "XTestWindow.h"
#include "capture/x11/X11WindowSystem.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

xwindow::TestWindow* window()
{
    static std::unique_ptr<xwindow::TestWindow> w = [] {
        std::unique_ptr<xwindow::TestWindow> made;
        if (xwindow::displayAvailable())
            made = std::make_unique<xwindow::TestWindow>(
                "lumatrak capture bench " + std::to_string(::getpid()), 0, 0, kWidth, kHeight);
        return made;
    }();
    return w.get();
}

void captureWindow(benchmark::State& state, bool shm)
{
    xwindow::TestWindow* w = window();
    if (!w) {
        state.SkipWithError("no X display ($DISPLAY)");
        return;
    }
    capture::x11::X11WindowSystem system(capture::x11::X11Options{nullptr, shm, 300});
    if (system.usingShm() != shm) {
        state.SkipWithError("the server does not offer MIT-SHM");
        return;
    }
    system.prepare(w->id());
    const int stride = (3 * kWidth + 3) / 4 * 4;  // as a 24-bit bitmap lays out its rows
    std::vector<std::uint8_t> bitmap(std::size_t(stride) * kHeight);
    const capture::PixelTarget target{bitmap.data(), kWidth, kHeight, stride};

    // First picture outside the loop (it waits for the fresh redirect's paint); check it.
    system.render(w->id(), target);
    const std::uint8_t* centre = bitmap.data() + (kHeight / 4) * stride + 3 * (kWidth / 4);
    if (centre[2] != xwindow::kTopLeft.r || centre[1] != xwindow::kTopLeft.g || centre[0] != xwindow::kTopLeft.b) {
        state.SkipWithError("the captured picture is not the window's");
        return;
    }
    for (auto _ : state) {
        const capture::WindowRect r = system.windowRect(w->id());
        benchmark::DoNotOptimize(r);
        system.render(w->id(), target);
        benchmark::DoNotOptimize(bitmap.data());
        benchmark::ClobberMemory();
    }
    if (system.usingShm() != shm)
        state.SkipWithError("MIT-SHM was given up during the run");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * std::int64_t(kWidth) * kHeight * 3);
}

void BM_Capture1920x1080_Shm(benchmark::State& state) { captureWindow(state, true); }
void BM_Capture1920x1080_GetImage(benchmark::State& state) { captureWindow(state, false); }

}  // namespace

BENCHMARK(BM_Capture1920x1080_Shm)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Capture1920x1080_GetImage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();

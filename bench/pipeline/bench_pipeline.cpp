// Frames per second and CPU per frame of automatic mode's pipeline: capture of a real 1920 x 1080
// window on the X display, scaling, encoding, the previews (the real main window on the X server),
// and the write to a pseudo-terminal whose far side is drained by a separate process (so its
// reading is not counted); beside ffmpeg and the minimal program (bench/minimal) in the same run;
// and how soon the window answers keys and clicks while automatic mode is link-limited.
//
//   DISPLAY=:N [LUMATRAK_BENCH_XSERVER_PID=pid] bench_pipeline   (no window manager on the display)
//
// The parts: PipelineRig.h (the window, the main window, the drained port), this file (the
// pipeline's own figures), bench_versus.cpp (beside ffmpeg and the minimal program) and
// bench_window_latency.cpp (the window's answer times).
#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include "PipelineRig.h"
#include "XTestWindow.h"

using namespace pipelinebench;

namespace {

// One picture per iteration, as a tick runs it, with the previews painted.
void BM_PipelineCpuPerFrame(benchmark::State& state)
{
    Rig rig(0);
    rig.setRegion(0, 0, int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        rig.main->CaptureWindow(rig.main->state().TargetWindow);
        rig.main->StretchToLcd();
        rig.main->EncodePortrait();
        rig.main->SendFrame();
        QCoreApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PipelineCpuPerFrame)
    ->Args({1920, 1080})
    ->Args({480, 640})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The stages one by one, to see where a picture's time goes.
void BM_PipelineStage(benchmark::State& state)
{
    Rig rig(0);
    rig.setRegion(0, 0, 480, 640);
    main_form::TMain& m = *rig.main;
    const int stage = int(state.range(0));
    for (auto _ : state) {
        switch (stage) {
        case 0: m.CaptureWindow(m.state().TargetWindow); break;
        case 1: m.StretchToLcd(); break;
        case 2: m.EncodePortrait(); break;
        case 3: m.SendFrame(); break;
        default:
            // The previews repaint after a new picture.
            m.form().Source_Image->update();
            m.form().LCD_Image->update();
            QCoreApplication::processEvents();
            break;
        }
    }
    static const char* const names[] = {"capture", "stretch", "encode", "send", "repaint"};
    state.SetLabel(names[stage]);
}
BENCHMARK(BM_PipelineStage)->DenseRange(0, 4)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// Automatic mode at a 1 ms period against a reader that drains like USB full speed: the byte
// rate reached, as a share of the link's.
void BM_AutomaticModeAtUsbRate(benchmark::State& state)
{
    const long rate = 1000000;
    Rig rig(rate);
    rig.setRegion(0, 0, int(state.range(0)), int(state.range(1)));
    auto& ui = rig.main->form();
    ui.Cyclic_Time->setText("1");
    auto pump = [](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    for (auto _ : state) {
        ui.BtnSendCyclic->click();
        pump(500);  // the link is busy from here on
        const long long before = rig.port.drained->load();
        QElapsedTimer clock;
        clock.start();
        pump(3000);
        const long long bytes = rig.port.drained->load() - before;
        const double seconds = double(clock.nsecsElapsed()) * 1e-9;
        ui.BtnSendCyclic->click();
        state.SetIterationTime(seconds);
        state.counters["bytes_per_s"] = double(bytes) / seconds;
        state.counters["share_of_link"] = double(bytes) / seconds / double(rate);
    }
}
BENCHMARK(BM_AutomaticModeAtUsbRate)
    ->Args({480, 640})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv, "bench_pipeline");
}

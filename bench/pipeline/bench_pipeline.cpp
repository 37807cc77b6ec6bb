// Frames per second and CPU per frame of automatic mode's pipeline: capture of a real 1920 x 1080
// window on the X display, scaling, encoding, the previews, and the write to a pseudo-terminal
// whose far side is drained by a separate process (so its reading is not counted).
//
//   DISPLAY=:N bench_pipeline
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "XTestWindow.h"
#include "main_form/TMain.h"
#include "ui_MainForm.h"
#include "base/PrecTimer.h"

namespace {

// Reads the pty's master side and throws the bytes away, at most `rate` bytes per second
// (0: as fast as possible); counts them in `total`, which lives in shared memory.
pid_t startDrain(int master, long rate, std::atomic<long long>* counter)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    char buffer[4096];
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    long long total = 0;
    for (;;) {
        const ssize_t got = read(master, buffer, rate > 0 ? std::min<long>(sizeof buffer, rate / 100) : sizeof buffer);
        if (got <= 0)
            _exit(0);
        total += got;
        counter->store(total);
        if (rate > 0) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const double elapsed = double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) * 1e-9;
            const double due = double(total) / double(rate);
            if (due > elapsed)
                usleep(useconds_t((due - elapsed) * 1e6));
        }
    }
}

struct Rig {
    QTemporaryDir runtime;
    int master = -1, slave = -1;
    pid_t drain = -1;
    std::atomic<long long>* drained = nullptr;
    std::unique_ptr<xwindow::TestWindow> window;
    std::unique_ptr<main_form::TMain> main;

    explicit Rig(long rate)
    {
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        QDir(runtime.path()).mkpath("lumatrak/ports");
        chmod(QFile::encodeName(runtime.path() + "/lumatrak").constData(), 0700);
        chmod(QFile::encodeName(runtime.path() + "/lumatrak/ports").constData(), 0700);
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        symlink(name, QFile::encodeName(runtime.path() + "/lumatrak/ports/COM1").constData());
        void* shared = mmap(nullptr, sizeof(std::atomic<long long>), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        drained = new (shared) std::atomic<long long>(0);
        drain = startDrain(master, rate, drained);

        window = std::make_unique<xwindow::TestWindow>("lumatrak bench window", 0, 0, 1920, 1080);
        main = std::make_unique<main_form::TMain>();
        main->show();
        auto& ui = main->form();
        ui.HandlName->setText("lumatrak bench window");
        ui.BtnSearchHandl->click();
        if (ui.HandlNr->text() != "OK")
            throw std::runtime_error(("capture failed: " + ui.HandlNr->text()).toStdString());
        ui.BtnOpen->click();
        if (!ui.LED_Comport->isChecked())
            throw std::runtime_error("the port did not open");
        ui.RBAktiv->setChecked(true);
        ui.BtnSendOne->setEnabled(true);
        ui.BtnSendCyclic->setEnabled(true);
    }
    ~Rig()
    {
        main.reset();
        window.reset();
        if (drain > 0) {
            kill(drain, SIGTERM);
            waitpid(drain, nullptr, 0);
        }
        close(master);
        close(slave);
    }
    void setRegion(int xs, int ys, int xe, int ye)
    {
        auto& ui = main->form();
        ui.Stretch_xs->setText(QString::number(xs));
        ui.Stretch_ys->setText(QString::number(ys));
        ui.Stretch_xe->setText(QString::number(xe));
        ui.Stretch_ye->setText(QString::number(ye));
        main->StretchToLcd();
    }
};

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
        const long long before = rig.drained->load();
        QElapsedTimer clock;
        clock.start();
        pump(3000);
        const long long bytes = rig.drained->load() - before;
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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!xwindow::displayAvailable()) {
        fprintf(stderr, "bench_pipeline needs an X display ($DISPLAY)\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

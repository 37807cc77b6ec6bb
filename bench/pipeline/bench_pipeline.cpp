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
#include <QWindow>

#include <benchmark/benchmark.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "XTestWindow.h"
#include "main_form/TMain.h"
#include "ui_MainForm.h"
#include "base/PrecTimer.h"

namespace {

// Both sides run back to back unless LUMATRAK_BENCH_PACE_MS names a period: then our ticks,
// ffmpeg's frames and the painting come at that period, as at a period chosen in the program.
int paceMs()
{
    static const int ms = std::max(0, qEnvironmentVariableIntValue("LUMATRAK_BENCH_PACE_MS"));
    return ms;
}

// Reads the pty's master side and throws the bytes away, at most `rate` bytes per second
// (0: as fast as possible); counts them in `total`, which lives in shared memory.
pid_t startDrain(int master, long rate, std::atomic<long long>* counter)
{
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Gone with the benchmark, however it ends (one that aborts runs no destructor).
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(0);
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

// A pseudo-terminal in raw mode whose master side a separate process drains.
struct PtySink {
    int master = -1, slave = -1;
    char name[256] = {};
    pid_t drain = -1;
    std::atomic<long long>* drained = nullptr;  // bytes read, in shared memory

    explicit PtySink(long rate = 0)
    {
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        void* shared = mmap(nullptr, sizeof(std::atomic<long long>), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        drained = new (shared) std::atomic<long long>(0);
        drain = startDrain(master, rate, drained);
    }
    ~PtySink()
    {
        if (drain > 0) {
            kill(drain, SIGTERM);
            waitpid(drain, nullptr, 0);
        }
        close(master);
        close(slave);
    }
    PtySink(const PtySink&) = delete;
    PtySink& operator=(const PtySink&) = delete;
};

struct Rig {
    QTemporaryDir runtime;
    PtySink port;
    std::unique_ptr<xwindow::TestWindow> window;
    std::unique_ptr<main_form::TMain> main;

    explicit Rig(long rate, int width = 1920, int height = 1080) : port(rate)
    {
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        QDir(runtime.path()).mkpath("lumatrak/ports");
        chmod(QFile::encodeName(runtime.path() + "/lumatrak").constData(), 0700);
        chmod(QFile::encodeName(runtime.path() + "/lumatrak/ports").constData(), 0700);
        symlink(port.name, QFile::encodeName(runtime.path() + "/lumatrak/ports/COM1").constData());

        window = std::make_unique<xwindow::TestWindow>("lumatrak bench window", 0, 0, width, height);
        main = std::make_unique<main_form::TMain>();
        main->show();
        // The previews count only while they are on the screen: a window that is not shown
        // there would leave them out of every figure.
        auto exposed = [this] { return main->windowHandle() && main->windowHandle()->isExposed(); };
        QElapsedTimer waited;
        waited.start();
        while (!exposed() && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!exposed())
            throw std::runtime_error("the main window is not on the screen");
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

// ---- side by side with ffmpeg

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Draws into the bench window from a connection of its own, as the program being mirrored would.
// It runs on this thread but stands for another program: its CPU is counted apart (`cpu`), so
// that it can be left out of ours.
struct Painter {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_gcontext_t gc = 0;
    xcb_window_t window;
    double cpu = 0;  // seconds spent in fill()
    explicit Painter(xcb_window_t w) : window(w)
    {
        gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, window, 0, nullptr);
    }
    ~Painter() { xcb_disconnect(c); }
    void fill(int x, int y, int w, int h, std::uint32_t rgb)
    {
        const double start = threadCpuSeconds();
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t r{std::int16_t(x), std::int16_t(y), std::uint16_t(w), std::uint16_t(h)};
        xcb_poly_fill_rectangle(c, window, gc, 1, &r);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        cpu += threadCpuSeconds() - start;
    }
};

// The same painting while ffmpeg grabs, so that it too reads a window that keeps changing: from a
// thread and connection of its own, about once a millisecond (a frame of ffmpeg's takes 0.5 to
// 7 ms here), or once a period.
class PaintingMeanwhile {
public:
    template <class Paint>
    explicit PaintingMeanwhile(xcb_window_t window, Paint paint)
        : thread_([this, window, paint] {
              Painter painter(window);
              for (int n = 0; !stop_.load(); ++n) {
                  paint(painter, n);
                  std::this_thread::sleep_for(std::chrono::milliseconds(paceMs() > 0 ? paceMs() : 1));
              }
          })
    {
    }
    ~PaintingMeanwhile()
    {
        stop_.store(true);
        thread_.join();
    }
    PaintingMeanwhile(const PaintingMeanwhile&) = delete;
    PaintingMeanwhile& operator=(const PaintingMeanwhile&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double cpuSeconds(const rusage& u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// CPU of a whole ffmpeg run: x11grab of the same window, crop to the region, area scaling to
// the LCD, big-endian RGB565, one thread, every frame kept, written to `sink`; -1 when ffmpeg
// cannot be run. Grabbing as fast as it can, as ours ticks back to back (or at the period): paced
// at 60 frames a second it meets caches gone cold between frames, and costs more a frame.
double ffmpegCpu(std::uint32_t window, int x, int y, int w, int h, int frames, const char* sink)
{
    const QByteArray id = QByteArray::number(window);
    const QByteArray filter = QStringLiteral("crop=%1:%2:%3:%4,scale=240:320:flags=area,format=rgb565be")
                                  .arg(w).arg(h).arg(x).arg(y).toLatin1();
    const QByteArray count = QByteArray::number(frames);
    const QByteArray rate = paceMs() > 0 ? QByteArray::number(1000.0 / paceMs()) : QByteArray("10000");
    const QByteArray display = qgetenv("DISPLAY");
    const char* argv[] = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "x11grab",
                          "-draw_mouse", "0", "-framerate", rate.constData(), "-window_id", id.constData(), "-i",
                          display.constData(), "-frames:v", count.constData(), "-vf", filter.constData(),
                          "-threads", "1", "-filter_threads", "1", "-fps_mode", "passthrough", "-f", "rawvideo",
                          "-y", sink, nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        execvp("ffmpeg", const_cast<char* const*>(argv));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return cpuSeconds(usage);
}

// ffmpeg's CPU per frame once running, as ours is measured: a short run's CPU (its start-up,
// some 90 ms here, and a few frames) taken from a long run's, per extra frame; 0 on failure.
double ffmpegCpuPerFrame(std::uint32_t window, int x, int y, int w, int h, int frames, const char* sink)
{
    constexpr int kShort = 10;
    const double brief = ffmpegCpu(window, x, y, w, h, kShort, sink);
    const double full = ffmpegCpu(window, x, y, w, h, kShort + frames, sink);
    return brief < 0 || full < 0 ? 0 : std::max(0.0, full - brief) / frames;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool ffmpegAvailable()
{
    static const bool found = std::system("ffmpeg -hide_banner -loglevel quiet -version >/dev/null 2>&1") == 0;
    return found;
}

enum Change { WholeWindow, SmallText, Nothing };

// CPU per frame of automatic mode's whole tick (capture, scale, encode, write, the previews
// painted) beside ffmpeg's for the same region of the same window, in the same run.
void BM_VersusFfmpeg(benchmark::State& state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const int rw = int(state.range(2)), rh = int(state.range(3));
    const auto change = Change(state.range(4));
    // For profiling ours alone: LUMATRAK_BENCH_OURS_ONLY=1 runs no ffmpeg (its ratios are then 0).
    const bool oursOnly = qEnvironmentVariableIsSet("LUMATRAK_BENCH_OURS_ONLY");
    if (!oursOnly && !ffmpegAvailable()) {
        state.SkipWithError("ffmpeg is not installed: no comparison (apt-get install ffmpeg)");
        return;
    }
    xcb_connection_t* probe = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(probe)).data;
    const bool fits = screen->width_in_pixels >= width && screen->height_in_pixels >= height;
    xcb_disconnect(probe);
    if (!fits) {
        state.SkipWithError("the X screen is smaller than the window (start Xvfb with -screen 0 2600x1500x24)");
        return;
    }
    Rig rig(0, width, height);
    // The region sits inside the window, away from its corner unless it is the whole window.
    const int x = rw == width ? 0 : std::min(100, width - rw), y = rh == height ? 0 : std::min(60, height - rh);
    auto& ui = rig.main->form();
    ui.LCD_w->setText("240");
    ui.LCD_h->setText("320");
    rig.setRegion(x, y, x + rw, y + rh);
    // Automatic mode with its timer held still: each iteration runs one tick.
    main_form::TMain& m = *rig.main;
    m.state().SendState = base::ssAutomatic;
    ui.CBCyclic->setChecked(true);
    m.timerCyclic().setEnabled(false);
    Painter painter(rig.window->id());
    // What changes before each picture, the same for ours and for ffmpeg.
    auto paint = [change, width, height, x, y](Painter& p, int n) {
        if (change == WholeWindow)
            p.fill(0, 0, width, height, std::uint32_t(n * 0x010203) & 0xffffff);
        else if (change == SmallText)  // a number that changes, inside the region
            p.fill(x + 20, y + 20, 200, 50, (n & 1) ? 0x202020 : 0xe0e0e0);
    };
    int picture = 0;
    auto tick = [&] {
        if (paceMs() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(paceMs()));
        paint(painter, ++picture);
        m.TimerCyclicTimer();
    };
    for (int i = 0; i < 5; ++i)
        tick();
    // Ours and ffmpeg's in turns, each the median of its runs: the machine's load drifts. Ours
    // once writing to the port and once in Simulation-Mode (nothing written); ffmpeg's into
    // /dev/null and into a pseudo-terminal drained like ours.
    PtySink ffmpegPort;
    constexpr int kFrames = 100;
    std::vector<double> oursRuns, simulatedRuns, theirsRuns, theirsPortRuns;
    double faults = 0, switches = 0, painted = 0;
    // The painter's own CPU (the program being mirrored) is not ours: it is taken out.
    auto oursPerFrame = [&] {
        rusage before{}, after{};
        const double painterBefore = painter.cpu;
        getrusage(RUSAGE_SELF, &before);
        for (int i = 0; i < kFrames; ++i)
            tick();
        getrusage(RUSAGE_SELF, &after);
        faults = double(after.ru_minflt - before.ru_minflt) / kFrames;
        switches = double(after.ru_nvcsw + after.ru_nivcsw - before.ru_nvcsw - before.ru_nivcsw) / kFrames;
        painted = (painter.cpu - painterBefore) / kFrames;
        return (cpuSeconds(after) - cpuSeconds(before)) / kFrames - painted;
    };
    for (auto _ : state) {
        ui.CBSimulation->setChecked(true);
        simulatedRuns.push_back(oursPerFrame());
        ui.CBSimulation->setChecked(false);
        oursRuns.push_back(oursPerFrame());
        state.SetIterationTime(oursRuns.back());
        if (oursOnly)
            continue;
        const auto meanwhile = change == Nothing ? nullptr
                                                 : std::make_unique<PaintingMeanwhile>(rig.window->id(), paint);
        theirsRuns.push_back(ffmpegCpuPerFrame(rig.window->id(), x, y, rw, rh, kFrames, "/dev/null"));
        theirsPortRuns.push_back(ffmpegCpuPerFrame(rig.window->id(), x, y, rw, rh, kFrames, ffmpegPort.name));
    }
    const double ours = median(oursRuns), simulated = median(simulatedRuns);
    const double theirs = median(theirsRuns), theirsPort = median(theirsPortRuns);
    state.counters["ours_cpu_ms"] = ours * 1e3;
    state.counters["ours_simulated_cpu_ms"] = simulated * 1e3;
    state.counters["ffmpeg_cpu_ms"] = theirs * 1e3;
    state.counters["ffmpeg_pty_cpu_ms"] = theirsPort * 1e3;
    // Each side writing where it would (ours the port, ffmpeg /dev/null), neither writing, and
    // both writing to a pseudo-terminal.
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0.0;
    state.counters["ratio_no_write"] = theirs > 0 ? simulated / theirs : 0.0;
    state.counters["ratio_both_pty"] = theirsPort > 0 ? ours / theirsPort : 0.0;
    state.counters["painter_cpu_ms"] = painted * 1e3;
    state.counters["faults_per_frame"] = faults;
    state.counters["switches_per_frame"] = switches;
    static const char* const changes[] = {"whole window repainted", "one 200x50 text changes", "static"};
    state.SetLabel(QStringLiteral("%1x%2 window, %3x%4 region, %5")
                       .arg(width).arg(height).arg(rw).arg(rh).arg(changes[change]).toStdString());
}
BENCHMARK(BM_VersusFfmpeg)
    ->Args({1920, 1080, 240, 320, WholeWindow})
    ->Args({1920, 1080, 480, 640, WholeWindow})
    ->Args({1920, 1080, 1920, 1080, WholeWindow})
    ->Args({1920, 1080, 480, 640, SmallText})
    ->Args({1920, 1080, 480, 640, Nothing})
    // By window size: the cost should follow the region, not the window.
    ->Args({640, 480, 480, 480, WholeWindow})
    ->Args({1920, 1080, 480, 480, WholeWindow})
    ->Args({2560, 1440, 480, 480, WholeWindow})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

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

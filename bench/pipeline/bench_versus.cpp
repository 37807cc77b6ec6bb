// The pipeline beside ffmpeg and the minimal program (bench/minimal) in the same run: CPU per frame
// of each for the same region of the same window, the X server's share included, and peak memory.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "PipelineRig.h"
#include "base/PrecTimer.h"

using namespace pipelinebench;

namespace {

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Where every side runs, so that none is favoured by the scheduler's choice: the side itself (all
// of this process's threads for ours; the whole forked process for the others) on one processor,
// the pty's reader on a second, the painter that stands for the mirrored program on a third. From
// LUMATRAK_BENCH_CPUS="side,reader,painter", else the last three this process may use; with fewer
// than three nothing is pinned.
struct Cores {
    int side = -1, reader = -1, painter = -1;
};

const Cores& benchCores()
{
    static const Cores cores = [] {
        std::vector<int> cpus;
        const QByteArray named = qgetenv("LUMATRAK_BENCH_CPUS");
        if (!named.isEmpty()) {
            for (const QByteArray& n : named.split(',')) {
                bool ok = false;
                const int cpu = n.trimmed().toInt(&ok);
                if (ok && cpu >= 0 && cpu < CPU_SETSIZE)
                    cpus.push_back(cpu);
            }
        } else {
            cpu_set_t allowed;
            if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
                for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                    if (CPU_ISSET(cpu, &allowed))
                        cpus.push_back(cpu);
            if (cpus.size() > 3)
                cpus.erase(cpus.begin(), cpus.end() - 3);
        }
        Cores c;
        if (cpus.size() == 3 && cpus[0] != cpus[1] && cpus[1] != cpus[2] && cpus[0] != cpus[2])
            c = {cpus[0], cpus[1], cpus[2]};
        return c;
    }();
    return cores;
}

// Every thread of this process (the ones the toolkit started too) on the processors of `set`.
void pinProcess(const cpu_set_t& set)
{
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        sched_setaffinity(pid_t(task.toInt()), sizeof set, &set);
}

// This process on `cpu` and the pty readers started meanwhile on `readerCpu`, for the life of
// the object (the benchmarks after it run where they ran before).
class PinnedProcess {
public:
    PinnedProcess(int cpu, int readerCpu)
    {
        drainCpu() = readerCpu;
        sched_getaffinity(0, sizeof before_, &before_);
        if (cpu < 0)
            return;
        CPU_ZERO(&pinned_);
        CPU_SET(cpu, &pinned_);
        active_ = true;
        again();
    }
    // Threads started since (the writer's) follow.
    void again() const
    {
        if (active_)
            pinProcess(pinned_);
    }
    ~PinnedProcess()
    {
        drainCpu() = -1;
        if (active_)
            pinProcess(before_);
    }
    PinnedProcess(const PinnedProcess&) = delete;
    PinnedProcess& operator=(const PinnedProcess&) = delete;

private:
    cpu_set_t before_{}, pinned_{};
    bool active_ = false;
};

// A real browser as the mirrored program: Debian's chromium showing bench/pipeline/browser_page.html
// (text scrolling over a gradient, redrawn every animation frame) in an app window at the top-left
// corner, in a process group of its own that goes with this object.
class Browser {
public:
    static constexpr const char* kTitle = "lumatrak bench page";
    static bool available()
    {
        static const bool found = std::system("command -v chromium >/dev/null 2>&1") == 0;
        return found;
    }
    Browser(int width, int height)
    {
        const QByteArray profile = QFile::encodeName(profile_.path());
        const QByteArray page = "--app=file://" BROWSER_PAGE;
        const QByteArray size = "--window-size=" + QByteArray::number(width) + "," + QByteArray::number(height);
        const QByteArray data = "--user-data-dir=" + profile;
        std::vector<const char*> argv{"chromium", "--no-first-run", "--disable-background-networking",
                                      "--disable-component-update", "--disable-sync", "--disable-gpu",
                                      "--disable-features=Translate", "--password-store=basic",
                                      "--window-position=0,0", size.constData(), data.constData(),
                                      page.constData()};
        // Its sandbox does not start as root (this machine's CI).
        if (geteuid() == 0)
            argv.push_back("--no-sandbox");
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(0);
            pinThread(benchCores().painter);
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execvp(argv[0], const_cast<char* const*>(argv.data()));
            _exit(127);
        }
    }
    ~Browser()
    {
        if (pid_ > 0) {
            kill(-pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            kill(-pid_, SIGKILL);
        }
    }
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;
    // Its window once it is on the screen with the page's title (0 after 20 s without).
    std::uint32_t waitForWindow() const
    {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        std::uint32_t found = 0;
        QElapsedTimer waited;
        waited.start();
        while (!found && waited.elapsed() < 20000) {
            found = viewableTitled(c, root);
            if (!found)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        xcb_disconnect(c);
        // The first frames of the page are drawn after the window appears.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return found;
    }

private:
    static std::uint32_t viewableTitled(xcb_connection_t* c, xcb_window_t root)
    {
        std::uint32_t found = 0;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
        if (!tree)
            return 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            xcb_get_property_reply_t* name = xcb_get_property_reply(
                c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
            xcb_get_window_attributes_reply_t* attributes =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
            if (name && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
                const QByteArray title(static_cast<const char*>(xcb_get_property_value(name)),
                                       xcb_get_property_value_length(name));
                if (title.contains(kTitle))
                    found = children[i];
            }
            std::free(name);
            std::free(attributes);
        }
        std::free(tree);
        return found;
    }
    QTemporaryDir profile_;
    pid_t pid_ = -1;
};

// The X server's CPU so far, in seconds, when LUMATRAK_BENCH_XSERVER_PID names it (scripts/bench.sh
// does); -1 otherwise. Its work for each side is a lead, not a figure: it also paints for the
// program being mirrored, and other clients may use it.
double xServerCpuSeconds()
{
    static const QByteArray pid = qgetenv("LUMATRAK_BENCH_XSERVER_PID");
    if (pid.isEmpty())
        return -1;
    QFile stat(QStringLiteral("/proc/%1/schedstat").arg(QString::fromLatin1(pid)));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    return stat.readAll().split(' ').value(0).toDouble() * 1e-9;
}

// Draws into the bench window from a connection of its own, as the program being mirrored would.
// It runs on this thread but stands for another program: its CPU is counted apart (`cpu`), so
// that it can be left out of ours.
struct Painter {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_gcontext_t gc = 0;
    xcb_window_t window;
    double cpu = 0;  // seconds spent in fill()
    explicit Painter(std::uint32_t w) : window(w)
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

// The same painting while another program grabs, so that it too reads a window that changes as
// often as ours does: from a thread and connection of its own, once every `periodMs`.
class PaintingMeanwhile {
public:
    template <class Paint>
    PaintingMeanwhile(std::uint32_t window, int periodMs, Paint paint)
        : thread_([this, window, periodMs, paint] {
              pinThread(benchCores().painter);
              Painter painter(window);
              for (int n = 0; !stop_.load(); ++n) {
                  paint(painter, n);
                  std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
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

// One run of another program: its CPU, its peak RSS and the X server's CPU meanwhile.
struct ChildRun {
    bool ok = false;
    double cpu = 0, server = 0;  // seconds
    double peakRssMib = 0;
};

ChildRun runChild(const std::vector<QByteArray>& args)
{
    std::vector<const char*> argv;
    for (const QByteArray& a : args)
        argv.push_back(a.constData());
    argv.push_back(nullptr);
    ChildRun run;
    const double serverBefore = xServerCpuSeconds();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return run;
    run.ok = true;
    run.cpu = cpuSeconds(usage);
    run.server = serverBefore < 0 ? 0 : xServerCpuSeconds() - serverBefore;
    run.peakRssMib = double(usage.ru_maxrss) / 1024.0;
    return run;
}

// Where a comparison run writes its frames, and at what period it takes them.
struct Grab {
    std::uint32_t window;
    int x, y, w, h;
    int periodMs;  // 0: back to back
};

// ffmpeg: x11grab of the same window without the pointer, crop to the region, area scaling to
// the LCD, big-endian RGB565, one thread, every frame kept, written to `sink`.
std::vector<QByteArray> ffmpegArgs(const Grab& g, int frames, const char* sink)
{
    const QByteArray filter = QStringLiteral("crop=%1:%2:%3:%4,scale=240:320:flags=area,format=rgb565be")
                                  .arg(g.w).arg(g.h).arg(g.x).arg(g.y).toLatin1();
    // Back to back: as fast as it can (-framerate 10000 never waits).
    const QByteArray rate = g.periodMs > 0 ? QByteArray::number(1000.0 / g.periodMs) : QByteArray("10000");
    return {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "x11grab", "-draw_mouse", "0",
            "-framerate", rate, "-window_id", QByteArray::number(g.window), "-i", qgetenv("DISPLAY"),
            "-frames:v", QByteArray::number(frames), "-vf", filter, "-threads", "1", "-filter_threads", "1",
            "-fps_mode", "passthrough", "-f", "rawvideo", "-y", sink};
}

std::vector<QByteArray> minimalArgs(const Grab& g, int frames, const char* sink)
{
    return {MINIMAL_PIPELINE_PROGRAM, QByteArray::number(g.window), QByteArray::number(g.x),
            QByteArray::number(g.y), QByteArray::number(g.w), QByteArray::number(g.h),
            QByteArray::number(frames), sink, QByteArray::number(g.periodMs)};
}

// Per frame once running, as ours is measured: a short run (its start-up, some 90 ms of CPU for
// ffmpeg, and a few frames) taken from a long run, per extra frame. Peak RSS of the long run.
struct PerFrame {
    bool ok = false;
    double cpu = 0, server = 0, peakRssMib = 0;
};

template <class Args>
PerFrame perFrame(Args args, const Grab& g, int frames, const char* sink)
{
    constexpr int kShort = 10;
    const ChildRun brief = runChild(args(g, kShort, sink));
    const ChildRun full = runChild(args(g, kShort + frames, sink));
    if (!brief.ok || !full.ok)
        return {};
    return {true, std::max(0.0, full.cpu - brief.cpu) / frames, std::max(0.0, full.server - brief.server) / frames,
            full.peakRssMib};
}

bool ffmpegAvailable()
{
    static const bool found = std::system("ffmpeg -hide_banner -loglevel quiet -version >/dev/null 2>&1") == 0;
    return found;
}

// This process's peak RSS from now on: the kernel's high-water mark set back to what is resident
// now (after handing freed heap back), read at the end.
void resetPeakRss()
{
    malloc_trim(0);
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

double peakRssMib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// What changes in the mirrored window: its own solid fills (the whole window, a small text-sized
// box, nothing), or a real browser's page that redraws itself.
enum Change { WholeWindow, SmallText, Nothing, BrowserPage };

// CPU per frame of automatic mode's whole tick (capture, scale, encode, write, the previews
// painted on the X server) beside ffmpeg's and the minimal program's for the same region of the
// same window, in the same run, each side into a drained pseudo-terminal and without the write
// (ours in Simulation-Mode, theirs into /dev/null). Arguments: window width and height, region
// width and height, what changes, the period in ms (0: back to back) and how often the window
// changes, in ms (0: before every frame). shown: the main window on the screen, else unmapped
// (its previews then show nothing).
void versus(benchmark::State& state, bool shown)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const int rw = int(state.range(2)), rh = int(state.range(3));
    const auto change = Change(state.range(4));
    const int periodMs = int(state.range(5)), paintEveryMs = int(state.range(6));
    // For profiling ours alone: LUMATRAK_BENCH_OURS_ONLY=1 runs no other program (ratios 0).
    const bool oursOnly = qEnvironmentVariableIsSet("LUMATRAK_BENCH_OURS_ONLY");
    if (!oursOnly && !ffmpegAvailable()) {
        state.SkipWithError("ffmpeg is not installed: no comparison (apt-get install ffmpeg)");
        return;
    }
    if (change == BrowserPage && !Browser::available()) {
        state.SkipWithError("chromium is not installed: no browser window to mirror (apt-get install chromium)");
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
    // Every side and the pty's readers (ours in the rig, theirs below) on the same processors.
    const Cores& cores = benchCores();
    const PinnedProcess pinned(cores.side, cores.reader);
    std::unique_ptr<Browser> browser;
    std::uint32_t browserWindow = 0;
    if (change == BrowserPage) {
        browser = std::make_unique<Browser>(width, height);
        browserWindow = browser->waitForWindow();
        if (!browserWindow) {
            state.SkipWithError("chromium showed no window titled \"lumatrak bench page\"");
            return;
        }
    }
    resetPeakRss();
    Rig rig(0, width, height);
    // The region sits inside the window, away from its corner unless it is the whole window.
    const int x = rw == width ? 0 : std::min(100, width - rw), y = rh == height ? 0 : std::min(60, height - rh);
    auto& ui = rig.main->form();
    if (browserWindow) {
        ui.HandlName->setText(QString::fromLatin1(Browser::kTitle));
        ui.BtnSearchHandl->click();
        if (ui.HandlNr->text() != QLatin1String("OK")) {
            state.SkipWithError("the browser's window could not be captured");
            return;
        }
    }
    const std::uint32_t mirrored = browserWindow ? browserWindow : rig.window->id();
    ui.LCD_w->setText("240");
    ui.LCD_h->setText("320");
    rig.setRegion(x, y, x + rw, y + rh);
    if (!shown) {
        rig.main->hide();
        QCoreApplication::processEvents();
    }
    // Automatic mode with its timer held still: each iteration runs one tick.
    main_form::TMain& m = *rig.main;
    m.state().SendState = base::ssAutomatic;
    ui.CBCyclic->setChecked(true);
    m.timerCyclic().setEnabled(false);
    Painter painter(mirrored);
    // What changes, the same for every side.
    auto paint = [change, width, height, x, y](Painter& p, int n) {
        if (change == WholeWindow)
            p.fill(0, 0, width, height, std::uint32_t(n * 0x010203) & 0xffffff);
        else if (change == SmallText)  // a number that changes, inside the region
            p.fill(x + 20, y + 20, 200, 50, (n & 1) ? 0x202020 : 0xe0e0e0);
    };
    // Ticks at the period; the window changes before a tick once `paintEveryMs` has passed.
    const int ticksPerPaint = paintEveryMs > 0 && periodMs > 0 ? std::max(1, paintEveryMs / periodMs) : 1;
    int picture = 0;
    auto tick = [&] {
        if (periodMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
        // The tick before wrote its frame on the writer's thread; the window books it through
        // its event loop, as between a real timer's ticks (until then every tick is dropped).
        while (m.frameBeingWritten())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (picture++ % ticksPerPaint == 0)
            paint(painter, picture);
        m.TimerCyclicTimer();
    };
    for (int i = 0; i < 5; ++i)
        tick();
    pinned.again();
    // A second of frames at a period, 100 back to back.
    const int frames = periodMs > 0 ? std::max(50, 1000 / periodMs) : 100;
    const Grab grab{mirrored, x, y, rw, rh, periodMs};
    PtySink theirPort;
    std::vector<double> ours, simulated, ffNull, ffPty, minNull, minPty, serverOurs, serverFf, serverMin;
    double faults = 0, switches = 0, painted = 0, ffRss = 0, minRss = 0;
    // The painter's own CPU (the program being mirrored) is not ours: it is taken out.
    auto oursPerFrame = [&](double* server) {
        rusage before{}, after{};
        const double painterBefore = painter.cpu;
        const double serverBefore = xServerCpuSeconds();
        getrusage(RUSAGE_SELF, &before);
        for (int i = 0; i < frames; ++i)
            tick();
        getrusage(RUSAGE_SELF, &after);
        if (server)
            *server = serverBefore < 0 ? 0 : (xServerCpuSeconds() - serverBefore) / frames;
        faults = double(after.ru_minflt - before.ru_minflt) / frames;
        switches = double(after.ru_nvcsw + after.ru_nivcsw - before.ru_nvcsw - before.ru_nivcsw) / frames;
        painted = (painter.cpu - painterBefore) / frames;
        return (cpuSeconds(after) - cpuSeconds(before)) / frames - painted;
    };
    bool failed = false;
    // The sides in turns, each the median of its turns: the machine's load drifts.
    for (auto _ : state) {
        ui.CBSimulation->setChecked(true);
        simulated.push_back(oursPerFrame(nullptr));
        ui.CBSimulation->setChecked(false);
        double server = 0;
        ours.push_back(oursPerFrame(&server));
        serverOurs.push_back(server);
        state.SetIterationTime(ours.back());
        if (oursOnly)
            continue;
        const auto meanwhile =
            change == Nothing || change == BrowserPage ? nullptr
                              : std::make_unique<PaintingMeanwhile>(mirrored,
                                                                    paintEveryMs > 0 ? paintEveryMs
                                                                                     : std::max(1, periodMs),
                                                                    paint);
        const PerFrame f0 = perFrame(ffmpegArgs, grab, frames, "/dev/null");
        const PerFrame f1 = perFrame(ffmpegArgs, grab, frames, theirPort.name);
        const PerFrame m0 = perFrame(minimalArgs, grab, frames, "/dev/null");
        const PerFrame m1 = perFrame(minimalArgs, grab, frames, theirPort.name);
        failed = failed || !f0.ok || !f1.ok || !m0.ok || !m1.ok;
        ffNull.push_back(f0.cpu);
        ffPty.push_back(f1.cpu);
        minNull.push_back(m0.cpu);
        minPty.push_back(m1.cpu);
        serverFf.push_back(f1.server);
        serverMin.push_back(m1.server);
        ffRss = std::max(ffRss, f1.peakRssMib);
        minRss = std::max(minRss, m1.peakRssMib);
    }
    if (failed) {
        state.SkipWithError("ffmpeg or minimal_pipeline failed");
        return;
    }
    const double o = median(ours), sim = median(simulated);
    const double fN = median(ffNull), fP = median(ffPty), mN = median(minNull), mP = median(minPty);
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    state.counters["ours_pty_ms"] = o * 1e3;
    state.counters["ours_nowrite_ms"] = sim * 1e3;
    state.counters["ffmpeg_pty_ms"] = fP * 1e3;
    state.counters["ffmpeg_null_ms"] = fN * 1e3;
    state.counters["minimal_pty_ms"] = mP * 1e3;
    state.counters["minimal_null_ms"] = mN * 1e3;
    // Both sides into a pseudo-terminal, and both without the write.
    state.counters["x_ffmpeg"] = ratio(o, fP);
    state.counters["x_minimal"] = ratio(o, mP);
    state.counters["x_ffmpeg_nowrite"] = ratio(sim, fN);
    state.counters["x_minimal_nowrite"] = ratio(sim, mN);
    state.counters["xserver_ours_ms"] = median(serverOurs) * 1e3;
    state.counters["xserver_ffmpeg_ms"] = median(serverFf) * 1e3;
    state.counters["xserver_minimal_ms"] = median(serverMin) * 1e3;
    state.counters["ours_peak_rss_mib"] = peakRssMib();
    state.counters["ffmpeg_peak_rss_mib"] = ffRss;
    state.counters["minimal_peak_rss_mib"] = minRss;
    state.counters["painter_cpu_ms"] = painted * 1e3;
    state.counters["faults_per_frame"] = faults;
    state.counters["switches_per_frame"] = switches;
    static const char* const changes[] = {"whole window repainted", "one 200x50 text changes", "static",
                                          "chromium page scrolling"};
    const QString pace = periodMs == 0 ? QStringLiteral("back to back")
                                       : QStringLiteral("every %1 ms, window changes every %2 ms")
                                             .arg(periodMs).arg(paintEveryMs > 0 ? paintEveryMs : periodMs);
    const QString where = cores.side < 0 ? QStringLiteral("not pinned")
                                         : QStringLiteral("cpu %1, pty reader cpu %2").arg(cores.side).arg(cores.reader);
    state.SetLabel(QStringLiteral("%1x%2 window, %3x%4 region, %5, %6, %7%8")
                       .arg(width).arg(height).arg(rw).arg(rh)
                       .arg(changes[change], pace, where, shown ? QString() : QStringLiteral(", unmapped"))
                       .toStdString());
}

void BM_Versus(benchmark::State& state) { versus(state, true); }
void BM_VersusUnmapped(benchmark::State& state) { versus(state, false); }
// Most frames change: a frame every 20 ms, the window changing before each.
constexpr int kChanging = 20;
// By window size, at 20 ms and at 1 ms (the window changing every 20 ms): the cost and the
// memory should follow the region, not the window.
void bySize(benchmark::internal::Benchmark* b)
{
    for (const int period : {kChanging, 1})
        for (const auto& [w, h] : {std::pair{640, 480}, std::pair{1920, 1080}, std::pair{2560, 1440}})
            b->Args({w, h, 480, 480, WholeWindow, period, period == 1 ? 20 : 0});
}
BENCHMARK(BM_Versus)
    ->ArgNames({"w", "h", "rw", "rh", "change", "period", "paint"})
    ->Args({1920, 1080, 240, 320, WholeWindow, kChanging, 0})
    ->Args({1920, 1080, 480, 640, WholeWindow, kChanging, 0})
    ->Args({1920, 1080, 1920, 1080, WholeWindow, kChanging, 0})
    ->Args({1920, 1080, 480, 640, SmallText, kChanging, 0})
    ->Args({1920, 1080, 480, 640, Nothing, kChanging, 0})
    // A real browser window instead of solid fills: the page scrolls its text every animation frame.
    ->Args({1920, 1080, 240, 320, BrowserPage, kChanging, 0})
    ->Args({1920, 1080, 480, 640, BrowserPage, kChanging, 0})
    // Most frames repeat: a frame every millisecond, the window changing every 20 ms.
    ->Args({1920, 1080, 240, 320, WholeWindow, 1, 20})
    ->Args({1920, 1080, 480, 640, SmallText, 1, 20})
    // Every frame new, a frame every millisecond: more pictures than the screen shows.
    ->Args({1920, 1080, 240, 320, WholeWindow, 1, 1})
    ->Apply(bySize)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The main window unmapped (as minimised, or on another desktop): as when it is shown.
BENCHMARK(BM_VersusUnmapped)
    ->ArgNames({"w", "h", "rw", "rh", "change", "period", "paint"})
    ->Apply(bySize)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

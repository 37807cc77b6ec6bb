#pragma once
// The pipeline benchmarks' rig: a real 1920 x 1080 window on the X display, the real main window
// capturing it, and the port a pseudo-terminal whose far side a separate process drains.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWindow>

#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "XTestWindow.h"
#include "main_form/TMain.h"
#include "ui_MainForm.h"

namespace pipelinebench {

// The processor the pty's reader is kept on (-1: wherever the scheduler puts it). Where the reader
// runs moves the writer's cost: the kernel hands a pty write to the reader's side piece by piece.
inline int& drainCpu()
{
    static int cpu = -1;
    return cpu;
}

// Keeps the calling thread on `cpu` (none when it is -1).
inline void pinThread(int cpu)
{
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// What a board's side saw of the frames it read: when each frame's last byte was read and the
// value of one pixel of it. Lives in shared memory, written by the drain's process.
struct FrameLog {
    static constexpr int kFrameBytes = 153600;       // 240 x 320 x 2
    static constexpr int kSampleAt = 2 * (160 * 240 + 120);  // the middle pixel's first byte
    static constexpr int kCapacity = 1 << 14;
    struct Entry {
        long long endNs;       // CLOCK_MONOTONIC
        std::uint16_t value;   // big-endian RGB565 of the sampled pixel
    };
    std::atomic<int> count{0};
    Entry entries[kCapacity];
};

inline long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000 + now.tv_nsec;
}

// Reads the pty's master side (or a board's device) and throws the bytes away, at most `rate`
// bytes per second (0: as fast as possible); counts them in `total`, which lives in shared
// memory. With a `log`, the stream is taken as whole frames from its first byte on, and each
// frame's end is logged there.
inline pid_t startDrain(int master, long rate, std::atomic<long long>* counter, FrameLog* log = nullptr)
{
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Gone with the benchmark, however it ends (one that aborts runs no destructor).
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(0);
    pinThread(drainCpu());
    char buffer[4096];
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    long long total = 0;
    // A frame's end is timed to the read that brings it: smaller reads for a finer time.
    const long most = log ? 1024 : long(sizeof buffer);
    int offset = 0;
    std::uint16_t sample = 0;
    long long nextNs = monotonicNs();  // when the line lets the next read's bytes through
    for (;;) {
        const ssize_t got = read(master, buffer, rate > 0 ? std::min<long>(most, rate / 100) : most);
        if (got <= 0)
            _exit(0);
        total += got;
        counter->store(total);
        for (ssize_t i = 0; log && i < got; ++i) {
            if (offset == FrameLog::kSampleAt)
                sample = std::uint16_t(std::uint8_t(buffer[i]) << 8);
            else if (offset == FrameLog::kSampleAt + 1)
                sample |= std::uint8_t(buffer[i]);
            if (++offset < FrameLog::kFrameBytes)
                continue;
            offset = 0;
            const int n = log->count.load();
            if (n < FrameLog::kCapacity) {
                log->entries[n] = {monotonicNs(), sample};
                log->count.store(n + 1);
            }
        }
        if (rate > 0 && log) {
            // A line does not save up the time it stood idle: a board that had nothing to read
            // reads the next frame at the rate too, not faster (at most a millisecond ahead).
            const long long now = monotonicNs();
            nextNs = std::max(nextNs, now - 1000000) + (long long)(double(got) * 1e9 / double(rate));
            if (nextNs > now)
                usleep(useconds_t((nextNs - now) / 1000));
        } else if (rate > 0) {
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

    explicit PtySink(long rate = 0, FrameLog* log = nullptr)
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
        drain = startDrain(master, rate, drained, log);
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

    // `device`: the port is that device instead of the pty (whose drain then reads nothing).
    explicit Rig(long rate, int width = 1920, int height = 1080, FrameLog* log = nullptr, const char* device = nullptr)
        : port(rate, log)
    {
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        QDir(runtime.path()).mkpath("lumatrak/ports");
        chmod(QFile::encodeName(runtime.path() + "/lumatrak").constData(), 0700);
        chmod(QFile::encodeName(runtime.path() + "/lumatrak/ports").constData(), 0700);
        symlink(device ? device : port.name, QFile::encodeName(runtime.path() + "/lumatrak/ports/COM1").constData());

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

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The benchmarks of a program built on this rig, with the real window on the X server, as users
// see it, previews and all.
inline int runBenchmarks(int argc, char** argv, const char* program)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    // A blinking text cursor would repaint now and then, and look like an answer to a key.
    QApplication::setCursorFlashTime(0);
    if (!xwindow::displayAvailable()) {
        std::fprintf(stderr, "%s needs an X display ($DISPLAY)\n", program);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace pipelinebench

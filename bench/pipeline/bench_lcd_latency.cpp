// From a change in the mirrored window to the LCD: a window whose pixels change at random
// moments (0.5 to 1.5 s apart, one colour for the whole window each time), the change stamped by
// its X Damage report, to the moment a board's side that reads at a set rate has read the last
// byte of the first frame that shows it. Lumatrak's automatic mode (the real main window on the X
// server) and the minimal program (bench/minimal) in the same run, in turns, each period.
//
//   DISPLAY=:N bench_lcd_latency [benchmark options]   (no window manager on the display)
//
// LUMATRAK_BENCH_CHANGES: changes per case (default 30). LUMATRAK_BENCH_RATE: the board's rate
// in bytes/s (default 1000000, about USB full speed). LUMATRAK_BENCH_PORT and
// LUMATRAK_BENCH_BOARD: a real device pair instead of pseudo-terminals (the VM's /dev/ttyACM0
// and /dev/ttyGS0, scripts/usb-latency.sh).
#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "PipelineRig.h"
#include "XTestWindow.h"
#include "base/PrecTimer.h"

using namespace pipelinebench;

namespace {

enum Program { Lumatrak, Minimal, LumatrakChangedOnly };

long boardRate()
{
    const QByteArray rate = qgetenv("LUMATRAK_BENCH_RATE");
    return rate.isEmpty() ? 1000000 : rate.toLong();
}

int changesPerCase()
{
    const QByteArray n = qgetenv("LUMATRAK_BENCH_CHANGES");
    return n.isEmpty() ? 30 : std::max(3, n.toInt());
}

// A frame log in memory shared with the reading process.
FrameLog* newFrameLog()
{
    void* shared = mmap(nullptr, sizeof(FrameLog), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        throw std::runtime_error("mmap failed");
    return new (shared) FrameLog;
}

void deleteFrameLog(FrameLog* log)
{
    log->~FrameLog();
    munmap(log, sizeof(FrameLog));
}

bool makeRaw(int fd)
{
    termios raw{};
    if (tcgetattr(fd, &raw) != 0)
        return false;
    cfmakeraw(&raw);
    return tcsetattr(fd, TCSANOW, &raw) == 0;
}

// The board's side of a real device pair, read at the rate into a frame log.
struct DeviceBoard {
    int fd = -1;
    pid_t drain = -1;
    std::atomic<long long>* drained = nullptr;
    DeviceBoard(const char* device, long rate, FrameLog* log)
    {
        fd = open(device, O_RDWR | O_NOCTTY);
        if (fd < 0 || !makeRaw(fd))
            throw std::runtime_error(std::string("cannot open the board's side ") + device);
        tcflush(fd, TCIFLUSH);
        void* shared = mmap(nullptr, sizeof(std::atomic<long long>), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        drained = new (shared) std::atomic<long long>(0);
        drain = startDrain(fd, rate, drained, log);
    }
    ~DeviceBoard()
    {
        kill(drain, SIGTERM);
        waitpid(drain, nullptr, 0);
        close(fd);
        munmap(drained, sizeof(std::atomic<long long>));
    }
};

// Paints the whole window in a new colour at random moments from a connection of its own and
// stamps each change when its Damage report arrives. Each change's colour is one no frame has
// shown before, so the frame that shows it is known by one pixel.
class ChangingWindow {
public:
    struct Change {
        long long atNs;
        std::uint16_t value;  // big-endian RGB565 the LCD shows for it
    };

    explicit ChangingWindow(xcb_window_t window) : window_(window), c_(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(c_))
            throw std::runtime_error("no X display");
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_damage_id);
        if (!ext || !ext->present)
            throw std::runtime_error("the X server has no DAMAGE extension");
        damageEvent_ = ext->first_event + XCB_DAMAGE_NOTIFY;
        std::free(xcb_damage_query_version_reply(c_, xcb_damage_query_version(c_, 1, 1), nullptr));
        damage_ = xcb_generate_id(c_);
        xcb_damage_create(c_, damage_, window_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        gc_ = xcb_generate_id(c_);
        xcb_create_gc(c_, gc_, window_, 0, nullptr);
        const xcb_get_geometry_reply_t* g =
            xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window_), nullptr);
        if (!g)
            throw std::runtime_error("the window is gone");
        width_ = g->width;
        height_ = g->height;
        std::free(const_cast<xcb_get_geometry_reply_t*>(g));
        paint(nextValue());
        waitForDamage();
    }
    ~ChangingWindow() { xcb_disconnect(c_); }
    ChangingWindow(const ChangingWindow&) = delete;
    ChangingWindow& operator=(const ChangingWindow&) = delete;

    // `count` changes, 0.5 to 1.5 s apart (the same moments for every case of a seed).
    std::vector<Change> run(int count, unsigned seed)
    {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> gapMs(500, 1500);
        std::vector<Change> changes;
        for (int i = 0; i < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs(random)));
            const std::uint16_t value = nextValue();
            paint(value);
            changes.push_back({waitForDamage(), value});
        }
        return changes;
    }

private:
    // Colours never repeat within the process (a frame from before cannot pass for a new one).
    static std::uint16_t nextValue()
    {
        static std::uint16_t value = 0x0821;
        value = std::uint16_t(value + 0x0821);
        return value;
    }
    void paint(std::uint16_t v)
    {
        // Exactly representable: the LCD shows v again after any area average.
        const std::uint32_t rgb = std::uint32_t((v >> 11) & 31) << 19 | std::uint32_t((v >> 5) & 63) << 10
                                  | std::uint32_t(v & 31) << 3;
        xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t r{0, 0, width_, height_};
        xcb_poly_fill_rectangle(c_, window_, gc_, 1, &r);
        xcb_flush(c_);
    }
    long long waitForDamage()
    {
        for (;;) {
            xcb_generic_event_t* event = xcb_wait_for_event(c_);
            if (!event)
                throw std::runtime_error("the X connection broke");
            const bool damage = (event->response_type & 0x7f) == damageEvent_;
            std::free(event);
            if (damage) {
                const long long at = monotonicNs();
                xcb_damage_subtract(c_, damage_, XCB_NONE, XCB_NONE);
                xcb_flush(c_);
                return at;
            }
        }
    }

    xcb_window_t window_;
    xcb_connection_t* c_;
    xcb_damage_damage_t damage_ = 0;
    xcb_gcontext_t gc_ = 0;
    std::uint8_t damageEvent_ = 0;
    std::uint16_t width_ = 0, height_ = 0;
};

struct Latencies {
    std::vector<double> ms;  // per change shown
    int unseen = 0;          // changes no frame showed
    double framesPerS = 0;
};

Latencies measure(const std::vector<ChangingWindow::Change>& changes, const FrameLog& log, long long fromNs)
{
    Latencies out;
    const int frames = log.count.load();
    for (const ChangingWindow::Change& change : changes) {
        int i = 0;
        while (i < frames && !(log.entries[i].value == change.value && log.entries[i].endNs > change.atNs))
            ++i;
        if (i == frames)
            ++out.unseen;
        else
            out.ms.push_back(double(log.entries[i].endNs - change.atNs) * 1e-6);
    }
    // The rate once the first change was there (the stream was well under way).
    int first = 0;
    while (first < frames && log.entries[first].endNs < fromNs)
        ++first;
    if (frames - first >= 2)
        out.framesPerS = double(frames - 1 - first) * 1e9
                         / double(log.entries[frames - 1].endNs - log.entries[first].endNs);
    return out;
}

void report(benchmark::State& state, const Latencies& l)
{
    std::vector<double> sorted = l.ms;
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&](double q) { return sorted.empty() ? 0.0 : sorted[std::size_t(q * double(sorted.size() - 1) + 0.5)]; };
    state.counters["median_ms"] = median(l.ms);
    state.counters["min_ms"] = at(0);
    state.counters["p90_ms"] = at(0.9);
    state.counters["max_ms"] = at(1);
    state.counters["changes"] = double(l.ms.size());
    state.counters["unseen"] = l.unseen;
    state.counters["frames_per_s"] = l.framesPerS;
}

// One case: the program, the period in ms. Lumatrak's automatic mode with the period in
// Cyclic_Time; the minimal program with its period (it sleeps until the next one is due, and
// when a write took longer than that, it goes on at once).
void BM_LcdLatency(benchmark::State& state)
{
    const auto program = Program(state.range(0));
    const int periodMs = int(state.range(1));
    const long rate = boardRate();
    const QByteArray portDevice = qgetenv("LUMATRAK_BENCH_PORT"), boardDevice = qgetenv("LUMATRAK_BENCH_BOARD");
    const bool device = !portDevice.isEmpty() && !boardDevice.isEmpty();
    constexpr int kRx = 100, kRy = 60, kRw = 480, kRh = 640;  // 2 : 1 onto 240 x 320
    FrameLog* log = newFrameLog();
    std::unique_ptr<DeviceBoard> board;
    if (device)
        board = std::make_unique<DeviceBoard>(boardDevice.constData(), rate, log);
    Rig rig(rate, 1920, 1080, device ? nullptr : (program == Minimal ? nullptr : log),
            device ? portDevice.constData() : nullptr);
    auto& ui = rig.main->form();
    ui.LCD_w->setText("240");
    ui.LCD_h->setText("320");
    ui.RBPortrait->setChecked(true);
    rig.setRegion(kRx, kRy, kRx + kRw, kRy + kRh);
    ChangingWindow window(rig.window->id());
    const unsigned seed = 1234 + unsigned(periodMs);
    const int count = changesPerCase();
    std::vector<ChangingWindow::Change> changes;
    std::atomic<bool> done{false};
    const long long startNs = monotonicNs();
    for (auto _ : state) {
        if (program == Minimal) {
            // The main window leaves the port; the minimal program writes to a port of its own
            // (or to the same device, closed by the main window).
            ui.BtnClose->click();
            std::unique_ptr<PtySink> sink = device ? nullptr : std::make_unique<PtySink>(rate, log);
            const char* const target = device ? portDevice.constData() : sink->name;
            const int hold = open(target, O_RDWR | O_NOCTTY);  // keeps the raw settings while it runs
            if (hold < 0 || !makeRaw(hold)) {
                state.SkipWithError("cannot open the minimal program's port");
                break;
            }
            const std::vector<QByteArray> args = {MINIMAL_PIPELINE_PROGRAM,
                                                  QByteArray::number(rig.window->id()),
                                                  QByteArray::number(kRx),
                                                  QByteArray::number(kRy),
                                                  QByteArray::number(kRw),
                                                  QByteArray::number(kRh),
                                                  "100000000",
                                                  target,
                                                  QByteArray::number(periodMs)};
            const pid_t pid = fork();
            if (pid == 0) {
                std::vector<const char*> argv;
                for (const QByteArray& a : args)
                    argv.push_back(a.constData());
                argv.push_back(nullptr);
                execv(argv[0], const_cast<char* const*>(argv.data()));
                _exit(127);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the link busy from here on
            changes = window.run(count, seed);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the last change's frame
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            close(hold);
        } else {
            if (program == LumatrakChangedOnly)
                rig.main->setSendChangedOnly(true);
            ui.Cyclic_Time->setText(QString::number(periodMs));
            ui.BtnSendCyclic->click();
            std::thread painter([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                changes = window.run(count, seed);
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                done.store(true);
            });
            while (!done.load())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            painter.join();
            ui.BtnSendCyclic->click();
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 300)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        state.SetIterationTime(double(monotonicNs() - startNs) * 1e-9);
    }
    const Latencies l = measure(changes, *log, changes.empty() ? startNs : changes.front().atNs);
    report(state, l);
    static const char* const names[] = {"Lumatrak", "minimal", "Lumatrak --changed-only"};
    state.SetLabel(QStringLiteral("%1, every %2 ms, %3 B/s%4")
                       .arg(names[program]).arg(periodMs).arg(rate)
                       .arg(device ? QStringLiteral(", ") + QString::fromLocal8Bit(portDevice) : QString())
                       .toStdString());
    board.reset();
    deleteFrameLog(log);
}
BENCHMARK(BM_LcdLatency)
    ->ArgNames({"program", "period"})
    ->Args({Lumatrak, 1})
    ->Args({Minimal, 1})
    ->Args({Lumatrak, 20})
    ->Args({Minimal, 20})
    ->Args({Lumatrak, 100})
    ->Args({Minimal, 100})
    ->Args({LumatrakChangedOnly, 1})
    ->Args({LumatrakChangedOnly, 20})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv, "bench_lcd_latency");
}

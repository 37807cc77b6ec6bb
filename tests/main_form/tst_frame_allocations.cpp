// Automatic mode's frames cost no allocation once it runs: the tick, the hand-over of its frame
// to the writer's thread and the word back. Every operator new of the process is counted, on
// every thread, and (outside the address sanitizer, which owns malloc itself) every malloc too,
// while hundreds of frames go to a real pseudo-terminal.
#include <QCheckBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "FakeWindowSystem.h"
#include "RecordingDialogs.h"
#include "CountingNew.h"
#include "VirtualPorts.h"
#include "main_form/TMain.h"
#include "serial/ComPort.h"
#include "ui_MainForm.h"

#include <execinfo.h>
namespace {
std::atomic<std::size_t> mallocCalls{0};
// Where the first counted malloc came from, for the failure message.
std::atomic<bool> traceArmed{false};
void* tracePoints[32];
std::atomic<int> traceDepth{0};
thread_local bool tracing = false;
void traceFirst()
{
    if (!traceArmed.load(std::memory_order_relaxed) || tracing)
        return;
    tracing = true;
    if (traceArmed.exchange(false))
        traceDepth = ::backtrace(tracePoints, 32);
    tracing = false;
}
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCountsMalloc = false;
#else
constexpr bool kCountsMalloc = true;
// glibc's own allocator under its other names: everything in the process comes through here.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size)
{
    mallocCalls.fetch_add(1, std::memory_order_relaxed);
    traceFirst();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size)
{
    mallocCalls.fetch_add(1, std::memory_order_relaxed);
    traceFirst();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size)
{
    mallocCalls.fetch_add(1, std::memory_order_relaxed);
    traceFirst();
    return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size)
{
    mallocCalls.fetch_add(1, std::memory_order_relaxed);
    traceFirst();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    return memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    void* p = memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p)
{
    __libc_free(p);
}
}
#endif

namespace {

constexpr int kWidth = 240, kHeight = 320;
constexpr qsizetype kFrame = qsizetype(kWidth) * kHeight * 2;

// The board's side: a pseudo-terminal read at full speed into fixed buffers, checking every
// frame as it comes, so that the reader itself allocates nothing.
class DrainingBoard {
public:
    enum class Check {
        SameFrames,    // every frame equals the first one
        UniformFrames  // each frame one colour (a frame torn between two pictures shows)
    };

    DrainingBoard()
    {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
            return;
        termios raw{};
        ::tcgetattr(slave_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave_, TCSANOW, &raw);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        char name[64] = {};
        ::ptsname_r(master_, name, sizeof name);
        path_ = QString::fromLocal8Bit(name);
        if (::pipe(stop_) != 0)
            return;
        reader_ = std::thread([this] { read(); });
    }
    ~DrainingBoard()
    {
        if (reader_.joinable()) {
            [[maybe_unused]] const ssize_t put = ::write(stop_[1], "x", 1);
            reader_.join();
        }
        for (const int fd : {master_, slave_, stop_[0], stop_[1]})
            if (fd >= 0)
                ::close(fd);
    }
    bool isOpen() const { return reader_.joinable(); }
    QString path() const { return path_; }

    // From now on the bytes are frames, checked as `check` says.
    void startFrames(Check check)
    {
        check_ = check;
        at_ = 0;
        frames_ = 0;
        armed_ = true;
    }
    int frames() const { return frames_; }
    bool inStep() const { return !broken_; }
    qint64 bytesOfFrames() const { return frameBytes_; }

private:
    void read()
    {
        static char chunk[65536];
        pollfd fds[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents)
                return;
            const ssize_t got = ::read(master_, chunk, sizeof chunk);
            if (got > 0 && armed_)
                take(chunk, got);
        }
    }
    void take(const char* bytes, ssize_t count)
    {
        frameBytes_ += count;
        for (ssize_t i = 0; i < count; ++i) {
            const char b = bytes[i];
            if (frames_ == 0)
                first_[at_] = b;
            else if (check_ == Check::SameFrames && first_[at_] != b)
                broken_ = true;
            if (check_ == Check::UniformFrames && at_ >= 2 && b != current_[at_ % 2])
                broken_ = true;
            if (at_ < 2)
                current_[at_] = b;
            if (++at_ == kFrame) {
                at_ = 0;
                ++frames_;
            }
        }
    }

    int master_ = -1, slave_ = -1;  // the slave stays open: the line stays up across the program's opens
    int stop_[2] = {-1, -1};
    QString path_;
    std::thread reader_;
    std::atomic<bool> armed_{false};
    std::atomic<int> frames_{0};
    std::atomic<bool> broken_{false};
    std::atomic<qint64> frameBytes_{0};
    Check check_ = Check::SameFrames;
    qsizetype at_ = 0;
    char first_[kFrame] = {};
    char current_[2] = {};
};

}  // namespace

Q_DECLARE_METATYPE(DrainingBoard::Check)

class TstFrameAllocations : public QObject {
    Q_OBJECT
private slots:
    void automaticModeAllocatesNothingPerFrame_data();
    void automaticModeAllocatesNothingPerFrame();
};

void TstFrameAllocations::automaticModeAllocatesNothingPerFrame_data()
{
    QTest::addColumn<bool>("changing");
    QTest::addColumn<bool>("changedOnly");
    QTest::newRow("the window unchanged: the frame goes out again") << false << false;
    QTest::newRow("the window changing every frame") << true << false;
    // Each frame compared with the last one sent, and copied.
    QTest::newRow("the window changing, only changed frames sent") << true << true;
}

void TstFrameAllocations::automaticModeAllocatesNothingPerFrame()
{
    QFETCH(bool, changing);
    QFETCH(bool, changedOnly);
    DrainingBoard board;
    QVERIFY(board.isOpen());
    ptytest::VirtualPorts ports;
    QVERIFY(ports.registerPort(1, board.path()));

    // A window whose whole face is one colour that moves on with every capture.
    std::atomic<int> shade{0};
    fake::FakeWindow target;
    target.handle = 7;
    target.title = "streamed window";
    target.rect = {0, 0, kWidth, kHeight};
    target.pixel = [&shade, changing](int x, int y) {
        if (changing && x == 0 && y == 0)
            ++shade;
        const auto v = std::uint8_t(40 + 8 * (shade % 16));
        return fake::Bgr{v, std::uint8_t(255 - v), 128};
    };
    auto windows = std::make_unique<fake::FakeWindowSystem>(std::vector<fake::FakeWindow>{target});
    windows->change = changing ? capture::RenderChange{} : capture::RenderChange{false, 0, 0, 0, 0};
    RecordingDialogs dialogs;
    main_form::TMainDeps deps;
    deps.windows = std::move(windows);
    deps.dialogs = &dialogs;
    main_form::TMain main(std::move(deps));
    auto& u = main.form();
    u.HandlName->setText("streamed window");
    u.BtnSearchHandl->click();
    QCOMPARE(u.HandlNr->text(), QStringLiteral("OK"));
    u.Stretch_xs->setText("0");
    u.Stretch_ys->setText("0");
    u.Stretch_xe->setText(QString::number(kWidth));
    u.Stretch_ye->setText(QString::number(kHeight));
    u.LCD_w->setText(QString::number(kWidth));
    u.LCD_h->setText(QString::number(kHeight));
    u.RBPortrait->setChecked(true);
    u.BtnStretch->click();
    u.CB_ComPort->setCurrentIndex(0);
    u.BtnOpen->click();
    QVERIFY(u.LED_Comport->isChecked());
    u.BtnConnect->click();
    u.RBSetting->setChecked(true);
    u.RBAktiv->setChecked(true);
    u.BtnSendOne->setEnabled(true);
    u.BtnSendCyclic->setEnabled(true);
    QVERIFY(dialogs.errors.isEmpty());
    QTest::qWait(200);  // whatever the workflow wrote has gone
    board.startFrames(changing ? DrainingBoard::Check::UniformFrames : DrainingBoard::Check::SameFrames);

    // Counted from the end of one frame to the end of another, many frames later, with nothing
    // but automatic mode running: the window's own event loop, its ticks, the writer's thread.
    // The warm-up outlasts the LED timer's first turns: after 30 frames Qt's timer dispatch was
    // seen to grow its own list of timers once (a reallocation when it re-inserts a timer that
    // fired), which is no frame's doing. A malloc counted anyway prints where it came from.
    constexpr int kWarmUp = 150, kCounted = 400;
    int sent = 0;
    std::size_t newBefore = 0, mallocBefore = 0, newAfter = 0, mallocAfter = 0;
    QEventLoop loop;
    QObject::connect(&main, &main_form::TMain::frameSent, &loop, [&] {
        ++sent;
        if (sent == kWarmUp) {
            newBefore = support::operatorNewCalls();
            mallocBefore = mallocCalls;
            traceArmed = true;
        } else if (sent == kWarmUp + kCounted) {
            newAfter = support::operatorNewCalls();
            mallocAfter = mallocCalls;
            traceArmed = false;
            loop.quit();
        }
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);  // a bound for a writer that hangs
    main.setSendChangedOnly(changedOnly);
    u.Cyclic_Time->setText("2");
    u.BtnSendCyclic->click();
    QVERIFY(main.state().SendState == base::ssAutomatic);
    loop.exec();
    QCOMPARE(sent, kWarmUp + kCounted);
    u.BtnSendCyclic->click();
    QTRY_VERIFY(!main.frameBeingWritten());
    QCOMPARE(main.state().SendState, base::ssIdle);

    qInfo("%d frames: %zu operator new, %zu malloc%s", kCounted, newAfter - newBefore, mallocAfter - mallocBefore,
          kCountsMalloc ? "" : " (not counted here)");
    QCOMPARE(newAfter - newBefore, std::size_t(0));
    if (kCountsMalloc && mallocAfter != mallocBefore && traceDepth > 0)
        ::backtrace_symbols_fd(tracePoints, traceDepth, 2);  // where the first one came from
    if (kCountsMalloc)
        QCOMPARE(mallocAfter - mallocBefore, std::size_t(0));
    // Every frame counted reached the board, whole, in order.
    QTRY_VERIFY(board.frames() >= kWarmUp + kCounted);
    QTest::qWait(100);
    QCOMPARE(board.bytesOfFrames() % kFrame, qint64(0));
    QVERIFY(board.inStep());
    if (changing)
        QVERIFY(shade >= kWarmUp + kCounted);
    QVERIFY(dialogs.errors.isEmpty());
}

QTEST_MAIN(TstFrameAllocations)
#include "tst_frame_allocations.moc"

// When a write ends: a slow board never times out, a stalled one does after the timeout from its
// last byte, an unplug or a stop ends it at once.
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "LinkFixture.h"

using namespace linktest;

namespace {

// The descriptors this process holds on `path`.
QList<int> descriptorsOn(const QString& path)
{
    QList<int> found;
    const QByteArray wanted = path.toLocal8Bit();
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return found;
    while (const dirent* entry = ::readdir(dir)) {
        char target[PATH_MAX];
        const QByteArray link = QByteArray("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(link.constData(), target, sizeof target);
        if (n > 0 && QByteArray(target, n) == wanted)
            found << QByteArray(entry->d_name).toInt();
    }
    ::closedir(dir);
    return found;
}

// Opens the port and returns the descriptor it writes on the board's line; -1 when not found.
// The port opens two: first the one that holds the device and its lock, then the one it writes.
int openPort(Line& line)
{
    const QList<int> before = descriptorsOn(line.board.slavePath());
    line.port.Open();
    QList<int> opened = descriptorsOn(line.board.slavePath());
    for (const int fd : before)
        opened.removeAll(fd);
    return opened.size() == 2 ? std::max(opened.front(), opened.back()) : -1;
}

bool nonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK);
}

// How many bytes the line holds while the board reads nothing.
qsizetype lineCapacity()
{
    ptytest::BoardPty board;
    board.setReading(false);
    const int fd = ::open(board.slavePath().toLocal8Bit().constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const QByteArray chunk(4096, 'c');
    qsizetype held = 0;
    for (ssize_t n; (n = ::write(fd, chunk.constData(), size_t(chunk.size()))) > 0;)
        held += n;
    ::close(fd);
    return held;
}

// Interrupts `target` with SIGUSR2 (a handler without SA_RESTART) every 2 ms, for at most `ms`.
class SignalRain {
public:
    SignalRain(pthread_t target, int ms)
    {
        struct sigaction action {};
        action.sa_handler = [](int) { hits = hits + 1; };
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR2, &action, &previous_);
        thread_ = std::thread([this, target, ms] {
            for (int waited = 0; waited < ms && !stop_; waited += 2) {
                ::pthread_kill(target, SIGUSR2);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~SignalRain()
    {
        stop_ = true;
        thread_.join();
        ::sigaction(SIGUSR2, &previous_, nullptr);
    }
    static inline volatile std::sig_atomic_t hits = 0;

private:
    struct sigaction previous_ {};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Blocks the real-time signals in the calling thread while it lives.
class RealTimeSignalsBlocked {
public:
    RealTimeSignalsBlocked()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
            sigaddset(&set, number);
        ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~RealTimeSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_;
};

}  // namespace

class TstWriteStall : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void steadyBoardNeverTimesOut_data();
    void steadyBoardNeverTimesOut();
    void stallEndsTheWrite_data();
    void stallEndsTheWrite();
    void unplugDuringTheWrite_data();
    void unplugDuringTheWrite();
    void stopCutsTheWaitShort_data();
    void stopCutsTheWaitShort();
};

void TstWriteStall::initTestCase()
{
    QCOMPARE(takeForeignSignal(), 0);
}

void TstWriteStall::steadyBoardNeverTimesOut_data()
{
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("burst");  // the board takes this many bytes, then rests
    QTest::addColumn<int>("pauseMs");
    // The line frees room in steps of about 4 KiB: each step must come well within the timeout.
    QTest::newRow("16_kb_per_s") << 800 << 256 << 16;
    QTest::newRow("32_kb_per_s") << 800 << 512 << 16;
    // Several quarter timeouts without a byte, yet never the whole timeout.
    QTest::newRow("rests_near_the_timeout") << 1000 << 4096 << 300;
}

// A slow board that keeps taking bytes: the frame takes several timeouts, and is not one.
void TstWriteStall::steadyBoardNeverTimesOut()
{
    QFETCH(int, timeoutMs);
    QFETCH(int, burst);
    QFETCH(int, pauseMs);
    const qsizetype capacity = lineCapacity();
    QVERIFY(capacity > 0);
    Line line;
    QVERIFY2(line.ready(), qPrintable(line.board.errorString()));
    auto& [ports, board, port] = line;
    const int fd = openPort(line);
    QVERIFY(fd >= 0);
    QVERIFY(nonBlocking(fd));
    port.SetWriteTimeout(timeoutMs);
    board.setPace(burst, pauseMs);
    // Beyond what the line holds (which varies by a few KiB while the board reads), two
    // timeouts' worth of the board's pace.
    const QByteArray frame = pattern(capacity + 16384 + qsizetype(burst) * (2 * timeoutMs / pauseMs));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(writeError(port, frame), QString());
    QVERIFY2(clock.elapsed() > timeoutMs, "the frame did not outlast the timeout: nothing was tested");
    QVERIFY(nonBlocking(fd));
    QCOMPARE(port.OwedBytes(), qint64(0));
    board.setPace(0, 0);
    QCOMPARE(board.readExact(frame.size()), frame);
    QCOMPARE(board.readAll(50), QByteArray());
}

void TstWriteStall::stallEndsTheWrite_data()
{
    QTest::addColumn<int>("budget");  // bytes the board takes once the write started
    QTest::addColumn<int>("burst");   // 0: at full speed
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<bool>("signalsBlocked");  // the writing thread blocks the real-time signals
    QTest::addColumn<bool>("otherSignals");    // another signal keeps interrupting the write
    QTest::newRow("stops_before_the_frame") << 0 << 0 << 0 << false << false;
    QTest::newRow("stops_mid_frame") << 20000 << 0 << 0 << false << false;
    // Taking the budget lasts longer than the timeout (the line frees room in steps of about
    // 4 KiB, each well within it): the time counts from the last byte.
    QTest::newRow("stops_after_slow_progress") << 40960 << 1024 << 20 << false << false;
    QTest::newRow("other_signals") << 20000 << 0 << 0 << false << true;
    QTest::newRow("signals_blocked") << 20000 << 0 << 0 << true << false;
    QTest::newRow("signals_blocked_slow_progress") << 40960 << 1024 << 20 << true << false;
    QTest::newRow("signals_blocked_other_signals") << 20000 << 0 << 0 << true << true;
}

// A board that stops taking bytes ends the write once nothing went out for the timeout: not
// before, not never; what reached the line is counted, the rest is owed.
void TstWriteStall::stallEndsTheWrite()
{
    QFETCH(int, budget);
    QFETCH(int, burst);
    QFETCH(int, pauseMs);
    QFETCH(bool, signalsBlocked);
    QFETCH(bool, otherSignals);
    const int timeoutMs = 500;
    Line line;
    QVERIFY2(line.ready(), qPrintable(line.board.errorString()));
    auto& [ports, board, port] = line;
    const int fd = openPort(line);
    QVERIFY(fd >= 0);
    port.SetWriteTimeout(timeoutMs);
    board.setPace(burst, pauseMs);
    board.stopReadingAfter(budget);
    const QByteArray frame = frameNumber(1);
    QString error;
    QElapsedTimer clock;
    qint64 elapsed = 0;
    SignalRain::hits = 0;
    {
        Rescue rescue(board, 20000);
        std::optional<RealTimeSignalsBlocked> blocked;
        if (signalsBlocked)
            blocked.emplace();
        std::optional<SignalRain> rain;
        if (otherSignals)
            rain.emplace(::pthread_self(), 15000);
        clock.start();
        error = writeError(port, frame);
        elapsed = clock.elapsed();
    }
    QCOMPARE(error, timedOutMessage());
    QVERIFY2(elapsed >= timeoutMs, qPrintable(QStringLiteral("timed out after %1 ms").arg(elapsed)));
    QVERIFY2(elapsed < timeoutMs + 10000, qPrintable(QStringLiteral("timed out after %1 ms").arg(elapsed)));
    if (otherSignals)
        QVERIFY(SignalRain::hits > 0);
    QCOMPARE(board.receivedCount(), qsizetype(budget));  // the board had stopped
    QVERIFY(nonBlocking(fd));
    // What cut the blocked write short was no signal another part of the program handles.
    struct sigaction foreign {};
    QCOMPARE(::sigaction(SIGRTMAX, nullptr, &foreign), 0);
    QVERIFY(foreign.sa_handler == onForeignSignal);
    QCOMPARE(int(foreignSignals), 0);
    const qint64 owed = port.OwedBytes();
    QVERIFY(owed > 0);
    QVERIFY(owed < frame.size());
    // Nothing to write goes through at once, even to a full line.
    QCOMPARE(port.Write(frame.constData(), 0), qint64(0));
    QCOMPARE(port.OwedBytes(), owed);
    // Exactly what the write counted as handed over reached the board.
    board.setPace(0, 0);
    board.setReading(true);
    const qsizetype reached = frame.size() - owed;
    QCOMPARE(board.readExact(reached), frame.left(reached));
    QCOMPARE(board.readAll(50), QByteArray());
}

void TstWriteStall::unplugDuringTheWrite_data()
{
    QTest::addColumn<int>("burst");  // the board's pace while the write goes on; 0: it stopped
    QTest::newRow("while_the_board_reads") << 512;
    QTest::newRow("while_the_line_is_full") << 0;
}

// The cable pulled while a frame is going out: the write fails at once as gone, owing nothing.
void TstWriteStall::unplugDuringTheWrite()
{
    QFETCH(int, burst);
    Line line;
    QVERIFY2(line.ready(), qPrintable(line.board.errorString()));
    auto& [ports, board, port] = line;
    const int fd = openPort(line);
    QVERIFY(fd >= 0);
    port.SetWriteTimeout(20000);
    if (burst > 0)
        board.setPace(burst, 10);
    else
        board.stopReadingAfter(20000);
    // The board side pulls the cable once 20000 bytes arrived and the write is under way.
    std::thread unplug([&board] {
        for (int waited = 0; board.receivedCount() < 20000 && waited < 10000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        board.hangUp();
    });
    const QByteArray frame = frameNumber(1);
    const QString error = writeError(port, frame);
    unplug.join();
    QCOMPARE(error, QStringLiteral("Error writing to COM1: the device is no longer connected (error code: %1)")
                        .arg(int(QSerialPort::ResourceError)));
    QCOMPARE(port.OwedBytes(), qint64(0));
    QVERIFY(nonBlocking(fd));
    QTRY_VERIFY_WITH_TIMEOUT(!port.Connected(), 10000);
    port.Close();
}

void TstWriteStall::stopCutsTheWaitShort_data()
{
    QTest::addColumn<bool>("signalsBlocked");  // the write waits in poll() instead of write()
    QTest::newRow("blocking_write") << false;
    QTest::newRow("poll") << true;
}

// A stop asked for while a frame waits for room ends the write at once, not at its timeout;
// the device is still there, so the rest is owed and goes out first when the board reads.
void TstWriteStall::stopCutsTheWaitShort()
{
    QFETCH(bool, signalsBlocked);
    Line line;
    QVERIFY2(line.ready(), qPrintable(line.board.errorString()));
    auto& [ports, board, port] = line;
    int stop[2] = {-1, -1};
    QCOMPARE(::pipe2(stop, O_CLOEXEC | O_NONBLOCK), 0);
    port.Open();
    port.SetWriteTimeout(60000);
    port.SetCancelDescriptor(stop[0]);
    const QByteArray a = frameNumber(1), b = frameNumber(2);
    board.stopReadingAfter(20000);
    // The stop comes once the board stopped and the write waits.
    QElapsedTimer sinceStop;
    std::atomic<bool> stopped{false};
    std::thread stopper([&board, &stop, &sinceStop, &stopped] {
        for (int waited = 0; board.receivedCount() < 20000 && waited < 10000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sinceStop.start();
        stopped = true;
        const char one = 1;
        (void)!::write(stop[1], &one, 1);
    });
    serial::ComPortError::Kind kind = serial::ComPortError::Kind::Other;
    {
        Rescue rescue(board, 20000);
        std::optional<RealTimeSignalsBlocked> blocked;
        if (signalsBlocked)
            blocked.emplace();
        try {
            port.Write(a.constData(), a.size());
        } catch (const serial::ComPortError& e) {
            kind = e.kind();
        }
    }
    const qint64 tookMs = stopped ? sinceStop.elapsed() : -1;
    stopper.join();
    QCOMPARE(int(kind), int(serial::ComPortError::Kind::Cancelled));
    // The write looks for the stop every 20 ms; at its slowest pace it would wait seconds.
    QVERIFY2(tookMs >= 0 && tookMs < 1000, qPrintable(QStringLiteral("the write ended %1 ms after the stop").arg(tookMs)));
    const qint64 owed = port.OwedBytes();
    QVERIFY(owed > 0);
    QVERIFY(owed < a.size());
    // Without the stop pending, the owed rest and the next frame go out in order.
    char drained = 0;
    QCOMPARE(::read(stop[0], &drained, 1), ssize_t(1));
    board.setReading(true);
    QCOMPARE(writeError(port, b), QString());
    QCOMPARE(board.readExact(a.size() + b.size()), a + b);
    QCOMPARE(board.readAll(50), QByteArray());
    ::close(stop[0]);
    ::close(stop[1]);
}

QTEST_GUILESS_MAIN(TstWriteStall)
#include "tst_write_stall.moc"

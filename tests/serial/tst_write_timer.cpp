// The write's stall timer and its signal: it interrupts the thread that writes, whichever it is;
// one timer per open port; a part of the program that takes the signal later keeps it.
#include <QTest>

#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include "LinkFixture.h"

using namespace linktest;

namespace {

// The POSIX timers of this process; -1 when the system does not list them.
int posixTimers()
{
    std::ifstream list("/proc/self/timers");
    if (!list)
        return -1;
    int count = 0;
    for (std::string text; std::getline(list, text);)
        count += text.rfind("ID:", 0) == 0;
    return count;
}

}  // namespace

class TstWriteTimer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void writeFromAnotherThread();
    void timerLivesWithTheOpenPort();
    void signalTakenByAnotherPart();
};

void TstWriteTimer::initTestCase()
{
    QCOMPARE(takeForeignSignal(), 0);
}

// The timer interrupts the thread that writes, whichever it is, and only that one.
void TstWriteTimer::writeFromAnotherThread()
{
    Line line;
    QVERIFY2(line.ready(), qPrintable(line.board.errorString()));
    auto& [ports, board, port] = line;
    port.Open();
    port.SetWriteTimeout(300);
    const QByteArray a = frameNumber(1), b = frameNumber(2);
    QCOMPARE(writeError(port, a), QString());  // the first writer is this thread
    QCOMPARE(board.readExact(a.size()), a);
    QString error;
    {
        Rescue rescue(board, 20000);
        board.setReading(false);
        std::thread writer([&] { error = writeError(port, b); });
        writer.join();
    }
    QCOMPARE(error, timedOutMessage());
    // And back on this thread.
    const qint64 owed = port.OwedBytes();
    QVERIFY(owed > 0);
    {
        Rescue rescue(board, 20000);
        QCOMPARE(writeError(port, a), timedOutMessage());
    }
    QCOMPARE(port.OwedBytes(), owed);  // the debt could not even start
    board.setReading(true);
    QCOMPARE(writeError(port, a), QString());
    QCOMPARE(board.readExact(b.size() + a.size()), b + a);
}

// One timer per open port, however many frames: Close, a new Open and the port's end drop it.
void TstWriteTimer::timerLivesWithTheOpenPort()
{
    const int before = posixTimers();
    if (before < 0)
        QSKIP("this system does not list a process's timers");
    ptytest::VirtualPorts ports;
    ptytest::BoardPty board;
    QVERIFY(ports.registerPort(1, board));
    board.setPace(4096, 1);  // slower than the writer: every frame fills the line and waits
    const QByteArray frame = frameNumber(1);
    {
        serial::ComPort port;
        port.Open();
        for (int n = 0; n < 3; ++n) {
            QCOMPARE(writeError(port, frame), QString());
            QCOMPARE(posixTimers(), before + 1);
        }
        port.Close();
        QCOMPARE(posixTimers(), before);
        port.Open();
        QCOMPARE(writeError(port, frame), QString());
        QCOMPARE(posixTimers(), before + 1);
        port.Open();
        QCOMPARE(posixTimers(), before);
        QCOMPARE(writeError(port, frame), QString());
        QCOMPARE(posixTimers(), before + 1);
    }
    QCOMPARE(posixTimers(), before);
    QCOMPARE(board.readExact(4 * frame.size()).size(), 4 * frame.size());
}

// A part of the program that takes the port's signal later keeps it to itself, and the port's
// writes still end when the board stalls.
void TstWriteTimer::signalTakenByAnotherPart()
{
    Line line;
    QVERIFY2(line.ready(), qPrintable(line.board.errorString()));
    auto& [ports, board, port] = line;
    port.Open();
    port.SetWriteTimeout(300);
    board.setPace(4096, 1);  // the frame waits: the port's handler is in place
    const QByteArray a = frameNumber(1);
    QCOMPARE(writeError(port, a), QString());
    QCOMPARE(board.readExact(a.size()), a);
    int taken = 0;  // the real-time signal with a handler, besides the test's own
    for (int number = SIGRTMIN; number < SIGRTMAX; ++number) {
        struct sigaction action {};
        if (::sigaction(number, nullptr, &action) == 0 && !(action.sa_flags & SA_SIGINFO) && action.sa_handler != SIG_DFL)
            taken = number;
    }
    QVERIFY(taken != 0);
    struct sigaction theirs {};
    theirs.sa_handler = onForeignSignal;
    theirs.sa_flags = SA_RESTART;
    sigemptyset(&theirs.sa_mask);
    struct sigaction ours {};
    QCOMPARE(::sigaction(taken, &theirs, &ours), 0);
    foreignSignals = 0;
    board.setPace(0, 0);
    board.setReading(false);
    QString error;
    {
        Rescue rescue(board, 20000);
        error = writeError(port, frameNumber(2));
    }
    ::sigaction(taken, &ours, nullptr);
    QCOMPARE(error, timedOutMessage());
    QCOMPARE(int(foreignSignals), 0);
}

QTEST_GUILESS_MAIN(TstWriteTimer)
#include "tst_write_timer.moc"

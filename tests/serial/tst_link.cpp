// The serial library on its own: reply assembly, the speed list, the port names, and ComPort on a
// real pseudo-terminal whose board side the test holds.
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QTest>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "BoardPty.h"
#include "VirtualPorts.h"
#include "serial/ComPort.h"
#include "serial/PortNames.h"
#include "serial/ReplyLine.h"
#include "serial/SpeedTable.h"

namespace {

// Feeds bytes one by one; returns the lines handed over.
QStringList assemble(QString& line, const QByteArray& bytes)
{
    QStringList lines;
    for (const char byte : bytes) {
        if (const auto complete = serial::feedReplyByte(line, static_cast<unsigned char>(byte)))
            lines << *complete;
    }
    return lines;
}

bool endsWithErrorCode(const QString& message)
{
    static const QRegularExpression code(QStringLiteral(" \\(error code: -?\\d+\\)$"));
    return code.match(message).hasMatch();
}

QByteArray pattern(qsizetype n)
{
    QByteArray bytes(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// A board on virtual port COM1 and the port the program would use for it, still closed.
struct Line {
    ptytest::VirtualPorts ports;
    ptytest::BoardPty board;
    serial::ComPort port;
    Line()
    {
        ports.registerPort(1, board);
        port.SetPort(QStringLiteral("COM1"));
    }
    bool ready() const { return ports.isValid() && board.isOpen(); }
};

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

// Opens the port and returns the descriptor it opened on the board's line; -1 when not one.
int openPort(Line& line)
{
    const QList<int> before = descriptorsOn(line.board.slavePath());
    line.port.Open();
    QList<int> opened = descriptorsOn(line.board.slavePath());
    for (const int fd : before)
        opened.removeAll(fd);
    return opened.size() == 1 ? opened.front() : -1;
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

QString timedOutMessage()
{
    return QStringLiteral("Error writing to COM1: the device takes no more data (write timed out) (error code: %1)")
        .arg(int(QSerialPort::TimeoutError));
}

// What a write threw; empty when it returned.
QString writeError(serial::ComPort& port, const QByteArray& bytes)
{
    try {
        port.Write(bytes.constData(), bytes.size());
    } catch (const serial::ComPortError& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// Lets a board that stopped read again after `ms` (unless cancelled first), so that a write
// that never times out ends and fails its test instead of hanging it.
class Rescue {
public:
    Rescue(ptytest::BoardPty& board, int ms)
        : thread_([this, &board, ms] {
              for (int waited = 0; waited < ms && !cancelled_; waited += 10)
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              if (!cancelled_)
                  board.setReading(true);
          })
    {
    }
    ~Rescue()
    {
        cancelled_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> cancelled_{false};
    std::thread thread_;
};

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

// A real-time signal another part of the program handles: the port's writing must leave it be.
volatile std::sig_atomic_t foreignSignals = 0;
void onForeignSignal(int)
{
    foreignSignals = foreignSignals + 1;
}

// A device that sends queued bytes to `line` a chunk per wait and fails once `budget` bytes
// have gone out: it then takes nothing more (code NoError: a stall) or reports `code`.
class FaultyQueue final : public serial::OutputQueue {
public:
    QByteArray line;
    qint64 budget = -1;  // -1: never fails
    int code = int(QSerialPort::NoError);
    qsizetype chunk = 4096;

    bool append(const char* data, qint64 count) override
    {
        queued_.append(data, count);
        return true;
    }
    qint64 pending() const override { return queued_.size(); }
    bool drain(int) override
    {
        qint64 take = std::min<qint64>(chunk, queued_.size());
        if (budget >= 0)
            take = std::min<qint64>(take, budget - line.size());
        if (take <= 0) {
            failed_ = true;
            return false;
        }
        line += queued_.left(take);
        queued_.remove(0, take);
        return true;
    }
    void discard() override { queued_.clear(); }
    QString errorText() const override { return failed_ ? QStringLiteral("injected fault") : QString(); }
    int errorCode() const override { return failed_ ? code : int(QSerialPort::NoError); }

private:
    QByteArray queued_;
    bool failed_ = false;
};

// Frames that differ from one another, as consecutive pictures do.
QByteArray frameNumber(int n, qsizetype size = 153600)
{
    QByteArray bytes = pattern(size);
    for (qsizetype i = 0; i < size; i += 97)
        bytes[i] = char(n);
    return bytes;
}

bool writeFails(serial::ComPort& port, const QByteArray& bytes)
{
    try {
        port.Write(bytes.constData(), bytes.size());
    } catch (const serial::ComPortError&) {
        return true;
    }
    return false;
}

// What forgives the bytes a failed write still owes.
enum class Forgive { CloseAndOpen, OpenAgain, Unplug };

}  // namespace

Q_DECLARE_METATYPE(Forgive)

class TstLink : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void speedTable_data();
    void speedTable();
    void replyAssembly_data();
    void replyAssembly();
    void replyBound();

    void resolvePortReadsTheRuntimeFolderAtEachCall();

    void openAtEverySpeed_data();
    void openAtEverySpeed();
    void openFails_data();
    void openFails();
    void closeWhenClosed();
    void writeWholeBuffer_data();
    void writeWholeBuffer();
    void receivedBytesWaitForTheWrite();
    void noNestedAnnouncement();
    void hangUpFailsWrites_data();
    void hangUpFailsWrites();
    void stalledWriteThrows();
    void failedWriteOwesTheRest_data();
    void failedWriteOwesTheRest();
    void debtIsForgiven_data();
    void debtIsForgiven();
    void bufferedWrite_data();
    void bufferedWrite();
    void bufferedDebtPaidInParts();

    void steadyBoardNeverTimesOut_data();
    void steadyBoardNeverTimesOut();
    void stallEndsTheWrite_data();
    void stallEndsTheWrite();
    void unplugDuringTheWrite_data();
    void unplugDuringTheWrite();
    void stopCutsTheWaitShort_data();
    void stopCutsTheWaitShort();
    void owedRestFinishedWhenTheBoardReads();
    void writeFromAnotherThread();
    void timerLivesWithTheOpenPort();
    void signalTakenByAnotherPart();
};

void TstLink::initTestCase()
{
    // Before any write of this process picks its signal.
    struct sigaction action {};
    action.sa_handler = onForeignSignal;
    sigemptyset(&action.sa_mask);
    QCOMPARE(::sigaction(SIGRTMAX, &action, nullptr), 0);
}

void TstLink::speedTable_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("baud");  // 0: no speed, the port keeps its own
    QTest::newRow("none_selected") << -1 << 0;
    QTest::newRow("4800") << 0 << 4800;
    QTest::newRow("9600") << 1 << 9600;
    QTest::newRow("14400") << 2 << 14400;
    QTest::newRow("19200") << 3 << 19200;
    QTest::newRow("38400") << 4 << 38400;
    QTest::newRow("57600") << 5 << 57600;
    QTest::newRow("115200") << 6 << 115200;
    QTest::newRow("past_the_list") << 7 << 0;
}

void TstLink::speedTable()
{
    QFETCH(int, index);
    QFETCH(int, baud);
    QCOMPARE(serial::speedForIndex(index).value_or(0), baud);
}

void TstLink::replyAssembly_data()
{
    QTest::addColumn<QString>("before");  // RxLine at the start
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("after");
    QTest::newRow("cr_ends") << "" << QByteArray("LM_STOP_OK\r") << QStringList{"LM_STOP_OK"} << "";
    QTest::newRow("cr_lf") << "" << QByteArray("LM_STOP_OK\r\n") << QStringList{"LM_STOP_OK"} << "";
    QTest::newRow("lf_alone_keeps") << "" << QByteArray("LM_STOP_OK\n") << QStringList{} << "LM_STOP_OK";
    QTest::newRow("joined_to_earlier") << "LM_AK" << QByteArray("TIVE_OK\r") << QStringList{"LM_AKTIVE_OK"} << "";
    QTest::newRow("two_lines") << "" << QByteArray("A\rB\r") << QStringList{"A", "B"} << "";
    QTest::newRow("controls_dropped") << "" << QByteArray("L\tM\x01_\x7f" "A\x80\xff\r", 10) << QStringList{"LM_A"} << "";
    QTest::newRow("zero_dropped") << "" << QByteArray("LM\0_A\r", 6) << QStringList{"LM_A"} << "";
    QTest::newRow("lone_cr") << "" << QByteArray("\r") << QStringList{} << "";
    QTest::newRow("two_crs") << "" << QByteArray("\r\r") << QStringList{} << "";
    QTest::newRow("blanks_kept") << "" << QByteArray(" a b \r") << QStringList{" a b "} << "";
}

void TstLink::replyAssembly()
{
    QFETCH(QString, before);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QFETCH(QString, after);
    QString line = before;
    QCOMPARE(assemble(line, bytes), lines);
    QCOMPARE(line, after);
}

void TstLink::replyBound()
{
    const qsizetype max = serial::kMaxReplyLength;
    // Just fits: handed over whole.
    QString line;
    const QByteArray fits = "LM_SEARCH_OK" + QByteArray(max - 12, 'x');
    QCOMPARE(assemble(line, fits + "\r"), QStringList{QString::fromLatin1(fits)});

    // One character too many: the line is dropped up to its CR, storage stays bounded, and the
    // next line is whole.
    const QByteArray tooLong = "LM_SEARCH_OK" + QByteArray(max - 11, 'x');
    QVERIFY(assemble(line, tooLong).isEmpty());
    QVERIFY(serial::isOverlongReply(line));
    QVERIFY(assemble(line, QByteArray(100000, 'y')).isEmpty());
    QCOMPARE(line.size(), max + 1);
    QVERIFY(assemble(line, "\r").isEmpty());
    QCOMPARE(line, QString());
    QCOMPARE(assemble(line, "LM_STOP_OK\r"), QStringList{"LM_STOP_OK"});
}

void TstLink::resolvePortReadsTheRuntimeFolderAtEachCall()
{
    ptytest::VirtualPorts virtualPorts;
    QVERIFY(virtualPorts.isValid());
    QVERIFY(virtualPorts.registerPort(7, "/dev/null"));
    QCOMPARE(serial::resolvePort("COM7"), virtualPorts.linkPath(7));
    QCOMPARE(serial::resolvePort("COM8"), QStringLiteral("/dev/ttyACM7"));
    QCOMPARE(serial::resolvePort("COM21"), QString());
}

void TstLink::openAtEverySpeed_data()
{
    QTest::addColumn<int>("baud");
    for (const qint32 baud : serial::kSpeedTable)
        QTest::newRow(QByteArray::number(baud).constData()) << int(baud);
}

void TstLink::openAtEverySpeed()
{
    QFETCH(int, baud);
    ptytest::VirtualPorts ports;
    ptytest::BoardPty board;
    QVERIFY2(board.isOpen(), qPrintable(board.errorString()));
    QVERIFY(ports.registerPort(2, board));
    serial::ComPort port;
    port.SetPort("COM2");
    port.SetBaudRate(baud);
    port.Open();
    QVERIFY(port.Connected());
    QCOMPARE(port.DeviceName(), ports.linkPath(2));
    // The pty keeps the speed as set, the non-standard 14400 included.
    QCOMPARE(board.lineSpeed(), baud);
    const char byte = 'Z';
    QCOMPARE(port.Write(&byte, 1), qint64(1));
    QCOMPARE(board.readExact(1), QByteArray("Z"));
    port.Close();
    QVERIFY(!port.Connected());
}

void TstLink::openFails_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << "";
    QTest::newRow("COM0") << "COM0";
    QTest::newRow("COM21") << "COM21";
    QTest::newRow("typed_text") << "/dev/null";
    QTest::newRow("no_device") << "COM5";
    QTest::newRow("link_to_no_tty") << "COM6";
}

void TstLink::openFails()
{
    QFETCH(QString, name);
    ptytest::VirtualPorts ports;
    QVERIFY(ports.isValid());
    QVERIFY(ports.registerPort(6, "/dev/null"));  // opens, but is no serial line
    serial::ComPort port;
    port.SetPort(name);
    try {
        port.Open();
        QFAIL("opened");
    } catch (const serial::ComPortError& e) {
        QVERIFY2(endsWithErrorCode(QString::fromUtf8(e.what())), e.what());
    }
    QVERIFY(!port.Connected());
    port.Close();
    QVERIFY(!port.Connected());
}

void TstLink::closeWhenClosed()
{
    serial::ComPort port;
    port.Close();
    port.Close();
    QVERIFY(!port.Connected());
    QCOMPARE(port.InputCount(), qint64(0));
    char byte = 0;
    QCOMPARE(port.Read(&byte, 1), qint64(0));
    try {
        port.Write("x", 1);
        QFAIL("wrote to a closed port");
    } catch (const serial::ComPortError& e) {
        QVERIFY2(endsWithErrorCode(QString::fromUtf8(e.what())), e.what());
    }
}

void TstLink::writeWholeBuffer_data()
{
    QTest::addColumn<int>("burst");  // 0: the board reads at full speed
    QTest::newRow("fast_board") << 0;
    QTest::newRow("slow_board") << 1024;
}

void TstLink::writeWholeBuffer()
{
    QFETCH(int, burst);
    ptytest::VirtualPorts ports;
    ptytest::BoardPty board;
    QVERIFY(ports.registerPort(1, board));
    board.setPace(burst, 1);
    serial::ComPort port;
    port.Open();
    // A full frame is far more than the pty buffer: Write must loop until all is out.
    const QByteArray frame = pattern(153600);
    QCOMPARE(port.Write(frame.constData(), frame.size()), qint64(frame.size()));
    QCOMPARE(board.readExact(frame.size()), frame);
    QCOMPARE(board.readAll(50), QByteArray());
}

void TstLink::receivedBytesWaitForTheWrite()
{
    Line line;
    QVERIFY2(line.ready(), qPrintable(line.board.errorString()));
    auto& [ports, board, port] = line;
    QSignalSpy rx(&port, &serial::ComPort::RxChar);
    port.Open();
    // The reply is already waiting when a long write starts. No event runs before the write, so
    // the bytes wait in the kernel until the write's own waiting reads them.
    QVERIFY(board.write("LM_STOP_OK\r"));
    QThread::msleep(50);
    const QByteArray frame = pattern(153600);
    port.Write(frame.constData(), frame.size());
    QCOMPARE(rx.count(), 0);  // not from inside the write
    QTRY_VERIFY_WITH_TIMEOUT(rx.count() >= 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(port.InputCount(), qint64(11), 10000);
    QByteArray got(11, '\0');
    QCOMPARE(port.Read(got.data(), 11), qint64(11));
    QCOMPARE(got, QByteArray("LM_STOP_OK\r"));
    QCOMPARE(board.readExact(frame.size()), frame);
}

void TstLink::noNestedAnnouncement()
{
    Line line;
    QVERIFY2(line.ready(), qPrintable(line.board.errorString()));
    auto& [ports, board, port] = line;
    port.Open();
    int depth = 0;
    int maxDepth = 0;
    QByteArray taken;
    bool first = true;
    connect(&port, &serial::ComPort::RxChar, this, [&](int count) {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        QByteArray chunk(count, '\0');
        chunk.resize(port.Read(chunk.data(), count));
        taken += chunk;
        if (first) {
            first = false;
            // More bytes arrive while this slot lets events run.
            board.write("second");
            ptytest::BoardPty::pumpEvents(200);
        }
        --depth;
    });
    QVERIFY(board.write("first"));
    QTRY_COMPARE_WITH_TIMEOUT(taken, QByteArray("firstsecond"), 10000);
    QCOMPARE(maxDepth, 1);
}

void TstLink::hangUpFailsWrites_data()
{
    QTest::addColumn<bool>("eventsFirst");
    QTest::newRow("noticed_by_the_event_loop") << true;
    QTest::newRow("noticed_by_the_write") << false;
}

void TstLink::hangUpFailsWrites()
{
    QFETCH(bool, eventsFirst);
    Line line;
    QVERIFY2(line.ready(), qPrintable(line.board.errorString()));
    auto& [ports, board, port] = line;
    QSignalSpy rx(&port, &serial::ComPort::RxChar);
    port.Open();
    board.hangUp();
    // The port notices on its own and stops listening, so the loop does not spin on it.
    if (eventsFirst)
        QTRY_VERIFY_WITH_TIMEOUT(!port.Connected(), 10000);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            port.Write("LM_SEARCH\r", 10);
            QFAIL("wrote to a line that is gone");
        } catch (const serial::ComPortError& e) {
            QVERIFY2(endsWithErrorCode(QString::fromUtf8(e.what())), e.what());
        }
    }
    QCOMPARE(rx.count(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!port.Connected(), 10000);
    port.Close();
    QVERIFY(!port.Connected());
    port.Close();

    // A new board behind the same name opens as usual.
    ptytest::BoardPty second;
    QVERIFY(ports.registerPort(1, second));
    port.Open();
    QVERIFY(port.Connected());
    QCOMPARE(port.Write("ok", 2), qint64(2));
    QCOMPARE(second.readExact(2), QByteArray("ok"));
}

void TstLink::stalledWriteThrows()
{
    Line line;
    QVERIFY2(line.ready(), qPrintable(line.board.errorString()));
    auto& [ports, board, port] = line;
    port.Open();
    port.SetWriteTimeout(300);
    board.setReading(false);
    const QByteArray lots = pattern(1 << 20);
    try {
        port.Write(lots.constData(), lots.size());
        QFAIL("a board that reads nothing took a megabyte");
    } catch (const serial::ComPortError& e) {
        const QString message = QString::fromUtf8(e.what());
        QVERIFY2(message.endsWith(QStringLiteral(" (error code: %1)").arg(int(QSerialPort::TimeoutError))), e.what());
    }
    board.setReading(true);
    port.Close();
}

void TstLink::failedWriteOwesTheRest_data()
{
    QTest::addColumn<bool>("commandNext");  // what goes out first after the board reads again
    QTest::newRow("next_frame") << false;
    QTest::newRow("next_command") << true;
}

void TstLink::failedWriteOwesTheRest()
{
    QFETCH(bool, commandNext);
    Line line;
    QVERIFY2(line.ready(), qPrintable(line.board.errorString()));
    auto& [ports, board, port] = line;
    port.Open();
    port.SetWriteTimeout(300);
    const QByteArray a = frameNumber(1), b = frameNumber(2), c = frameNumber(3), d = frameNumber(4);
    QCOMPARE(port.Write(a.constData(), a.size()), qint64(a.size()));
    // The board stops in the middle of the second frame and the write times out.
    QTRY_COMPARE_WITH_TIMEOUT(board.receivedCount(), a.size(), 10000);
    board.stopReadingAfter(20000);
    QVERIFY(writeFails(port, b));
    QVERIFY(port.OwedBytes() > 0);
    QVERIFY(port.OwedBytes() < b.size());
    board.setReading(true);

    // The rest of the failed frame goes out before anything else.
    QByteArray expected = a + b;
    if (commandNext) {
        for (const char byte : QByteArray("LM_SEARCH\r"))
            port.Write(&byte, 1);
        expected += "LM_SEARCH\r";
    }
    port.Write(c.constData(), c.size());
    port.Write(d.constData(), d.size());
    expected += c + d;
    QCOMPARE(port.OwedBytes(), qint64(0));
    const QByteArray got = board.readExact(expected.size());
    QCOMPARE(got.size(), expected.size());
    QVERIFY(got == expected);
    QCOMPARE(board.readAll(50), QByteArray());
}

void TstLink::debtIsForgiven_data()
{
    QTest::addColumn<Forgive>("how");
    QTest::newRow("close_and_open") << Forgive::CloseAndOpen;
    QTest::newRow("open_again") << Forgive::OpenAgain;
    QTest::newRow("unplug") << Forgive::Unplug;
}

void TstLink::debtIsForgiven()
{
    QFETCH(Forgive, how);
    Line line;
    QVERIFY2(line.ready(), qPrintable(line.board.errorString()));
    auto& [ports, board, port] = line;
    port.Open();
    port.SetWriteTimeout(300);
    const QByteArray a = frameNumber(1), b = frameNumber(2);
    board.stopReadingAfter(20000);
    QVERIFY(writeFails(port, a));
    const qint64 owed = port.OwedBytes();
    QVERIFY(owed > 0);

    ptytest::BoardPty second;
    ptytest::BoardPty* next = &board;
    switch (how) {
    case Forgive::CloseAndOpen:
        port.Close();
        QCOMPARE(port.OwedBytes(), qint64(0));
        port.Open();
        break;
    case Forgive::OpenAgain:
        port.Open();
        break;
    case Forgive::Unplug:
        board.hangUp();
        QTRY_VERIFY_WITH_TIMEOUT(!port.Connected(), 10000);
        QCOMPARE(port.OwedBytes(), qint64(0));
        port.Close();
        QVERIFY(ports.registerPort(1, second));
        port.Open();
        next = &second;
        break;
    }
    board.setReading(true);
    QCOMPARE(port.OwedBytes(), qint64(0));
    // The board starts afresh: the next write is all it gets after what had reached it.
    port.Write(b.constData(), b.size());
    const QByteArray expected = (next == &board ? a.left(a.size() - owed) : QByteArray()) + b;
    const QByteArray got = next->readExact(expected.size());
    QCOMPARE(got.size(), expected.size());
    QVERIFY(got == expected);
    QCOMPARE(next->readAll(50), QByteArray());
}

void TstLink::bufferedWrite_data()
{
    QTest::addColumn<qint64>("budget");  // bytes the device sends before it fails; -1 never
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("owes");      // the rest of the failed frame follows
    const qint64 frame = 153600;
    const int stall = int(QSerialPort::NoError);
    QTest::newRow("no_fault") << qint64(-1) << stall << false;
    QTest::newRow("stall_mid_frame") << frame + 5000 << stall << true;
    QTest::newRow("timeout_mid_frame") << frame + 5000 << int(QSerialPort::TimeoutError) << true;
    QTest::newRow("write_error_mid_frame") << frame + 1 << int(QSerialPort::WriteError) << true;
    QTest::newRow("stall_before_the_frame") << frame << stall << false;
    QTest::newRow("device_gone_mid_frame") << frame + 5000 << int(QSerialPort::ResourceError) << false;
}

// The queued path Windows uses: the frame goes into the device's queue and out while waiting.
void TstLink::bufferedWrite()
{
    QFETCH(qint64, budget);
    QFETCH(int, code);
    QFETCH(bool, owes);
    Line line;
    QVERIFY2(line.ready(), qPrintable(line.board.errorString()));
    auto& [ports, board, port] = line;
    port.Open();
    FaultyQueue device;
    device.budget = budget;
    device.code = code;
    port.SetOutputQueue(&device);
    const QByteArray a = frameNumber(1), b = frameNumber(2), c = frameNumber(3);
    QCOMPARE(port.Write(a.constData(), a.size()), qint64(a.size()));
    const bool failed = writeFails(port, b);
    QCOMPARE(failed, budget >= 0);
    const qint64 reached = device.line.size() - a.size();
    QCOMPARE(port.OwedBytes(), owes ? b.size() - reached : 0);
    if (failed) {
        try {
            device.budget = -1;
            port.Write(b.constData(), 0);  // nothing to write: nothing goes out, the debt waits
        } catch (const serial::ComPortError& e) {
            QFAIL(e.what());
        }
        QCOMPARE(port.OwedBytes(), owes ? b.size() - reached : 0);
    }
    QCOMPARE(port.Write(c.constData(), c.size()), qint64(c.size()));
    const QByteArray expected = a + (failed ? (owes ? b : b.left(reached)) : b) + c;
    QCOMPARE(device.line.size(), expected.size());
    QVERIFY(device.line == expected);
    QCOMPARE(port.OwedBytes(), qint64(0));
    QCOMPARE(board.readAll(50), QByteArray());  // nothing went round the queue
}

void TstLink::bufferedDebtPaidInParts()
{
    Line line;
    QVERIFY2(line.ready(), qPrintable(line.board.errorString()));
    auto& [ports, board, port] = line;
    port.Open();
    FaultyQueue device;
    port.SetOutputQueue(&device);
    const QByteArray a = frameNumber(1), b = frameNumber(2);
    device.budget = 10000;
    QVERIFY(writeFails(port, a));
    QCOMPARE(port.OwedBytes(), a.size() - 10000);
    // Paying fails again part way: the new frame waits, the debt shrinks by what went out.
    device.budget = 50000;
    QVERIFY(writeFails(port, b));
    QCOMPARE(device.line.size(), 50000);
    QCOMPARE(port.OwedBytes(), a.size() - 50000);
    device.budget = -1;
    port.Write(b.constData(), b.size());
    QVERIFY(device.line == a + b);
    // Closing forgives a debt that was never paid.
    device.budget = device.line.size() + 100;
    QVERIFY(writeFails(port, a));
    QVERIFY(port.OwedBytes() > 0);
    port.Close();
    QCOMPARE(port.OwedBytes(), qint64(0));
}

void TstLink::steadyBoardNeverTimesOut_data()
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
void TstLink::steadyBoardNeverTimesOut()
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

void TstLink::stallEndsTheWrite_data()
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
void TstLink::stallEndsTheWrite()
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

void TstLink::unplugDuringTheWrite_data()
{
    QTest::addColumn<int>("burst");  // the board's pace while the write goes on; 0: it stopped
    QTest::newRow("while_the_board_reads") << 512;
    QTest::newRow("while_the_line_is_full") << 0;
}

// The cable pulled while a frame is going out: the write fails at once as gone, owing nothing.
void TstLink::unplugDuringTheWrite()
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
    QCOMPARE(error, QStringLiteral("Error writing to COM1: the device is no longer connected (%1) (error code: %2)")
                        .arg(QString::fromLocal8Bit(std::strerror(EIO)))
                        .arg(int(QSerialPort::ResourceError)));
    QCOMPARE(port.OwedBytes(), qint64(0));
    QVERIFY(nonBlocking(fd));
    QTRY_VERIFY_WITH_TIMEOUT(!port.Connected(), 10000);
    port.Close();
}

void TstLink::stopCutsTheWaitShort_data()
{
    QTest::addColumn<bool>("signalsBlocked");  // the write waits in poll() instead of write()
    QTest::newRow("blocking_write") << false;
    QTest::newRow("poll") << true;
}

// A stop asked for while a frame waits for room ends the write at once, not at its timeout;
// the device is still there, so the rest is owed and goes out first when the board reads.
void TstLink::stopCutsTheWaitShort()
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
    std::thread stopper([&board, &stop] {
        for (int waited = 0; board.receivedCount() < 20000 && waited < 10000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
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
    stopper.join();
    QCOMPARE(int(kind), int(serial::ComPortError::Kind::Cancelled));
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

// A board that stopped in the middle of a frame and reads again later gets the rest of that
// frame before anything else; while it still takes nothing, FinishOwed says so and keeps it.
void TstLink::owedRestFinishedWhenTheBoardReads()
{
    Line line;
    QVERIFY2(line.ready(), qPrintable(line.board.errorString()));
    auto& [ports, board, port] = line;
    port.Open();
    port.SetWriteTimeout(300);
    const QByteArray a = frameNumber(1), b = frameNumber(2);
    QVERIFY(port.FinishOwed(100));  // nothing owed
    board.stopReadingAfter(20000);
    QCOMPARE(writeError(port, a), timedOutMessage());
    const qint64 owed = port.OwedBytes();
    QVERIFY(owed > 0);
    QVERIFY(!port.FinishOwed(200));
    QCOMPARE(port.OwedBytes(), owed);
    QVERIFY(port.Connected());
    board.setReading(true);
    QVERIFY(port.FinishOwed(5000));
    QCOMPARE(port.OwedBytes(), qint64(0));
    QCOMPARE(board.readExact(a.size()), a);
    QCOMPARE(writeError(port, b), QString());
    QCOMPARE(board.readExact(b.size()), b);
    QCOMPARE(board.readAll(50), QByteArray());
    // A board that went away meanwhile: FinishOwed fails as a write does, the debt forgiven.
    board.stopReadingAfter(20000);
    QCOMPARE(writeError(port, a), timedOutMessage());
    board.hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(!port.Connected(), 10000);
    try {
        port.FinishOwed(200);
        QFAIL("a board that went away took the owed rest");
    } catch (const serial::ComPortError& e) {
        QCOMPARE(int(e.kind()), int(serial::ComPortError::Kind::Gone));
    }
    QCOMPARE(port.OwedBytes(), qint64(0));
}

// The timer interrupts the thread that writes, whichever it is, and only that one.
void TstLink::writeFromAnotherThread()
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
void TstLink::timerLivesWithTheOpenPort()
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
void TstLink::signalTakenByAnotherPart()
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

QTEST_GUILESS_MAIN(TstLink)
#include "tst_link.moc"

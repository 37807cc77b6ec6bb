// What a failed write still owes the board: the rest goes out first, is forgiven by a close, an
// open or an unplug, and is paid through the queue Windows uses.
#include <QTest>

#include "LinkFixture.h"

using namespace linktest;

namespace {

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

class TstWriteDebt : public QObject {
    Q_OBJECT
private slots:
    void stalledWriteThrows();
    void failedWriteOwesTheRest_data();
    void failedWriteOwesTheRest();
    void debtIsForgiven_data();
    void debtIsForgiven();
    void bufferedWrite_data();
    void bufferedWrite();
    void bufferedDebtPaidInParts();

    void owedRestFinishedWhenTheBoardReads();
};

void TstWriteDebt::stalledWriteThrows()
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

void TstWriteDebt::failedWriteOwesTheRest_data()
{
    QTest::addColumn<bool>("commandNext");  // what goes out first after the board reads again
    QTest::newRow("next_frame") << false;
    QTest::newRow("next_command") << true;
}

void TstWriteDebt::failedWriteOwesTheRest()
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

void TstWriteDebt::debtIsForgiven_data()
{
    QTest::addColumn<Forgive>("how");
    QTest::newRow("close_and_open") << Forgive::CloseAndOpen;
    QTest::newRow("open_again") << Forgive::OpenAgain;
    QTest::newRow("unplug") << Forgive::Unplug;
}

void TstWriteDebt::debtIsForgiven()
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

void TstWriteDebt::bufferedWrite_data()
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
void TstWriteDebt::bufferedWrite()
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

void TstWriteDebt::bufferedDebtPaidInParts()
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

// A board that stopped in the middle of a frame and reads again later gets the rest of that
// frame before anything else; while it still takes nothing, FinishOwed says so and keeps it.
void TstWriteDebt::owedRestFinishedWhenTheBoardReads()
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

QTEST_GUILESS_MAIN(TstWriteDebt)
#include "tst_write_debt.moc"

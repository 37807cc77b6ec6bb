// Writing and reading on a line the board holds: whole frames, replies during a write, and a
// line that hangs up.
#include <QSignalSpy>
#include <QThread>
#include <QTest>

#include "LinkFixture.h"

using namespace linktest;

class TstPortIo : public QObject {
    Q_OBJECT
private slots:
    void writeWholeBuffer_data();
    void writeWholeBuffer();
    void receivedBytesWaitForTheWrite();
    void noNestedAnnouncement();
    void hangUpFailsWrites_data();
    void hangUpFailsWrites();
};

void TstPortIo::writeWholeBuffer_data()
{
    QTest::addColumn<int>("burst");  // 0: the board reads at full speed
    QTest::newRow("fast_board") << 0;
    QTest::newRow("slow_board") << 1024;
}

void TstPortIo::writeWholeBuffer()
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

void TstPortIo::receivedBytesWaitForTheWrite()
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

void TstPortIo::noNestedAnnouncement()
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

void TstPortIo::hangUpFailsWrites_data()
{
    QTest::addColumn<bool>("eventsFirst");
    QTest::newRow("noticed_by_the_event_loop") << true;
    QTest::newRow("noticed_by_the_write") << false;
}

void TstPortIo::hangUpFailsWrites()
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

QTEST_GUILESS_MAIN(TstPortIo)
#include "tst_port_io.moc"

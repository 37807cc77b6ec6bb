// FrameWriter on a real pseudo-terminal: a frame written on the writer's thread arrives whole,
// its end is announced from the event loop, a cut ends a write that waits within its bound, and
// the writes after a cut, across a close and an open, go through whole and uncut.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include "LinkFixture.h"
#include "serial/FrameWriter.h"

using namespace linktest;

class TstFrameWriter : public QObject {
    Q_OBJECT
private slots:
    void frameArrivesWholeAndItsEndIsAnnounced();
    void abandonEndsAWaitingWriteSoon_data();
    void abandonEndsAWaitingWriteSoon();
    void closeEndsAWriteInProgress_data();
    void closeEndsAWriteInProgress();
};

// Written on the writer's thread while this one goes on: one announcement, from the event loop,
// then the frame is booked without waiting.
void TstFrameWriter::frameArrivesWholeAndItsEndIsAnnounced()
{
    Line line;
    QVERIFY2(line.ready(), qPrintable(line.board.errorString()));
    line.port.Open();
    serial::FrameWriter writer(line.port);
    QSignalSpy ended(&writer, &serial::FrameWriter::ended);
    QVERIFY(writer.CanStart());
    const QByteArray frame = frameNumber(1);
    writer.Start(frame.constData(), frame.size());
    QVERIFY(writer.Busy());
    QCOMPARE(ended.count(), 0);  // never from inside Start
    QVERIFY(ended.wait(10000));
    QVERIFY(writer.Ended());
    QElapsedTimer clock;
    clock.start();
    writer.Finish();
    QVERIFY2(clock.elapsed() < 100, qPrintable(QStringLiteral("Finish waited %1 ms").arg(clock.elapsed())));
    QVERIFY(!writer.Busy());
    QCOMPARE(line.board.readExact(frame.size()), frame);
    QCOMPARE(line.port.OwedBytes(), qint64(0));
    QCOMPARE(ended.count(), 1);
}

void TstFrameWriter::abandonEndsAWaitingWriteSoon_data()
{
    QTest::addColumn<bool>("reopen");  // the port closed and opened again after the cut
    QTest::newRow("same port") << false;
    QTest::newRow("closed and opened again") << true;
}

// A write that waits for a board that takes nothing is cut within a fraction of a second, far
// from its stall time; every later write goes through whole: the cut is not left set.
void TstFrameWriter::abandonEndsAWaitingWriteSoon()
{
    QFETCH(bool, reopen);
    Line line;
    QVERIFY2(line.ready(), qPrintable(line.board.errorString()));
    line.port.Open();
    line.port.SetWriteTimeout(60000);
    serial::FrameWriter writer(line.port);
    const QByteArray a = frameNumber(1), b = frameNumber(2), c = frameNumber(3);
    line.board.stopReadingAfter(20000);
    QVERIFY(writer.CanStart());
    writer.Start(a.constData(), a.size());
    QTRY_VERIFY_WITH_TIMEOUT(line.board.receivedCount() >= 20000, 10000);
    ptytest::BoardPty::pumpEvents(100);  // the write waits now
    QVERIFY(!writer.Ended());
    QElapsedTimer clock;
    clock.start();
    {
        Rescue rescue(line.board, 20000);
        writer.Abandon();
    }
    const qint64 cutMs = clock.elapsed();
    QVERIFY2(cutMs < 1000, qPrintable(QStringLiteral("the cut took %1 ms").arg(cutMs)));
    QVERIFY(!writer.Busy());
    const qint64 reached = a.size() - line.port.OwedBytes();
    if (reopen) {
        line.port.Close();
        line.port.Open();
        QCOMPARE(line.port.OwedBytes(), qint64(0));
    }
    line.board.setReading(true);
    // Slower than the writer, so that each write has to wait for room: where a cut left set
    // would end it.
    line.board.setPace(16384, 5);
    for (const QByteArray* frame : {&b, &c}) {
        QVERIFY(writer.CanStart());
        writer.Start(frame->constData(), frame->size());
        QTRY_VERIFY_WITH_TIMEOUT(writer.Ended(), 10000);
        try {
            writer.Finish();
        } catch (const serial::ComPortError& e) {
            QFAIL(e.what());  // cut again
        }
        QCOMPARE(line.port.OwedBytes(), qint64(0));
    }
    // After what had reached the board: the owed rest first on the same port, nothing of it
    // after a close; then the two frames whole.
    line.board.setPace(0, 0);
    const QByteArray expected = a.left(reached) + (reopen ? QByteArray() : a.mid(reached)) + b + c;
    QCOMPARE(line.board.readExact(expected.size()), expected);
    QCOMPARE(line.board.readAll(50), QByteArray());
}

void TstFrameWriter::closeEndsAWriteInProgress_data()
{
    QTest::addColumn<bool>("open");  // Open instead of Close
    QTest::newRow("close") << false;
    QTest::newRow("open") << true;
}

// The port's own Close and Open end a write in progress on the writer's thread before they touch
// the device (the writer is not left writing a closed descriptor), soon.
void TstFrameWriter::closeEndsAWriteInProgress()
{
    QFETCH(bool, open);
    Line line;
    QVERIFY2(line.ready(), qPrintable(line.board.errorString()));
    line.port.Open();
    line.port.SetWriteTimeout(60000);
    serial::FrameWriter writer(line.port);
    const QByteArray a = frameNumber(1), b = frameNumber(2);
    line.board.stopReadingAfter(20000);
    writer.Start(a.constData(), a.size());
    QTRY_VERIFY_WITH_TIMEOUT(line.board.receivedCount() >= 20000, 10000);
    ptytest::BoardPty::pumpEvents(100);
    QVERIFY(line.port.Busy());
    QElapsedTimer clock;
    clock.start();
    {
        Rescue rescue(line.board, 20000);
        if (open)
            line.port.Open();
        else
            line.port.Close();
    }
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
    QVERIFY(!writer.Busy());
    QVERIFY(!line.port.Busy());
    QCOMPARE(line.port.Connected(), open);
    if (!open)
        line.port.Open();
    line.board.setReading(true);
    const QByteArray before = line.board.readAll(200);
    QVERIFY(before.size() < a.size());
    QVERIFY(a.startsWith(before));
    writer.Start(b.constData(), b.size());
    QTRY_VERIFY_WITH_TIMEOUT(writer.Ended(), 10000);
    try {
        writer.Finish();
    } catch (const serial::ComPortError& e) {
        QFAIL(e.what());
    }
    QCOMPARE(line.board.readExact(b.size()), b);
}

QTEST_GUILESS_MAIN(TstFrameWriter)
#include "tst_frame_writer.moc"

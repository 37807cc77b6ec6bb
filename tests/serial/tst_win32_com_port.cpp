// The Win32 COM port against the real virtual board: under Wine the board runs on Linux behind a
// pseudo-terminal that a port link of the Wine prefix names COMn (scripts/test-windows.sh sets it
// up). The board's own counts, read by the script after the test, show every frame whole.
//   LUMATRAK_TEST_PORT     the port ("COM7")
//   LUMATRAK_TEST_CONTROL  a folder through which the test asks the script for a fresh board, or
//                          to stop, continue or end it: it creates "<request>" and waits for
//                          "<request>.done"
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "CountingNew.h"  // the frames written through the writer's thread must cost no operator new
#include "serial/ComPort.h"
#include "serial/FrameWriter.h"
#include "serial/Protocol.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;
constexpr qint64 kFrameBytes = qint64(kWidth) * kHeight * 2;

QString env(const char* name)
{
    return qEnvironmentVariable(name);
}

// Asks the script for `request` and waits until it is done.
bool ask(const QString& request)
{
    const QDir control(env("LUMATRAK_TEST_CONTROL"));
    QFile(control.filePath(request + QStringLiteral(".done"))).remove();
    QFile file(control.filePath(request));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.close();
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(control.filePath(request + QStringLiteral(".done")))) {
        if (waited.elapsed() > 30000)
            return false;
        QTest::qWait(50);
    }
    return true;
}

void send(serial::ComPort& port, const std::string& text)
{
    const std::string line = serial::commandLine(text);
    port.Write(line.data(), qint64(line.size()));
}

// Collects received bytes through RxChar until `needle` has arrived.
bool awaitReply(serial::ComPort& port, QByteArray& got, const QByteArray& needle)
{
    QElapsedTimer waited;
    waited.start();
    while (!got.contains(needle)) {
        if (waited.elapsed() > 15000)
            return false;
        QTest::qWait(20);
        char buffer[256];
        for (qint64 n; (n = port.Read(buffer, sizeof buffer)) > 0;)
            got.append(buffer, qsizetype(n));
    }
    return true;
}

// A fresh board (it keeps capture mode across a close), then into capture mode at 320 x 240:
// search, then the settings block.
void startCapture(serial::ComPort& port)
{
    QByteArray got;
    send(port, std::string(serial::kSearchCommand));
    QVERIFY2(awaitReply(port, got, "LM_SEARCH_OK"), got.constData());
    serial::sendSettingsBlock(
        false, [] { return kWidth; }, [] { return kHeight; },
        [&](std::string_view line) { send(port, std::string(line)); });
    QVERIFY2(awaitReply(port, got, "LM_AKTIVE_OK"), got.constData());
}

QByteArray frame(char fill)
{
    return QByteArray(kFrameBytes, fill);
}

// Waits (running the event loop) for the writer's word that its write returned; false after `ms`.
bool awaitEnded(serial::FrameWriter& writer, int ms)
{
    QEventLoop loop;
    const auto connection = QObject::connect(&writer, &serial::FrameWriter::ended, &loop, &QEventLoop::quit);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    if (!writer.Ended())
        loop.exec();
    QObject::disconnect(connection);
    return writer.Ended();
}

// A fresh board in capture mode on an open port.
bool openToFreshBoard(serial::ComPort& port, int writeTimeout)
{
    if (!ask(QStringLiteral("fresh")))
        return false;
    port.SetPort(env("LUMATRAK_TEST_PORT"));
    port.SetBaudRate(115200);
    port.SetWriteTimeout(writeTimeout);
    port.Open();
    startCapture(port);
    return port.Connected() && !QTest::currentTestFailed();
}

}  // namespace

class TstWin32ComPort : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void missingPortIsNamed();
    void framesArriveWhole();
    void stalledWriteOwesItsRestAndPaysItFirst();
    void unplugIsSeen();
    void framesThroughTheWriterArriveWholeAndAllocateNothing();
    void writerCutShortOwesItsRest();
    void writerStallsAsAWriteDoes();
};

void TstWin32ComPort::initTestCase()
{
    if (env("LUMATRAK_TEST_PORT").isEmpty() || env("LUMATRAK_TEST_CONTROL").isEmpty()) {
        if (qgetenv("CI") == "true")
            QFAIL("LUMATRAK_TEST_PORT and LUMATRAK_TEST_CONTROL are not set (scripts/test-windows.sh sets them)");
        QSKIP("needs the board behind a Wine port link (scripts/test-windows.sh)");
    }
}

void TstWin32ComPort::missingPortIsNamed()
{
    serial::ComPort port;
    port.SetPort(QStringLiteral("COM19"));  // no link for it in the prefix
    port.SetBaudRate(115200);
    try {
        port.Open();
        QFAIL("COM19 opened");
    } catch (const serial::ComPortError& e) {
        const QString message = QString::fromStdString(e.what());
        QVERIFY2(message.startsWith(QStringLiteral("Cannot open port COM19 (COM19): ")), e.what());
        QVERIFY2(message.endsWith(QStringLiteral("(error code: %1)").arg(int(QSerialPort::DeviceNotFoundError))), e.what());
    }
    QVERIFY(!port.Connected());
}

void TstWin32ComPort::framesArriveWhole()
{
    QVERIFY(ask(QStringLiteral("fresh")));
    serial::ComPort port;
    port.SetPort(env("LUMATRAK_TEST_PORT"));
    port.SetBaudRate(115200);
    port.Open();
    QVERIFY(port.Connected());
    QSignalSpy received(&port, &serial::ComPort::RxChar);
    startCapture(port);
    QVERIFY(received.count() > 0);  // the replies came through the event loop
    for (char fill : {'\x11', '\x22', '\x33'}) {
        const QByteArray f = frame(fill);
        QCOMPARE(port.Write(f.constData(), f.size()), kFrameBytes);
        QCOMPARE(port.OwedBytes(), qint64(0));
    }
    port.Close();
    QVERIFY(!port.Connected());
}

void TstWin32ComPort::stalledWriteOwesItsRestAndPaysItFirst()
{
    QVERIFY(ask(QStringLiteral("fresh")));
    serial::ComPort port;
    port.SetPort(env("LUMATRAK_TEST_PORT"));
    port.SetBaudRate(115200);
    port.SetWriteTimeout(1000);
    port.Open();
    startCapture(port);
    const QByteArray first = frame('\x44');
    QCOMPARE(port.Write(first.constData(), first.size()), kFrameBytes);

    // The board stops reading: the next frame goes out in part, then the write gives up.
    QVERIFY(ask(QStringLiteral("stop")));
    const QByteArray second = frame('\x55');
    bool failed = false;
    try {
        port.Write(second.constData(), second.size());
    } catch (const serial::ComPortError& e) {
        failed = true;
        QCOMPARE(e.kind(), serial::ComPortError::Kind::Stalled);
        QVERIFY2(QString::fromStdString(e.what()).endsWith(
                     QStringLiteral("(error code: %1)").arg(int(QSerialPort::TimeoutError))),
                 e.what());
    }
    QVERIFY(failed);
    QVERIFY(port.Connected());  // a stalled device is still there
    const qint64 owed = port.OwedBytes();
    QVERIFY2(owed > 0 && owed < kFrameBytes, qPrintable(QString::number(owed)));

    // Reading again: the rest goes out before the next frame, so both end where the board expects.
    QVERIFY(ask(QStringLiteral("continue")));
    const QByteArray third = frame('\x66');
    QCOMPARE(port.Write(third.constData(), third.size()), kFrameBytes);
    QCOMPARE(port.OwedBytes(), qint64(0));
    port.Close();
}

void TstWin32ComPort::unplugIsSeen()
{
    QVERIFY(ask(QStringLiteral("fresh")));
    serial::ComPort port;
    port.SetPort(env("LUMATRAK_TEST_PORT"));
    port.SetBaudRate(115200);
    port.Open();
    startCapture(port);
    QVERIFY(ask(QStringLiteral("end")));  // the board exits: its end of the line closes
    QTRY_VERIFY_WITH_TIMEOUT(!port.Connected(), 15000);
    const QByteArray f = frame('\x77');
    try {
        port.Write(f.constData(), f.size());
        QFAIL("a write to a device that went away succeeded");
    } catch (const serial::ComPortError& e) {
        QCOMPARE(e.kind(), serial::ComPortError::Kind::Gone);
        QVERIFY2(QString::fromStdString(e.what()).contains(QStringLiteral("the device is no longer connected")), e.what());
    }
    QCOMPARE(port.OwedBytes(), qint64(0));
    port.Close();
}

// Automatic mode's way: each frame written on the writer's thread, its end told back to this
// one from the event loop, the next frame started from there. After the first frames nothing
// is allocated per frame, on any thread.
void TstWin32ComPort::framesThroughTheWriterArriveWholeAndAllocateNothing()
{
    serial::ComPort port;
    QVERIFY(openToFreshBoard(port, 5000));
    serial::FrameWriter writer(port);
    QVERIFY(writer.CanStart());
    const QByteArray frames[2] = {frame('\x21'), frame('\x42')};
    constexpr int kFrames = 12, kWarmUp = 2;
    int written = 0;
    bool offThread = true, failed = false;
    std::size_t newBefore = 0, newAfter = 0;
    QEventLoop loop;
    QObject::connect(&writer, &serial::FrameWriter::ended, &loop, [&] {
        offThread = offThread && QThread::currentThread() == loop.thread();
        try {
            writer.Finish();
        } catch (const serial::ComPortError&) {
            failed = true;
            loop.quit();
            return;
        }
        if (++written == kWarmUp)
            newBefore = support::operatorNewCalls();
        if (written == kFrames) {
            newAfter = support::operatorNewCalls();
            loop.quit();
            return;
        }
        writer.Start(frames[written % 2].constData(), kFrameBytes);
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    writer.Start(frames[0].constData(), kFrameBytes);
    QVERIFY(writer.Busy());
    loop.exec();
    QVERIFY(!failed);
    QCOMPARE(written, kFrames);
    QVERIFY(offThread);
    QCOMPARE(newAfter - newBefore, std::size_t(0));
    QCOMPARE(port.OwedBytes(), qint64(0));
    port.Close();
}

// A frame that cannot go out (the board stopped reading) is cut short at once by a stop, as a
// close does, long before the stall time; its rest stays owed and goes first once the board
// reads again, so the board stays in step. Then the port closes as usual.
void TstWin32ComPort::writerCutShortOwesItsRest()
{
    serial::ComPort port;
    QVERIFY(openToFreshBoard(port, 60000));
    serial::FrameWriter writer(port);
    QVERIFY(ask(QStringLiteral("stop")));
    const QByteArray first = frame('\x13');
    writer.Start(first.constData(), kFrameBytes);
    QVERIFY(!awaitEnded(writer, 1500));  // the write waits for the board
    QVERIFY(writer.Busy());
    QElapsedTimer cut;
    cut.start();
    writer.Abandon();
    QVERIFY2(cut.elapsed() < 30000, qPrintable(QString::number(cut.elapsed())));  // the stall time is 60 s
    QVERIFY(!writer.Busy());
    QVERIFY(port.Connected());
    const qint64 owed = port.OwedBytes();
    QVERIFY2(owed > 0 && owed < kFrameBytes, qPrintable(QString::number(owed)));

    QVERIFY(ask(QStringLiteral("continue")));
    const QByteArray second = frame('\x24');
    QVERIFY(writer.CanStart());
    writer.Start(second.constData(), kFrameBytes);
    QVERIFY(awaitEnded(writer, 60000));
    writer.Finish();
    QCOMPARE(port.OwedBytes(), qint64(0));

    // A close in the middle of a frame: the writer lets go at once, the port closes.
    QVERIFY(ask(QStringLiteral("stop")));
    writer.Start(first.constData(), kFrameBytes);
    QVERIFY(!awaitEnded(writer, 1000));
    cut.restart();
    writer.Abandon();
    const qint64 forgiven = port.OwedBytes();
    port.Close();
    QVERIFY2(cut.elapsed() < 30000, qPrintable(QString::number(cut.elapsed())));
    QVERIFY(!port.Connected());
    QVERIFY(forgiven > 0);
    QCOMPARE(port.OwedBytes(), qint64(0));
    // The board drops the unfinished frame when the host closes.
    QVERIFY(ask(QStringLiteral("continue")));
}

// On the writer's thread a board that stops reading ends the write after the stall time as
// ComPort::Write does: Stalled, the device still there, the rest owed and paid first.
void TstWin32ComPort::writerStallsAsAWriteDoes()
{
    serial::ComPort port;
    QVERIFY(openToFreshBoard(port, 1000));
    serial::FrameWriter writer(port);
    QVERIFY(ask(QStringLiteral("stop")));
    const QByteArray first = frame('\x35');
    writer.Start(first.constData(), kFrameBytes);
    QVERIFY(awaitEnded(writer, 60000));
    bool stalled = false;
    try {
        writer.Finish();
    } catch (const serial::ComPortError& e) {
        stalled = e.kind() == serial::ComPortError::Kind::Stalled;
        QVERIFY2(QString::fromStdString(e.what()).endsWith(
                     QStringLiteral("(error code: %1)").arg(int(QSerialPort::TimeoutError))),
                 e.what());
    }
    QVERIFY(stalled);
    QVERIFY(port.Connected());
    const qint64 owed = port.OwedBytes();
    QVERIFY2(owed > 0 && owed < kFrameBytes, qPrintable(QString::number(owed)));
    QVERIFY(ask(QStringLiteral("continue")));
    const QByteArray second = frame('\x46');
    writer.Start(second.constData(), kFrameBytes);
    QVERIFY(awaitEnded(writer, 60000));
    writer.Finish();
    QCOMPARE(port.OwedBytes(), qint64(0));
    port.Close();
}

QTEST_GUILESS_MAIN(TstWin32ComPort)
#include "tst_win32_com_port.moc"

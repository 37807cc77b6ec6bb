// Automatic mode through what goes wrong on the way: a board lost and back (also gone again before
// its reply), a window that goes, a board that stalls, pauses or is unplugged in a write.
#include <QTest>

#include "HeadlessRunFixture.h"
#include "ManagerRequests.h"

using namespace headlesstest;
using xwindow::Passing;
Q_DECLARE_METATYPE(xwindow::Passing)

class TstHeadlessRecovery : public HeadlessRunFixture {
    Q_OBJECT
private slots:
    void lostBoard_data();
    void lostBoard();
    void goneAgainBeforeTheReply_data();
    void goneAgainBeforeTheReply();
    void windowGoneKeepsSending();
    void shadedOrMinimisedWindowComesBack_data();
    void shadedOrMinimisedWindowComesBack();
    void stalledBoard();
    void pausedBoard_data();
    void pausedBoard();
    void unplugInTheWrite();
};

void TstHeadlessRecovery::lostBoard_data()
{
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("without --reconnect: write failure") << false;
    QTest::newRow("with --reconnect: frames again after a restart") << true;
}

void TstHeadlessRecovery::lostBoard()
{
    QFETCH(bool, reconnect);
    const QString tag = reconnect ? QStringLiteral("reconnect") : QStringLiteral("lost");
    const QString before = files_->filePath(tag + QStringLiteral("-before"));
    const QString after = files_->filePath(tag + QStringLiteral("-after"));
    auto board = startBoard({"--port", "COM4", "--save-frames", before});
    QVERIFY(board);
    QStringList mode{"--period", "50", "--quiet"};
    if (reconnect)
        mode << QStringLiteral("--reconnect");
    auto run = startProgram(runArguments(profile(100, 120, false), "COM4", mode));
    QVERIFY(run);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(before + frameName(3)), 30000);

    // Powered off: the board is gone at once, its port link left behind.
    board->process().kill();
    QVERIFY(board->waitForExit());
    const QString lost = QStringLiteral("lumatrak: automatic-mode: Error writing to COM4: ");
    if (!reconnect) {
        QVERIFY(run->waitForExit(60000));
        QCOMPARE(run->process().exitCode(), 7);
        QVERIFY2(onlyLine(run->err()).startsWith(lost), qPrintable(run->err()));
        QCOMPARE(lines(run->out()).constLast(), QStringLiteral("close: Comport = closed"));
        return;
    }
    const QString waiting = QStringLiteral("waiting for COM4 to open again (checking every second)");
    QVERIFY2(run->waitForOut(waiting, 30000), qPrintable(run->out() + run->err()));
    auto again = startBoard({"--port", "COM4", "--save-frames", after});
    QVERIFY(again);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(after + frameName(3)), 60000);
    QVERIFY(run->signal(SIGTERM));
    QVERIFY(run->waitForExit(30000));
    QCOMPARE(run->process().exitCode(), 0);
    QVERIFY2(onlyLine(run->err()).startsWith(lost), qPrintable(run->err()));
    const QStringList out = lines(run->out());
    QCOMPARE(out.count(waiting), 1);
    QCOMPARE(out.count(QStringLiteral("send settings: board replied LM_AKTIVE_OK, Capture-Mode")), 2);
    QCOMPARE(out.constLast(), QStringLiteral("close: Comport = closed"));
}

void TstHeadlessRecovery::goneAgainBeforeTheReply_data()
{
    QTest::addColumn<bool>("inTheSettings");
    QTest::addColumn<bool>("comesBack");
    QTest::newRow("before the search's reply, then back") << false << true;
    QTest::newRow("before the search's reply, then a stop") << false << false;
    QTest::newRow("before the settings' reply, then back") << true << true;
}

// A flaky cable: the board goes away, its port opens again, and it is gone once more before it
// answers. The run says so at once (not after the reply timeout), waits for the port a second
// time and goes on from there.
void TstHeadlessRecovery::goneAgainBeforeTheReply()
{
    QFETCH(bool, inTheSettings);
    QFETCH(bool, comesBack);
    // The device node goes with the board, as a USB device's does.
    const auto unplug = [this](std::unique_ptr<ptytest::BoardPty>& pty) {
        pty->hangUp();
        return ports_->unregisterPort(7);
    };
    auto pty = std::make_unique<ptytest::BoardPty>();
    QVERIFY2(pty->isOpen(), qPrintable(pty->errorString()));
    QVERIFY(ports_->registerPort(7, *pty));
    auto run = startProgram(runArguments(profile(100, 120, false), "COM7", {"--period", "50", "--quiet", "--reconnect"}));
    QVERIFY(run);
    QVERIFY(handshake(*pty));
    QCOMPARE(pty->readExact(24000, 30000).size(), 24000);

    const QString waiting = QStringLiteral("waiting for COM7 to open again (checking every second)");
    const auto waitingLines = [&] { return lines(run->out()).count(waiting); };
    QVERIFY(unplug(pty));
    QTRY_COMPARE_WITH_TIMEOUT(waitingLines(), 1, 30000);

    // The port opens again and the search (and the settings) go out; the board is gone before
    // it answers.
    pty = std::make_unique<ptytest::BoardPty>();
    QVERIFY(ports_->registerPort(7, *pty));
    QCOMPARE(pty->readExact(10, 30000), QByteArray("LM_SEARCH\r"));
    if (inTheSettings) {
        QVERIFY(pty->write("LM_SEARCH_OK\r"));
        const QByteArray block = "LM_SETTINGS\rLM_MODE=0000\rLM_WIDTH=0064\rLM_HEIGHT=0078\rLM_AKTIVE\r";
        QCOMPARE(pty->readExact(block.size(), 30000), block);  // all of it written
    }
    QElapsedTimer gone;
    gone.start();
    QVERIFY(unplug(pty));
    QTRY_COMPARE_WITH_TIMEOUT(waitingLines(), 2, 30000);
    // Well before the reply's 5 s timeout (the bound is generous).
    QVERIFY2(gone.elapsed() < 4000, qPrintable(QStringLiteral("%1 ms after the board went").arg(gone.elapsed())));

    if (comesBack) {
        pty = std::make_unique<ptytest::BoardPty>();
        QVERIFY(ports_->registerPort(7, *pty));
        QVERIFY(handshake(*pty));
        QCOMPARE(pty->readExact(3 * 24000, 30000).size(), 3 * 24000);
    }
    QVERIFY(run->signal(SIGTERM));
    QVERIFY(run->waitForExit(30000));
    QCOMPARE(run->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(run->process().exitCode(), 0);
    const QStringList out = lines(run->out());
    QCOMPARE(out.count(waiting), 2);
    QCOMPARE(out.count(QStringLiteral("search STM-Device: board replied LM_SEARCH_OK, Setting-Mode")),
             1 + int(inTheSettings) + int(comesBack));
    if (comesBack) {
        QCOMPARE(out.count(QStringLiteral("start automatic-mode: a picture every 50 ms")), 2);
        QVERIFY2(out.size() >= 2 && out[out.size() - 2].startsWith(QStringLiteral("Offline-Mode: automatic-mode stopped by SIGTERM")),
                 qPrintable(run->out()));
        QCOMPARE(out.constLast(), QStringLiteral("close: Comport = closed"));
    } else {
        QCOMPARE(out.constLast(), QStringLiteral("stopped by SIGTERM"));
    }
    // One line per loss.
    const QStringList err = lines(run->err());
    QCOMPARE(err.size(), 2);
    QVERIFY2(err[0].startsWith(QStringLiteral("lumatrak: automatic-mode: Error writing to COM7: ")), qPrintable(err[0]));
    QCOMPARE(err[1], QStringLiteral("lumatrak: %1: the board went away before it answered")
                         .arg(inTheSettings ? QStringLiteral("send settings") : QStringLiteral("search STM-Device")));
    if (comesBack)
        QVERIFY(ports_->unregisterPort(7));
}

void TstHeadlessRecovery::windowGoneKeepsSending()
{
    const QString title = title_ + QStringLiteral(" short-lived");
    xwindow::TestWindow shortLived(title.toStdString(), kWinX + 300, kWinY, kWinW, kWinH);
    const QString frames = files_->filePath(QStringLiteral("gone"));
    auto board = startBoard({"--port", "COM5", "--save-frames", frames});
    QVERIFY(board);
    QStringList arguments = runArguments(profile(100, 120, false), "COM5", {"--period", "50", "--quiet"});
    arguments[3] = title;
    auto run = startProgram(arguments);
    QVERIFY(run);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(frames + frameName(3)), 30000);

    shortLived.destroy();
    const QString said = QStringLiteral("capture running Task: error2 (the capture failed), the last good picture is sent again");
    QVERIFY2(run->waitForOut(said, 30000), qPrintable(run->out()));
    // Automatic mode goes on with the last good picture, as in the window.
    const int seen = int(QDir(frames).entryList(QDir::Files).size());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(frames + frameName(seen + 3)), 30000);
    const QString mismatch = patternMismatch(frames + frameName(seen + 3));
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

    QVERIFY(run->signal(SIGTERM));
    QVERIFY(run->waitForExit(30000));
    QCOMPARE(run->process().exitCode(), 0);
    QCOMPARE(lines(run->out()).count(said), 1);
    QVERIFY2(run->err().isEmpty(), qPrintable(run->err()));
}

void TstHeadlessRecovery::shadedOrMinimisedWindowComesBack_data()
{
    QTest::addColumn<Passing>("how");
    QTest::newRow("shade") << Passing::Shade;
    QTest::newRow("minimise, animated") << Passing::Minimise;
}

// Under openbox: the target shaded or minimised for a while during automatic mode. The run says
// so, sends the last good picture meanwhile, and once the window is back says that too, and
// the frames are the region again, not the title bar the frame shrank to.
void TstHeadlessRecovery::shadedOrMinimisedWindowComesBack()
{
    if (qEnvironmentVariableIsEmpty("LUMATRAK_EXPECT_WM"))
        QSKIP("needs a real window manager: run through tests/capture/under_openbox.sh");
    QFETCH(Passing, how);
    const QString frames = files_->filePath(QStringLiteral("passing %1").arg(int(how)));
    auto board = startBoard({"--port", "COM5", "--save-frames", frames});
    QVERIFY(board);
    auto run = startProgram(runArguments(profile(100, 120, false), "COM5", {"--period", "30", "--quiet"}));
    QVERIFY(run);
    QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(frames + frameName(3)), qPrintable(run->out() + run->err()), 30000);
    QFile first(frames + frameName(3));
    QVERIFY(first.open(QIODevice::ReadOnly));
    const QByteArray good = first.readAll();

    xwindow::enterPassing(window_->id(), how);
    const QString away = QStringLiteral("capture running Task: error2 (the window is minimised or shaded for the "
                                        "moment), the last good picture is sent again");
    QVERIFY2(run->waitForOut(away, 30000), qPrintable(run->out()));
    QTest::qWait(500);
    xwindow::leavePassing(window_->id(), how);
    const QString back = QStringLiteral("capture running Task: the window is back, the frames show the region again");
    QVERIFY2(run->waitForOut(back, 30000), qPrintable(run->out()));
    const int seen = int(QDir(frames).entryList(QDir::Files).size());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(frames + frameName(seen + 3)), 30000);
    QFile later(frames + frameName(seen + 3));
    QVERIFY(later.open(QIODevice::ReadOnly));
    QVERIFY2(later.readAll() == good, "the frames after the window is back differ from those before");

    QVERIFY(run->signal(SIGTERM));
    QVERIFY(run->waitForExit(30000));
    QCOMPARE(run->process().exitCode(), 0);
    QCOMPARE(lines(run->out()).filter(away).size(), 1);
    QCOMPARE(lines(run->out()).filter(back).size(), 1);
    QVERIFY2(run->err().isEmpty(), qPrintable(run->err()));
}

// A board that stops taking data: the write that makes no progress fails, and the run ends
// with the write status, its message naming the timeout.
void TstHeadlessRecovery::stalledBoard()
{
    ptytest::BoardPty pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    QVERIFY(ports_->registerPort(6, pty));
    auto run = startProgram(runArguments(profile(100, 120, false), "COM6", {"--period", "20", "--quiet"}));
    QVERIFY(run);
    QVERIFY(handshake(pty));
    QCOMPARE(pty.readExact(2 * 24000, 30000).size(), 2 * 24000);
    pty.setReading(false);
    QElapsedTimer stalled;
    stalled.start();
    QVERIFY(run->waitForExit(60000));
    // The failed write is acted on at once: no second write of its rest waits out the timeout
    // again (5 s each; the bound is generous).
    const qint64 tookMs = stalled.elapsed();
    QVERIFY2(tookMs < 12000, qPrintable(QStringLiteral("exit %1 ms after the stall").arg(tookMs)));
    QCOMPARE(run->process().exitCode(), 7);
    const QString line = onlyLine(run->err());
    QVERIFY2(line.startsWith(QStringLiteral("lumatrak: automatic-mode: Error writing to COM6: ")), qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("write timed out")), qPrintable(line));
    pty.setReading(true);
    QVERIFY(ports_->unregisterPort(6));
}

void TstHeadlessRecovery::pausedBoard_data()
{
    QTest::addColumn<bool>("reconnect");
    QTest::addColumn<int>("pauseMs");
    // Past the write timeout: the run keeps its place in the board's frame and waits for it.
    QTest::newRow("with --reconnect, past the write timeout") << true << 8000;
    // Within it: the write waits and goes on.
    QTest::newRow("without --reconnect, within the write timeout") << false << 2500;
}

// The board's process stopped (SIGSTOP) and continued (SIGCONT): whole frames again soon after,
// in the same capture mode (one search, one settings block), none misaligned.
void TstHeadlessRecovery::pausedBoard()
{
    QFETCH(bool, reconnect);
    QFETCH(int, pauseMs);
    const QString frames = files_->filePath(QStringLiteral("paused-%1").arg(reconnect));
    auto board = startBoard({"--port", "COM5", "--save-frames", frames});
    QVERIFY(board);
    QStringList mode{"--period", "50", "--quiet"};
    if (reconnect)
        mode << QStringLiteral("--reconnect");
    auto run = startProgram(runArguments(profile(100, 120, false), "COM5", mode));
    QVERIFY(run);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(frames + frameName(3)), 30000);

    QVERIFY(board->signal(SIGSTOP));
    const QString waiting = QStringLiteral("automatic-mode: the board takes no data; waiting for it to read again");
    if (reconnect)
        QVERIFY2(run->waitForOut(waiting, 30000), qPrintable(run->out() + run->err()));
    QTest::qWait(pauseMs);
    const int before = int(QDir(frames).entryList(QDir::Files).size());
    QVERIFY(board->signal(SIGCONT));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(frames + frameName(before + 3)), 30000);
    const QString mismatch = patternMismatch(frames + frameName(before + 3));
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

    QVERIFY(run->signal(SIGTERM));
    QVERIFY(run->waitForExit(30000));
    QCOMPARE(run->process().exitCode(), 0);
    const QStringList out = lines(run->out());
    QCOMPARE(out.count(QStringLiteral("search STM-Device: board replied LM_SEARCH_OK, Setting-Mode")), 1);
    QCOMPARE(out.count(QStringLiteral("send settings: board replied LM_AKTIVE_OK, Capture-Mode")), 1);
    if (reconnect) {
        QCOMPARE(out.count(waiting), 1);
        QVERIFY2(run->out().contains(QStringLiteral("\nautomatic-mode: the board reads again, ")), qPrintable(run->out()));
        const QString line = onlyLine(run->err());
        QVERIFY2(line.startsWith(QStringLiteral("lumatrak: automatic-mode: Error writing to COM5: ")), qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral("write timed out")), qPrintable(line));
    } else {
        QVERIFY2(run->err().isEmpty(), qPrintable(run->err()));
    }
    // Every byte the board took after the search and the settings is part of a whole frame.
    QVERIFY(board->signal(SIGTERM));
    QVERIFY(board->waitForExit());
    const QRegularExpression summary(QStringLiteral("summary: frames=(\\d+) bytes=(\\d+) incomplete=(\\d+) dropped=(\\d+) after-stop=0"));
    const QRegularExpressionMatch match = summary.match(board->out());
    QVERIFY2(match.hasMatch(), qPrintable(board->out()));
    const qint64 framesIn = match.captured(1).toLongLong(), bytes = match.captured(2).toLongLong();
    const qint64 stray = match.captured(3).toLongLong() + match.captured(4).toLongLong();
    QVERIFY2(stray < 24000, qPrintable(board->out()));  // at most the frame the stop cut short
    QCOMPARE(bytes - 74 - stray, framesIn * 24000);
}

// The cable pulled while a frame waits for room: one failure, one line.
void TstHeadlessRecovery::unplugInTheWrite()
{
    ptytest::BoardPty pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    QVERIFY(ports_->registerPort(6, pty));
    auto run = startProgram(runArguments(profile(100, 120, false), "COM6", {"--period", "10", "--quiet"}));
    QVERIFY(run);
    QVERIFY(handshake(pty));
    QCOMPARE(pty.readExact(24000, 30000).size(), 24000);
    pty.setReading(false);
    QTest::qWait(1000);  // the next frames fill the line; one waits for room
    pty.hangUp();
    QVERIFY(run->waitForExit(60000));
    QCOMPARE(run->process().exitCode(), 7);
    const QString line = onlyLine(run->err());
    QVERIFY2(line.startsWith(QStringLiteral("lumatrak: automatic-mode: Error writing to COM6: ")), qPrintable(line));
    QCOMPARE(lines(run->out()).constLast(), QStringLiteral("close: Comport = closed"));
    QVERIFY(ports_->unregisterPort(6));
}

QTEST_GUILESS_MAIN(TstHeadlessRecovery)
#include "tst_headless_recovery.moc"

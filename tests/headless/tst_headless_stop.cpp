// How a headless run stops: a signal (also in the middle of a frame), the board's stop reply, and
// a stop while the run waits for something.
#include <QTest>

#include "HeadlessRunFixture.h"

using namespace headlesstest;

namespace {

// Tests that start the program as a child process, bring it to a chosen moment of its run, stop it
// and then judge its exit code, its last output lines and what the board received. The board is
// either a second process, which can save frames and print a summary, or a pseudo-terminal that
// the test reads itself when it must control the pace byte by byte. Progress is detected from
// saved frame files, printed lines or bytes read, so a stop is sent only once the wanted state is
// reached. The enum names the four waits in which the last test sends its SIGTERM.
enum class WaitingFor { SearchReply, PortAgain, BlockedWrite, PausedBoard };

}  // namespace

// Lets QTest carry the enum in a data column and QFETCH read it back. The macro has to stand at
// global scope, hence outside the unnamed namespace.
Q_DECLARE_METATYPE(WaitingFor)

class TstHeadlessStop : public HeadlessRunFixture {
    Q_OBJECT
private slots:
    // QTest pairs a slot with its table by the _data suffix and runs the slot once for each row.
    void stopSignal_data();
    void stopSignal();
    void stopInAMovingFrame();
    void stopByBoard();
    void changedOnlySendsAStillWindowEveryTwoSeconds();
    void stopWhileWaiting_data();
    void stopWhileWaiting();
};

void TstHeadlessStop::stopSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("name");
    QTest::newRow("SIGTERM") << int(SIGTERM) << QStringLiteral("SIGTERM");
    QTest::newRow("SIGINT") << int(SIGINT) << QStringLiteral("SIGINT");
    QTest::newRow("SIGHUP") << int(SIGHUP) << QStringLiteral("SIGHUP");
}

// Runs the same course for each signal: wait for the third saved frame, send the signal, then
// expect exit code 0 and the closing lines in their order.
void TstHeadlessStop::stopSignal()
{
    QFETCH(int, signal);
    QFETCH(QString, name);
    // The signal's name in the path keeps frames saved in one row from satisfying the wait of
    // another.
    const QString frames = files_->filePath(QStringLiteral("signal-%1").arg(name));
    auto board = startBoard({"--port", "COM5", "--save-frames", frames});
    QVERIFY(board);
    auto run = startProgram(runArguments(profile(100, 120, false), "COM5", {"--period", "50"}));
    QVERIFY(run);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(frames + frameName(3)), 30000);
    // Only this row waits for the statistics, so the other two are spared up to 10 s.
    if (signal == SIGTERM) {
        // The statistics line comes every 10 s.
        QVERIFY2(run->waitForOut(QStringLiteral(" frames/s, "), 30000), qPrintable(run->out()));
        // The leading line break requires the text to begin a line, and not the very first one.
        QVERIFY(run->out().contains(QStringLiteral("\nautomatic-mode: ")));
    }
    // No window of the program appears on the display.
    const std::unique_ptr<capture::WindowSystem> windows = capture::createWindowSystem();
    QCOMPARE(capture::FindTopWindow(*windows, "Lumatrak  |", {}), capture::WindowHandle(0));

    QVERIFY(run->signal(signal));
    QVERIFY(run->waitForExit(30000));
    // A process that a signal kills by its default action is reported as CrashExit, so this shows
    // that the program handled the signal and ended by itself.
    QCOMPARE(run->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(run->process().exitCode(), 0);
    QVERIFY2(run->err().isEmpty(), qPrintable(run->err()));
    const QStringList out = lines(run->out());
    QVERIFY(out.contains(QStringLiteral("start automatic-mode: a picture every 50 ms")));
    // The size check guards the index before the last-but-one line is read. Only the start is
    // compared because the number of frames sent varies with timing.
    QVERIFY2(out.size() >= 2 && out[out.size() - 2].startsWith(QStringLiteral("Offline-Mode: automatic-mode stopped by ") + name),
             qPrintable(run->out()));
    QCOMPARE(out.constLast(), QStringLiteral("close: Comport = closed"));
    QVERIFY(board->waitForErr(QStringLiteral("host closed the port")));
}

// A stop that comes while a frame is still going out, the board taking it slowly: the frame
// ends whole before the port closes, so the board is not left in the middle of one.
void TstHeadlessStop::stopInAMovingFrame()
{
    ptytest::BoardPty pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    QVERIFY(ports_->registerPort(6, pty));
    // The 10 ms period is far shorter than a frame takes at the pace set below, so the next frame
    // soon follows the last.
    auto run = startProgram(runArguments(profile(100, 120, false), "COM6", {"--period", "10", "--quiet"}));
    QVERIFY(run);
    QVERIFY(handshake(pty));
    // About 200 ms a frame of 24 000 bytes.
    pty.setPace(1200, 10);
    // One whole frame plus a quarter of the second: the signal then falls inside a frame. A frame
    // is 100 x 120 pixels of 2 bytes, 24000 bytes.
    QCOMPARE(pty.readExact(24000 + 6000, 30000).size(), 24000 + 6000);
    QVERIFY(run->signal(SIGTERM));
    QVERIFY(run->waitForExit(30000));
    QCOMPARE(run->process().exitCode(), 0);
    QCOMPARE(lines(run->out()).constLast(), QStringLiteral("close: Comport = closed"));
    const qsizetype after = pty.readAll().size();
    // The total must be a multiple of a frame. If 18000 bytes follow, 30000 + 18000 = 48000 leaves
    // 0; a frame cut short would leave a remainder. Further whole frames would also pass.
    QCOMPARE((24000 + 6000 + after) % 24000, qsizetype(0));
}

// No signal goes to the program here: it has to end by itself after the board's reply to the fifth
// frame, and both sides must count the same five.
void TstHeadlessStop::stopByBoard()
{
    auto board = startBoard({"--port", "COM5", "--stop-after", "5"});
    QVERIFY(board);
    auto run = startProgram(runArguments(profile(100, 120, false), "COM5", {"--period", "50", "--quiet"}));
    QVERIFY(run);
    QVERIFY(run->waitForExit(60000));
    QCOMPARE(run->process().exitCode(), 0);
    QVERIFY2(run->err().isEmpty(), qPrintable(run->err()));
    const QStringList out = lines(run->out());
    QVERIFY2(out.contains(QStringLiteral("Offline-Mode: board replied LM_STOP_OK, automatic-mode ended, 5 frames sent")),
             qPrintable(run->out()));
    QCOMPARE(out.constLast(), QStringLiteral("close: Comport = closed"));
    // The board outlives the run and is ended separately, so that its summary can be read once it
    // has exited.
    QVERIFY(board->signal(SIGTERM));
    QVERIFY(board->waitForExit());
    // The space after the number matters: without it, 50 frames would match as well.
    QVERIFY2(board->out().contains(QStringLiteral("summary: frames=5 ")), qPrintable(board->out()));
}

// --changed-only: the pattern window stands still, so after the first frame only the refresh
// goes out, one every 2 s, however short the period.
void TstHeadlessStop::changedOnlySendsAStillWindowEveryTwoSeconds()
{
    auto board = startBoard({"--port", "COM5"});
    QVERIFY(board);
    auto run = startProgram(runArguments(profile(100, 120, false), "COM5", {"--period", "20", "--changed-only", "--quiet"}));
    QVERIFY(run);
    // The 3 s below are counted from this line, not from the program's launch, whose length
    // varies.
    QVERIFY2(run->waitForOut(QStringLiteral("start automatic-mode: "), 30000), qPrintable(run->out()));
    QTest::qWait(3000);  // the first frame at once, the refresh after 2 s, the next not before 4 s
    QVERIFY(run->signal(SIGTERM));
    QVERIFY(run->waitForExit(30000));
    QCOMPARE(run->process().exitCode(), 0);
    QVERIFY2(run->err().isEmpty(), qPrintable(run->err()));
    const QStringList out = lines(run->out());
    QVERIFY2(out.contains(QStringLiteral(
                 "start automatic-mode: a picture every 20 ms, only changed frames (one at least every 2 s)")),
             qPrintable(run->out()));
    // Compared in full, count included: frames at about 0 s and 2 s make 2, while sending at every
    // 20 ms period would make about 150 in 3 s.
    QVERIFY2(out.size() >= 2 && out[out.size() - 2] == QStringLiteral("Offline-Mode: automatic-mode stopped by SIGTERM, 2 frames sent"),
             qPrintable(run->out()));
    QVERIFY(board->signal(SIGTERM));
    QVERIFY(board->waitForExit());
    QVERIFY2(board->out().contains(QStringLiteral("summary: frames=2 ")), qPrintable(board->out()));
}

void TstHeadlessStop::stopWhileWaiting_data()
{
    QTest::addColumn<WaitingFor>("waitingFor");
    QTest::newRow("for the search's reply") << WaitingFor::SearchReply;
    QTest::newRow("for the port to open again") << WaitingFor::PortAgain;
    QTest::newRow("in a write the board does not take") << WaitingFor::BlockedWrite;
    QTest::newRow("for a paused board to read again") << WaitingFor::PausedBoard;
}

// A service stopped while the run waits ends at once with 0, the port closed.
void TstHeadlessStop::stopWhileWaiting()
{
    QFETCH(WaitingFor, waitingFor);
    ptytest::BoardPty pty;
    // Both processes are declared outside the branches so that they live until the final checks.
    // The board stays null in the rows where the test plays it through the pseudo-terminal.
    std::unique_ptr<boardtest::BoardProcess> board;
    std::unique_ptr<boardtest::BoardProcess> run;
    if (waitingFor == WaitingFor::SearchReply) {
        QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
        QVERIFY(ports_->registerPort(6, pty));
        run = startProgram(runArguments(profile(100, 120, false), "COM6", {"--period", "50", "--reconnect"}));
        QVERIFY(run);
        // The 10 bytes are the whole search command. The test never answers it, which keeps the
        // run waiting for a reply.
        QCOMPARE(pty.readExact(10, 30000), QByteArray("LM_SEARCH\r"));
    } else if (waitingFor == WaitingFor::BlockedWrite) {
        QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
        QVERIFY(ports_->registerPort(6, pty));
        run = startProgram(runArguments(profile(100, 120, false), "COM6", {"--period", "50", "--reconnect"}));
        QVERIFY(run);
        QVERIFY(handshake(pty));
        // A whole frame must arrive first, which proves that automatic mode is running before the
        // line is blocked.
        QCOMPARE(pty.readExact(24000, 30000).size(), 24000);
        pty.setReading(false);
        QTest::qWait(1500);  // the line is full: a frame waits for room, within the write timeout
    } else if (waitingFor == WaitingFor::PausedBoard) {
        const QString frames = files_->filePath(QStringLiteral("paused-stop"));
        board = startBoard({"--port", "COM4", "--save-frames", frames});
        QVERIFY(board);
        run = startProgram(runArguments(profile(100, 120, false), "COM4", {"--period", "50", "--reconnect"}));
        QVERIFY(run);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(frames + frameName(1)), 30000);
        // SIGSTOP freezes the board without ending it: its end of the port stays open but nothing
        // is read, unlike the kill in the last branch.
        QVERIFY(board->signal(SIGSTOP));
        QVERIFY2(run->waitForOut(QStringLiteral("waiting for it to read again"), 30000), qPrintable(run->out()));
    } else {
        const QString frames = files_->filePath(QStringLiteral("waiting"));
        board = startBoard({"--port", "COM4", "--save-frames", frames});
        QVERIFY(board);
        run = startProgram(runArguments(profile(100, 120, false), "COM4", {"--period", "50", "--reconnect"}));
        QVERIFY(run);
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(frames + frameName(1)), qPrintable(run->out() + run->err() + board->err().right(2000)), 30000);
        // Killing the board makes its port go away, so the run, started with --reconnect, has to
        // wait for it to come back.
        board->process().kill();
        QVERIFY(board->waitForExit());
        QVERIFY2(run->waitForOut(QStringLiteral("waiting for COM4 to open again"), 30000), qPrintable(run->out()));
    }
    QVERIFY(run->signal(SIGTERM));
    QElapsedTimer stopping;
    stopping.start();
    // The limit is far above the bound checked below, so a moderately late exit is reported with
    // its measured time.
    QVERIFY(run->waitForExit(30000));
    // At once, not after the write's timeout (5 s; the bound is generous).
    const qint64 tookMs = stopping.elapsed();
    QVERIFY2(tookMs < 4000, qPrintable(QStringLiteral("exit %1 ms after SIGTERM").arg(tookMs)));
    QCOMPARE(run->process().exitCode(), 0);
    const QStringList out = lines(run->out());
    // In these two rows frames were being sent when the stop came, so the automatic-mode line is
    // expected next to last. In the other two the list must hold a line that reads exactly
    // "stopped by SIGTERM".
    const bool automatic = waitingFor == WaitingFor::BlockedWrite || waitingFor == WaitingFor::PausedBoard;
    QVERIFY2(automatic ? out.size() >= 2 && out[out.size() - 2].startsWith(QStringLiteral("Offline-Mode: automatic-mode stopped by SIGTERM"))
                       : out.contains(QStringLiteral("stopped by SIGTERM")),
             qPrintable(run->out()));
    // With the board gone the port is not open when the signal comes, so no closing line is
    // required last.
    if (waitingFor != WaitingFor::PortAgain)
        QCOMPARE(out.constLast(), QStringLiteral("close: Comport = closed"));
    // These are the rows that registered port 6, so only they unregister it. They also lost no
    // board, and nothing may appear on the error output.
    if (waitingFor == WaitingFor::SearchReply || waitingFor == WaitingFor::BlockedWrite) {
        QVERIFY2(run->err().isEmpty(), qPrintable(run->err()));
        QVERIFY(ports_->unregisterPort(6));
    }
    if (board)
        QVERIFY(board->signal(SIGCONT));
}

// A core application without a GUI is enough, since the program under test runs in a process of
// its own.
QTEST_GUILESS_MAIN(TstHeadlessStop)
#include "tst_headless_stop.moc"

// The real lumatrak-board program, headless, driven through its virtual port as a host would: a
// whole walk through the modes, a host that closes and reopens, frames cut short or in flight at
// the end, and bad input.
#include <QTest>

#include "BoardProcessFixture.h"

using namespace boardproctest;

namespace {

// Always 64 bytes in either orientation; the byte totals expected from the board's summary build
// on that.
QByteArray settings2x2(bool landscape)
{
    return QByteArray("LM_SETTINGS\r") + (landscape ? "LM_MODE=0001\r" : "LM_MODE=0000\r")
           + "LM_WIDTH=0002\rLM_HEIGHT=0002\rLM_AKTIVE\r";
}

// Red, green over blue, white: the frame as each orientation sends it.
QByteArray frame2x2(bool landscape)
{
    return QByteArray::fromHex(landscape ? "001FFFFFF80007E0" : "F80007E0001FFFFF");
}

// A failed check returns from this helper, not from the test that called it. The test is still
// marked as failed but runs on.
void verifyPicture2x2(const QString& path)
{
    QImage image;
    QVERIFY2(image.load(path), qPrintable(path));
    QCOMPARE(image.size(), QSize(2, 2));
    QCOMPARE(image.pixelColor(0, 0), QColor(255, 0, 0));
    QCOMPARE(image.pixelColor(1, 0), QColor(0, 255, 0));
    QCOMPARE(image.pixelColor(0, 1), QColor(0, 0, 255));
    QCOMPARE(image.pixelColor(1, 1), QColor(255, 255, 255));
}

// How the board is stopped after its frame.
enum class StopBy { Stdin, Sigusr1, StopAfter };

}  // namespace

// Lets StopBy be a test data column. It stands after the unnamed namespace because the macro must
// be used at global scope.
Q_DECLARE_METATYPE(StopBy)

class TestBoardSession : public BoardProcessFixture {
    Q_OBJECT
private slots:
    void walkThrough_data();
    void walkThrough();
    void survivesHostCloseAndReopen();
    void frameCutShortAtExitIsReported();
    void badInputDoesNotCrash();
    void framesInFlightAfterStop();
};

void TestBoardSession::walkThrough_data()
{
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<StopBy>("stopBy");
    QTest::addColumn<QStringList>("extra");
    QTest::newRow("portrait, stop on stdin") << false << StopBy::Stdin << QStringList{};
    QTest::newRow("landscape, stop by SIGUSR1") << true << StopBy::Sigusr1 << QStringList{};
    QTest::newRow("portrait, --stop-after 1") << false << StopBy::StopAfter << QStringList{"--stop-after", "1"};
    QTest::newRow("landscape, paced to USB full speed, --stop-after 1")
        << true << StopBy::StopAfter << QStringList{"--stop-after", "1", "--rate", "1000000"};
    // The window face on the platform CTest gives it (offscreen): same dialogue, frames shown.
    QTest::newRow("window face, landscape, stop on stdin") << true << StopBy::Stdin << QStringList{"--window"};
}

void TestBoardSession::walkThrough()
{
    QFETCH(bool, landscape);
    QFETCH(StopBy, stopBy);
    QFETCH(QStringList, extra);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString runtime = makeRuntime(dir);
    const QString frames = dir.path() + QStringLiteral("/frames");

    BoardProcess board(kBinary, runtime);
    QString error;
    // The option --window is a marker for this test alone: removeAll() takes it out and returns
    // how many it removed, so with none found --headless is put in front. The board never sees the
    // marker.
    QStringList args{"--port", "COM3", "--save-frames", frames};
    if (!extra.removeAll(QStringLiteral("--window")))
        args.prepend(QStringLiteral("--headless"));
    QVERIFY2(board.start(args + extra, &error), qPrintable(error));
    QCOMPARE(board.portName(), QStringLiteral("COM3"));
    // The port name is a link to the terminal the board created, and it must point at exactly the
    // device the board reported.
    QCOMPARE(QFileInfo(board.linkPath()).symLinkTarget(), board.devicePath());

    TtyHost host;
    QVERIFY(host.open(board.linkPath()));
    QByteArray sent;
    // Adds up everything written to the port, for the comparison with the byte count in the
    // board's summary at the end.
    auto send = [&](const QByteArray& bytes) {
        sent += bytes;
        return host.write(bytes);
    };
    QVERIFY(send("LM_SEARCH\r"));
    QCOMPARE(host.readReply(), QByteArray("LM_SEARCH_OK\r\n"));
    QVERIFY(send(settings2x2(landscape)));
    QCOMPARE(host.readReply(), QByteArray("LM_AKTIVE_OK\r\n"));
    QVERIFY(send(frame2x2(landscape)));
    const QString png = frames + QStringLiteral("/frame-0001.png");
    // Waiting for the saved picture makes sure the whole frame has arrived before a stop is asked
    // for. An earlier stop would drop part of it.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(png), 15000);

    switch (stopBy) {
    case StopBy::Stdin:
        QVERIFY(board.writeStdin("stop\n"));
        break;
    case StopBy::Sigusr1:
        QVERIFY(board.signal(SIGUSR1));
        break;
    case StopBy::StopAfter:
        break;  // the board stops on its own after the frame
    }
    // The host sees the same reply whichever way the stop was caused.
    QCOMPARE(host.readReply(), QByteArray("LM_STOP_OK\r\n"));
    verifyPicture2x2(png);

    // Back in command mode.
    QVERIFY(send("LM_SEARCH\r"));
    QCOMPARE(host.readReply(), QByteArray("LM_SEARCH_OK\r\n"));

    // SIGTERM must lead to an orderly end: a normal exit with code 0, the summary printed and the
    // link removed.
    QVERIFY(board.signal(SIGTERM));
    QVERIFY(board.waitForExit());
    QCOMPARE(board.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(board.process().exitCode(), 0);
    // The total is 10 + 64 + 8 + 10 = 92 bytes: search, settings, frame, search. Commands count as
    // well as picture data.
    QVERIFY2(board.out().contains(QStringLiteral("lumatrak-board: summary: frames=1 bytes=%1 incomplete=0")
                                      .arg(sent.size())),
             qPrintable(board.out()));
    // isSymLink() is asked rather than exists(), which follows the link and would also say no for
    // one left dangling.
    QVERIFY(!QFileInfo(board.linkPath()).isSymLink());
    QVERIFY(!QFileInfo::exists(frames + QStringLiteral("/frame-0002.png")));
}

void TestBoardSession::survivesHostCloseAndReopen()
{
    QTemporaryDir dir;
    const QString runtime = makeRuntime(dir);
    const QString frames = dir.path() + QStringLiteral("/frames");
    BoardProcess board(kBinary, runtime);
    QString error;
    QVERIFY2(board.start({"--headless", "--save-frames", frames}, &error), qPrintable(error));
    // No --port was given, so this checks the default.
    QCOMPARE(board.portName(), QStringLiteral("COM1"));

    TtyHost host;
    QVERIFY(host.open(board.linkPath()));
    QVERIFY(host.write("LM_SEARCH\r"));
    QCOMPARE(host.readReply(), QByteArray("LM_SEARCH_OK\r\n"));
    host.close();
    // Waits until the board has noticed the close. Reopening at once could hide it, and the test
    // would not show what it is meant to.
    QVERIFY(board.waitForErr(QStringLiteral("host closed the port")));

    // Open again: the board still answers, and a frame cut short by a close is dropped so the
    // next one starts on its boundary.
    QVERIFY(host.open(board.linkPath()));
    QVERIFY(board.waitForErr(QStringLiteral("host opened the port")));
    QVERIFY(host.write("LM_SEARCH\r"));
    QCOMPARE(host.readReply(), QByteArray("LM_SEARCH_OK\r\n"));
    QVERIFY(host.write(settings2x2(false)));
    QCOMPARE(host.readReply(), QByteArray("LM_AKTIVE_OK\r\n"));
    // Five of the frame's eight bytes, so the close falls inside a frame.
    QVERIFY(host.write(QByteArray::fromHex("0102030405")));
    host.close();
    QVERIFY(board.waitForErr(QStringLiteral("5 bytes of an unfinished frame dropped")));

    QVERIFY(host.open(board.linkPath()));
    QVERIFY(board.waitForErr(QStringLiteral("host opened the port")));
    // Sent without new settings: the capture and its 2 x 2 size outlast the close. If the 5 old
    // bytes had been kept, the picture would be wrong.
    QVERIFY(host.write(frame2x2(false)));
    // The number is still 0001, because the frame that was cut short never took one.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(frames + QStringLiteral("/frame-0001.png")), 15000);
    verifyPicture2x2(frames + QStringLiteral("/frame-0001.png"));
    QVERIFY(board.writeStdin("stop\n"));
    QCOMPARE(host.readReply(), QByteArray("LM_STOP_OK\r\n"));

    QVERIFY(board.signal(SIGTERM));
    QVERIFY(board.waitForExit());
    // The blank after the 1 keeps frames=10 and the like from matching.
    QVERIFY2(board.out().contains(QStringLiteral("frames=1 ")), qPrintable(board.out()));
    // The 5 bytes count as dropped at the close. incomplete stays 0, since nothing was pending
    // when the board ended.
    QVERIFY2(board.out().contains(QStringLiteral("incomplete=0 dropped=5")), qPrintable(board.out()));
}

void TestBoardSession::frameCutShortAtExitIsReported()
{
    QTemporaryDir dir;
    BoardProcess board(kBinary, makeRuntime(dir));
    QString error;
    const QString frames = dir.path() + QStringLiteral("/frames");
    QVERIFY2(board.start({"--headless", "--port", "COM2", "--save-frames", frames}, &error), qPrintable(error));
    TtyHost host;
    QVERIFY(host.open(board.linkPath()));
    QVERIFY(host.write(settings2x2(true)));
    QCOMPARE(host.readReply(), QByteArray("LM_AKTIVE_OK\r\n"));
    // One write: the frame and three bytes of the next reach the board together.
    QVERIFY(host.write(frame2x2(true) + QByteArray::fromHex("F800F8")));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(frames + QStringLiteral("/frame-0001.png")), 15000);
    // Ends the board while three bytes of the second frame are still pending; the port is open, so
    // no close has dropped them.
    QVERIFY(board.signal(SIGTERM));
    QVERIFY(board.waitForExit());
    QCOMPARE(board.process().exitCode(), 0);
    // 11 is the frame's 8 bytes plus the 3 of the next, 75 with the settings. The 3 appear as
    // incomplete, the figure for a frame still open at exit.
    QVERIFY2(board.out().contains(QStringLiteral("frames=1 bytes=%1 incomplete=3")
                                      .arg(settings2x2(true).size() + 11)),
             qPrintable(board.out()));
}

void TestBoardSession::framesInFlightAfterStop()
{
    QTemporaryDir dir;
    BoardProcess board(kBinary, makeRuntime(dir));
    QString error;
    QVERIFY2(board.start({"--headless", "--stop-after", "1"}, &error), qPrintable(error));
    TtyHost host;
    QVERIFY(host.open(board.linkPath()));
    QVERIFY(host.write("LM_SEARCH\r"));
    QCOMPARE(host.readReply(), QByteArray("LM_SEARCH_OK\r\n"));
    QVERIFY(host.write(settings2x2(false)));
    QCOMPARE(host.readReply(), QByteArray("LM_AKTIVE_OK\r\n"));
    // Automatic mode: the next frame and a half are on their way when the board stops, and the
    // host's search follows them at once.
    const QByteArray inFlight = frame2x2(false) + QByteArray("LM_SEA");
    // 22 bytes in one write: the first 8 complete the frame that triggers the stop, and the other
    // 14 are already past it.
    QVERIFY(host.write(frame2x2(false) + inFlight));
    QCOMPARE(host.readReply(), QByteArray("LM_STOP_OK\r\n"));
    // The board now has "LM_SEA" followed directly by "LM_SEARCH", with no CR between them, and
    // must still find the command.
    QVERIFY(host.write("LM_SEARCH\r"));
    QCOMPARE(host.readReply(), QByteArray("LM_SEARCH_OK\r\n"));
    QVERIFY(board.signal(SIGTERM));
    QVERIFY(board.waitForExit());
    QVERIFY2(board.out().contains(QStringLiteral("frames=1 ")), qPrintable(board.out()));
    // The stop fell on a frame boundary, so no bytes are dropped. All 14 in flight count as
    // after-stop, "LM_SEA" included, since it was not part of the command that was answered. The
    // line end in the pattern fixes the number's last digit.
    QVERIFY2(board.out().contains(QStringLiteral("incomplete=0 dropped=0 after-stop=%1\n").arg(inFlight.size())),
             qPrintable(board.out()));
}

void TestBoardSession::badInputDoesNotCrash()
{
    QTemporaryDir dir;
    BoardProcess board(kBinary, makeRuntime(dir));
    QString error;
    QVERIFY2(board.start({"--headless", "--quiet"}, &error), qPrintable(error));
    TtyHost host;
    QVERIFY(host.open(board.linkPath()));
    QByteArray garbage;
    // Every byte value once. CR is among them, so the garbage also breaks itself into lines.
    for (int i = 0; i < 256; ++i)
        garbage.append(char(i));
    // The CR before LM_AKTIVE closes the last piece of garbage, so the command stands on a line of
    // its own. Its error is the one reply expected, and it shows that the board has worked through
    // everything before it.
    QVERIFY(host.write(QByteArray(100000, 'A') + "\r" + garbage + garbage + "\rLM_AKTIVE\r"));
    QCOMPARE(host.readReply(), QByteArray("LM_SETTINGS_ERR\r\n"));
    // 241 x 320 pixels need 154240 bytes, more than the 153600 of the largest frame accepted, so a
    // well-formed block is refused for its size.
    QVERIFY(host.write("LM_SETTINGS\rLM_MODE=0000\rLM_WIDTH=00F1\rLM_HEIGHT=0140\rLM_AKTIVE\r"));
    QCOMPARE(host.readReply(), QByteArray("LM_SETTINGS_ERR\r\n"));
    QVERIFY(host.write("LM_SEARCH\r"));
    QCOMPARE(host.readReply(), QByteArray("LM_SEARCH_OK\r\n"));
    // Catches a board that answered the last search and then went down.
    QVERIFY(board.process().state() == QProcess::Running);
}

QTEST_GUILESS_MAIN(TestBoardSession)
#include "tst_board_session.moc"

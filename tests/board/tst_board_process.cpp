// The real lumatrak-board program, headless, driven through its virtual port as a host would.
#include "BoardClient.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using boardtest::BoardProcess;
using boardtest::TtyHost;

namespace {

// Starts the board program as a child process, talks to it over a pseudo-terminal as a host would,
// and checks its replies, saved pictures, exit codes and printed text. Each test makes its own
// temporary runtime folder and its own board, so the tests share no state. The usual dialogue is
// LM_SEARCH, then a settings block closed by LM_AKTIVE, then bare frame bytes until the board says
// LM_STOP_OK. That order matters, because after LM_AKTIVE_OK the board takes bytes as pixels and
// not as commands. The board runs on its own clock, so the tests wait for a reply, a line of error
// text or a saved file before they take the next step. For --device the roles turn round: the test
// makes the terminal through HostEnd and the board opens it.
const QString kBinary = QStringLiteral(LUMATRAK_BOARD_BINARY);

// Both orientations give 64 bytes (12 + 13 + 14 + 15 + 10), and the byte counts expected from the
// summary build on that. The last line, LM_AKTIVE, is the one that gets a reply.
QByteArray settings2x2(bool landscape)
{
    return QByteArray("LM_SETTINGS\r") + (landscape ? "LM_MODE=0001\r" : "LM_MODE=0000\r")
           + "LM_WIDTH=0002\rLM_HEIGHT=0002\rLM_AKTIVE\r";
}

// Red, green over blue, white: the frame as each orientation sends it.
QByteArray frame2x2(bool landscape)
{
    // Each pixel is two bytes, high byte first, with 5 bits of red, 6 of green and 5 of blue: F800
    // is red, 07E0 green, 001F blue. Portrait sends the top row first. Landscape sends the bottom
    // row first, so blue and white lead. A whole frame is 8 bytes.
    return QByteArray::fromHex(landscape ? "001FFFFFF80007E0" : "F80007E0001FFFFF");
}

// Both orientations must end in this one upright picture. A failed check here returns from this
// helper and marks the test as failed, but the calling test still goes on to its next line.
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
// Which folder on the way to the port is unsafe.
enum class Layout { Runtime0777, Ports0770, LumatrakLink, PortsOtherUser };

}  // namespace

// Lets the two enums travel as column values of the test tables. The macro has to stand at global
// scope, after the enums and outside the unnamed namespace.
Q_DECLARE_METATYPE(StopBy)
Q_DECLARE_METATYPE(Layout)

class TestBoardProcess : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a test with its table by name: X_data runs first, then X runs once for each
    // row. Renaming one of the two without the other breaks the pair.
    void walkThrough_data();
    void walkThrough();
    void survivesHostCloseAndReopen();
    void frameCutShortAtExitIsReported();
    void badInputDoesNotCrash();
    void framesInFlightAfterStop();
    void leavingRemovesTheLink_data();
    void leavingRemovesTheLink();
    void unsafeFolderRefused_data();
    void unsafeFolderRefused();
    void stickyRuntimeFolderAccepted();
    void livePortRefused();
    void staleLinkReplaced();
    void plainFileNotReplaced();
    void makesPrivateFolders();
    void windowWithoutDisplayRefused();
    void servesDevice();
    void deviceRefused_data();
    void deviceRefused();
    void badCommandLineRefused_data();
    void badCommandLineRefused();

private:
    QString makeRuntime(QTemporaryDir& dir);
    // <runtime>/lumatrak/ports as a board would make it; empty on failure.
    QString makePorts(const QString& runtime);
};

// Gives the board a runtime folder one level below the temporary one, so a test can change its
// mode, or keep frames and links beside it, without touching the temporary folder itself.
QString TestBoardProcess::makeRuntime(QTemporaryDir& dir)
{
    const QString runtime = dir.path() + QStringLiteral("/run");
    QDir().mkpath(runtime);
    // mkpath follows the umask: with 002 the folder would come out as 0775, which the group can
    // write, and the board refuses such a folder. Setting the mode outright keeps the tests
    // independent of the caller's umask.
    chmod(runtime.toLocal8Bit().constData(), 0700);
    return runtime;
}

// For tests that need something lying in the ports folder before the board starts. Both levels get
// 0700 for the same reason as the runtime folder, and callers check for the empty string.
QString TestBoardProcess::makePorts(const QString& runtime)
{
    const QString ports = runtime + QStringLiteral("/lumatrak/ports");
    if (!QDir().mkpath(ports))
        return QString();
    chmod((runtime + "/lumatrak").toLocal8Bit().constData(), 0700);
    chmod(ports.toLocal8Bit().constData(), 0700);
    return ports;
}

// The rows mix both orientations with the three ways to stop. The last column holds further
// arguments for the board, except --window, which walkThrough takes out again.
void TestBoardProcess::walkThrough_data()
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

void TestBoardProcess::walkThrough()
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
    QStringList args{"--port", "COM3", "--save-frames", frames};
    // "--window" is a mark for this test and not an argument for the board. If it was in the list,
    // removeAll returns 1 and the board starts without --headless, which gives the window.
    // Otherwise it returns 0 and --headless is put in front.
    if (!extra.removeAll(QStringLiteral("--window")))
        args.prepend(QStringLiteral("--headless"));
    QVERIFY2(board.start(args + extra, &error), qPrintable(error));
    QCOMPARE(board.portName(), QStringLiteral("COM3"));
    // The port name is a symbolic link in the runtime folder, and it must lead to the very
    // terminal the board says it serves.
    QCOMPARE(QFileInfo(board.linkPath()).symLinkTarget(), board.devicePath());

    TtyHost host;
    QVERIFY(host.open(board.linkPath()));
    // Keeps every byte the host writes, commands as well as pixels, because the summary counts
    // them all. In each row that makes 10 + 64 + 8 + 10 = 92.
    QByteArray sent;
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
    // The write returns before the board has dealt with the frame, so the test polls for the file.
    // Numbering starts at 0001.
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
    // The host did not ask for this line; the board sends it when it leaves capture mode. With
    // --stop-after it may come before the picture is seen above, and then waits in the terminal
    // until it is read here.
    QCOMPARE(host.readReply(), QByteArray("LM_STOP_OK\r\n"));
    verifyPicture2x2(png);

    // Back in command mode.
    QVERIFY(send("LM_SEARCH\r"));
    QCOMPARE(host.readReply(), QByteArray("LM_SEARCH_OK\r\n"));

    QVERIFY(board.signal(SIGTERM));
    QVERIFY(board.waitForExit());
    // A process killed by a signal it does not handle counts as CrashExit. NormalExit with code 0
    // shows that the board caught SIGTERM and ended by itself.
    QCOMPARE(board.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(board.process().exitCode(), 0);
    QVERIFY2(board.out().contains(QStringLiteral("lumatrak-board: summary: frames=1 bytes=%1 incomplete=0")
                                      .arg(sent.size())),
             qPrintable(board.out()));
    // Asks for the link itself. exists() would follow it, and a link left behind that leads
    // nowhere would then pass as gone.
    QVERIFY(!QFileInfo(board.linkPath()).isSymLink());
    // The second search is 10 bytes, more than the 8 of a frame. Had the board still been in
    // capture mode, it would have made a second picture from them.
    QVERIFY(!QFileInfo::exists(frames + QStringLiteral("/frame-0002.png")));
}

void TestBoardProcess::survivesHostCloseAndReopen()
{
    QTemporaryDir dir;
    const QString runtime = makeRuntime(dir);
    const QString frames = dir.path() + QStringLiteral("/frames");
    BoardProcess board(kBinary, runtime);
    QString error;
    QVERIFY2(board.start({"--headless", "--save-frames", frames}, &error), qPrintable(error));
    // No --port was given, so this also pins the default name.
    QCOMPARE(board.portName(), QStringLiteral("COM1"));

    TtyHost host;
    QVERIFY(host.open(board.linkPath()));
    QVERIFY(host.write("LM_SEARCH\r"));
    QCOMPARE(host.readReply(), QByteArray("LM_SEARCH_OK\r\n"));
    host.close();
    // Reopening before the board has noticed the close could hide the close from it, so the test
    // waits for the message first.
    QVERIFY(board.waitForErr(QStringLiteral("host closed the port")));

    // Open again: the board still answers, and a frame cut short by a close is dropped so the
    // next one starts on its boundary.
    QVERIFY(host.open(board.linkPath()));
    QVERIFY(board.waitForErr(QStringLiteral("host opened the port")));
    QVERIFY(host.write("LM_SEARCH\r"));
    QCOMPARE(host.readReply(), QByteArray("LM_SEARCH_OK\r\n"));
    QVERIFY(host.write(settings2x2(false)));
    QCOMPARE(host.readReply(), QByteArray("LM_AKTIVE_OK\r\n"));
    // Five of the eight bytes of a frame, so that the close falls in the middle of it.
    QVERIFY(host.write(QByteArray::fromHex("0102030405")));
    host.close();
    QVERIFY(board.waitForErr(QStringLiteral("5 bytes of an unfinished frame dropped")));

    QVERIFY(host.open(board.linkPath()));
    QVERIFY(board.waitForErr(QStringLiteral("host opened the port")));
    // No settings are sent again: capture mode outlasts a close on the board's own port, unlike a
    // hang-up with --device. Had the five old bytes been kept, the first picture would be made of
    // them and three new ones, and its colours would be wrong.
    QVERIFY(host.write(frame2x2(false)));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(frames + QStringLiteral("/frame-0001.png")), 15000);
    verifyPicture2x2(frames + QStringLiteral("/frame-0001.png"));
    QVERIFY(board.writeStdin("stop\n"));
    QCOMPARE(host.readReply(), QByteArray("LM_STOP_OK\r\n"));

    QVERIFY(board.signal(SIGTERM));
    QVERIFY(board.waitForExit());
    // The space after the 1 is part of the check, as "frames=1" alone would match frames=10 too.
    QVERIFY2(board.out().contains(QStringLiteral("frames=1 ")), qPrintable(board.out()));
    QVERIFY2(board.out().contains(QStringLiteral("incomplete=0 dropped=5")), qPrintable(board.out()));
}

// The host stays connected to the end here, so the bytes left over count as incomplete. In the
// test above the close threw them away, and they counted as dropped.
void TestBoardProcess::frameCutShortAtExitIsReported()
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
    // The picture shows that the board has taken in the write, so the three extra bytes are with
    // it before SIGTERM goes out.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(frames + QStringLiteral("/frame-0001.png")), 15000);
    QVERIFY(board.signal(SIGTERM));
    QVERIFY(board.waitForExit());
    QCOMPARE(board.process().exitCode(), 0);
    // 64 bytes of settings, 8 of the whole frame and 3 of the next: bytes=75 incomplete=3.
    QVERIFY2(board.out().contains(QStringLiteral("frames=1 bytes=%1 incomplete=3")
                                      .arg(settings2x2(true).size() + 11)),
             qPrintable(board.out()));
}

// A host that is still sending does not know of the stop yet. What it had under way must be thrown
// away and counted, and its next command must still be understood.
void TestBoardProcess::framesInFlightAfterStop()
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
    // One write, so the 14 extra bytes (a frame of 8 and the 6 of "LM_SEA") are already under way
    // when the first frame triggers the stop. The six look like the start of a command and run
    // straight into the real search, which must be answered all the same.
    QVERIFY(host.write(frame2x2(false) + inFlight));
    QCOMPARE(host.readReply(), QByteArray("LM_STOP_OK\r\n"));
    QVERIFY(host.write("LM_SEARCH\r"));
    QCOMPARE(host.readReply(), QByteArray("LM_SEARCH_OK\r\n"));
    QVERIFY(board.signal(SIGTERM));
    QVERIFY(board.waitForExit());
    QVERIFY2(board.out().contains(QStringLiteral("frames=1 ")), qPrintable(board.out()));
    // after-stop=14 covers the extra bytes but not the search that follows. The line end in the
    // pattern keeps 140 from matching.
    QVERIFY2(board.out().contains(QStringLiteral("incomplete=0 dropped=0 after-stop=%1\n").arg(inFlight.size())),
             qPrintable(board.out()));
}

void TestBoardProcess::badInputDoesNotCrash()
{
    QTemporaryDir dir;
    BoardProcess board(kBinary, makeRuntime(dir));
    QString error;
    QVERIFY2(board.start({"--headless", "--quiet"}, &error), qPrintable(error));
    TtyHost host;
    QVERIFY(host.open(board.linkPath()));
    // Every byte value once, so control characters, a CR and bytes above 127 are all in it.
    QByteArray garbage;
    for (int i = 0; i < 256; ++i)
        garbage.append(char(i));
    // A line of 100000 characters, then the garbage twice, then LM_AKTIVE with no settings before
    // it. The first reply read is the error for LM_AKTIVE, so the rubbish in front must go
    // unanswered.
    QVERIFY(host.write(QByteArray(100000, 'A') + "\r" + garbage + garbage + "\rLM_AKTIVE\r"));
    QCOMPARE(host.readReply(), QByteArray("LM_SETTINGS_ERR\r\n"));
    // The sizes are hexadecimal: 00F1 is 241 and 0140 is 320. The next reply read is LM_SEARCH_OK,
    // so the whole block may earn just one error.
    QVERIFY(host.write("LM_SETTINGS\rLM_MODE=0000\rLM_WIDTH=00F1\rLM_HEIGHT=0140\rLM_AKTIVE\r"));
    QCOMPARE(host.readReply(), QByteArray("LM_SETTINGS_ERR\r\n"));
    QVERIFY(host.write("LM_SEARCH\r"));
    QCOMPARE(host.readReply(), QByteArray("LM_SEARCH_OK\r\n"));
    QVERIFY(board.process().state() == QProcess::Running);
}

void TestBoardProcess::leavingRemovesTheLink_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("flooded");  // a host writes thousands of searches and reads nothing
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT) << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    QTest::newRow("SIGTERM, host reads nothing") << int(SIGTERM) << true;
    QTest::newRow("SIGINT, host reads nothing") << int(SIGINT) << true;
}

void TestBoardProcess::leavingRemovesTheLink()
{
    QFETCH(int, signal);
    QFETCH(bool, flooded);
    QTemporaryDir dir;
    BoardProcess board(kBinary, makeRuntime(dir));
    QString error;
    QVERIFY2(board.start({"--headless", "--quiet", "--port", "COM20"}, &error), qPrintable(error));
    // Checked before the signal, so that the missing link at the end proves it was removed and not
    // that it was never made.
    QVERIFY(QFileInfo(board.linkPath()).isSymLink());
    // Declared outside the if, so in the flooded rows the host still holds the terminal open while
    // the board leaves.
    TtyHost host;
    if (flooded) {
        // The host's side of the line fills with replies; the board must not wait on it.
        QVERIFY(host.open(board.linkPath()));
        QByteArray searches;
        for (int i = 0; i < 20000; ++i)
            searches += "LM_SEARCH\r";
        qsizetype sent = 0;
        // Offers what is left of the 200000 bytes again and again, for at most 50 rounds of 20 ms,
        // about a second. The line may well stop taking bytes before the end, which is the point
        // of the test.
        for (int round = 0; round < 50 && sent < searches.size(); ++round) {
            sent += host.writeWhatFits(searches.mid(sent));
            QTest::qWait(20);
        }
        // More than 10000 bytes means over a thousand searches went in, each asking for a 14-byte
        // reply that nobody reads.
        QVERIFY(sent > 10000);
    }
    QVERIFY(board.signal(signal));
    QVERIFY(board.waitForExit());
    QCOMPARE(board.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(board.process().exitCode(), 0);
    QVERIFY(!QFileInfo(board.linkPath()).isSymLink());
    // Nothing of the board is left in the ports folder.
    QCOMPARE(QDir(QFileInfo(board.linkPath()).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                                  | QDir::NoDotAndDotDot),
             QStringList{});
    // How many of the flooded bytes the board has read by the time of the signal is not fixed, so
    // those rows check the frame count alone.
    QVERIFY2(board.out().contains(flooded ? QStringLiteral("summary: frames=0 ")
                                          : QStringLiteral("summary: frames=0 bytes=0 incomplete=0")),
             qPrintable(board.out()));
}

void TestBoardProcess::stickyRuntimeFolderAccepted()
{
    // A runtime folder like /tmp: writable by all but sticky, so nobody else can move our folders.
    QTemporaryDir dir;
    const QString runtime = makeRuntime(dir);
    // The same permission bits as the refused 0777 row of unsafeFolderRefused; the sticky bit,
    // 01000, makes the whole difference.
    QCOMPARE(chmod(runtime.toLocal8Bit().constData(), 01777), 0);
    BoardProcess board(kBinary, runtime);
    QString error;
    QVERIFY2(board.start({"--headless", "--port", "COM2"}, &error), qPrintable(error));
    QCOMPARE(QFileInfo(board.linkPath()).symLinkTarget(), board.devicePath());
    struct stat st {};
    QCOMPARE(stat((runtime + "/lumatrak/ports").toLocal8Bit().constData(), &st), 0);
    // The folders below are made private even though the one above is open to all.
    QCOMPARE(int(st.st_mode & 0777), 0700);
}

// Each row also names the reason expected in the error text, so that a refusal for some other
// cause does not pass.
void TestBoardProcess::unsafeFolderRefused_data()
{
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<QString>("message");
    QTest::newRow("runtime folder writable by all") << Layout::Runtime0777 << "group or others can write it";
    QTest::newRow("ports folder writable by the group") << Layout::Ports0770 << "group or others can write it";
    QTest::newRow("lumatrak folder is a link") << Layout::LumatrakLink << "not a plain folder";
    QTest::newRow("ports folder of another user") << Layout::PortsOtherUser << "belongs to another user";
}

void TestBoardProcess::unsafeFolderRefused()
{
    QFETCH(Layout, layout);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QString runtime = makeRuntime(dir);
    // Both paths are fixed before the switch, because one row points runtime somewhere else.
    const QByteArray lumatrak = (runtime + "/lumatrak").toLocal8Bit();
    const QByteArray ports = (runtime + "/lumatrak/ports").toLocal8Bit();
    switch (layout) {
    case Layout::Runtime0777:
        // Nothing is made below, so the board finds fault with the runtime folder itself.
        QCOMPARE(chmod(runtime.toLocal8Bit().constData(), 0777), 0);
        break;
    case Layout::Ports0770:
        QVERIFY(QDir().mkpath(QString::fromLocal8Bit(ports)));
        QCOMPARE(chmod(lumatrak.constData(), 0700), 0);
        QCOMPARE(chmod(ports.constData(), 0770), 0);
        break;
    case Layout::LumatrakLink: {
        const QString elsewhere = dir.path() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        // The target is a real folder of the same user, so what gets refused is the link and not
        // the place it leads to.
        QCOMPARE(symlink(elsewhere.toLocal8Bit().constData(), lumatrak.constData()), 0);
        break;
    }
    case Layout::PortsOtherUser:
        // Only root may give a folder to another user. The board started here runs as root too, so
        // any other uid will do.
        if (geteuid() == 0) {
            QVERIFY(QDir().mkpath(QString::fromLocal8Bit(ports)));
            QCOMPARE(chmod(lumatrak.constData(), 0700), 0);
            QCOMPARE(chmod(ports.constData(), 0700), 0);
            QCOMPARE(chown(ports.constData(), 65534, 65534), 0);
        } else {
            // Without the right to give a folder away, take one that is root's.
            runtime = QStringLiteral("/");
        }
        break;
    }
    BoardProcess board(kBinary, runtime);
    const int rc = board.runToExit({"--headless"});
    // An exit status lies between 0 and 255, so -1 is not one the board gave and does not count as
    // a refusal.
    QVERIFY2(rc != 0 && rc != -1, qPrintable(QString::number(rc)));
    QVERIFY2(board.err().contains(message), qPrintable(board.err()));
    QVERIFY(board.err().contains(QStringLiteral("refusing")));
    QVERIFY(!QFileInfo(QString::fromLocal8Bit(ports) + "/COM1").isSymLink());
    QVERIFY(!board.out().contains(QStringLiteral("->")));
}

void TestBoardProcess::livePortRefused()
{
    QTemporaryDir dir;
    const QString runtime = makeRuntime(dir);
    BoardProcess first(kBinary, runtime);
    QString error;
    QVERIFY2(first.start({"--headless", "--port", "COM4"}, &error), qPrintable(error));
    BoardProcess second(kBinary, runtime);
    // Exit code 1 means that the port or device could not be had; a command line that cannot be
    // served gives 2.
    QCOMPARE(second.runToExit({"--headless", "--port", "COM4"}), 1);
    QVERIFY2(second.err().contains(QStringLiteral("COM4 is in use by another board (pid %1)")
                                       .arg(first.process().processId())),
             qPrintable(second.err()));
    // The refused board must leave the running one's link as it was.
    QCOMPARE(QFileInfo(first.linkPath()).symLinkTarget(), first.devicePath());
    // Another port is free.
    BoardProcess third(kBinary, runtime);
    QVERIFY2(third.start({"--headless", "--port", "COM5"}, &error), qPrintable(error));
    QVERIFY(third.devicePath() != first.devicePath());
}

void TestBoardProcess::staleLinkReplaced()
{
    QTemporaryDir dir;
    const QString runtime = makeRuntime(dir);
    const QString ports = makePorts(runtime);
    QVERIFY(!ports.isEmpty());
    // symlink does not look at its target, so this makes a link that leads nowhere, like one left
    // by a board that is gone.
    QCOMPARE(symlink("/dev/pts/999999", (ports + "/COM5").toLocal8Bit().constData()), 0);
    BoardProcess board(kBinary, runtime);
    QString error;
    QVERIFY2(board.start({"--headless", "--port", "COM5"}, &error), qPrintable(error));
    QCOMPARE(QFileInfo(board.linkPath()).symLinkTarget(), board.devicePath());
    QVERIFY(board.waitForErr(QStringLiteral("replaced the stale link")));
    TtyHost host;
    QVERIFY(host.open(board.linkPath()));
    QVERIFY(host.write("LM_SEARCH\r"));
    QCOMPARE(host.readReply(), QByteArray("LM_SEARCH_OK\r\n"));
}

void TestBoardProcess::plainFileNotReplaced()
{
    QTemporaryDir dir;
    const QString runtime = makeRuntime(dir);
    const QString ports = makePorts(runtime);
    QVERIFY(!ports.isEmpty());
    QFile file(ports + "/COM6");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("mine");
    file.close();
    BoardProcess board(kBinary, runtime);
    QCOMPARE(board.runToExit({"--headless", "--port", "COM6"}), 1);
    QVERIFY2(board.err().contains(QStringLiteral("exists and is not a link")), qPrintable(board.err()));
    // The same QFile opens the path anew, so it reads what lies under that name now. Getting
    // "mine" back shows the file was neither replaced nor emptied.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("mine"));
}

void TestBoardProcess::makesPrivateFolders()
{
    QTemporaryDir dir;
    const QString runtime = makeRuntime(dir);
    BoardProcess board(kBinary, runtime);
    QString error;
    QVERIFY2(board.start({"--headless"}, &error), qPrintable(error));
    // lstat does not follow links, so a link in place of either folder would fail the S_ISDIR
    // check. The mode must be exactly 0700, whatever the umask.
    for (const QString& folder : {runtime + "/lumatrak", runtime + "/lumatrak/ports"}) {
        struct stat st {};
        QCOMPARE(lstat(folder.toLocal8Bit().constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(int(st.st_mode & 0777), 0700);
        QCOMPARE(st.st_uid, getuid());
    }
}

void TestBoardProcess::windowWithoutDisplayRefused()
{
    QTemporaryDir dir;
    const QString runtime = makeRuntime(dir);
    BoardProcess board(kBinary, runtime);
    // QT_QPA_PLATFORM goes too: with a platform such as offscreen set there, Qt could open a
    // window without any display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        board.unsetEnv(QLatin1String(name));
    QCOMPARE(board.runToExit({}), 2);
    QVERIFY2(board.err().contains(QStringLiteral("no display for the window")), qPrintable(board.err()));
    // The refusal has to come before the board touches the runtime folder.
    QVERIFY(!QFileInfo::exists(runtime + QStringLiteral("/lumatrak")));
}

namespace {

// The host's end of a pseudo-terminal whose other end the board serves as a device: closing it
// hangs the device up, as a pulled USB cable does.
struct HostEnd {
    // -1 means no terminal is open. The object owns the descriptor, and its destructor closes it.
    int master = -1;
    QString device;
    ~HostEnd() { close(); }
    bool open()
    {
        // O_CLOEXEC is needed because the board is started from this process. If it inherited the
        // master, close() here would not be the last one, and the terminal would not hang up.
        // O_NOCTTY keeps the terminal from becoming the test's controlling one.
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // The far end cannot be opened until grantpt and unlockpt have run. After a failure the
        // descriptor stays in master for the destructor to close.
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return false;
        // ptsname returns a buffer that its next call may overwrite, so the name is copied at
        // once.
        device = QString::fromLocal8Bit(ptsname(master));
        return true;
    }
    // May be called twice, as servesDevice does: once by hand and once through the destructor.
    // Resetting master keeps the second call from closing a number that has since gone to another
    // file.
    void close()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    // The far end made the line raw (a pty's two ends share one set of line settings).
    bool raw() const
    {
        termios t{};
        return tcgetattr(master, &t) == 0 && !(t.c_lflag & (ECHO | ICANON)) && !(t.c_iflag & ICRNL);
    }
    bool send(const QByteArray& bytes) const
    {
        // A short write counts as failure; nothing is sent again.
        return ::write(master, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
    // Reads until CR LF or the time runs out.
    QByteArray reply(int timeoutMs = 15000) const
    {
        // When time runs out, whatever has come so far is returned, so a failed comparison shows
        // the partial reply.
        QByteArray got;
        QDeadlineTimer deadline(timeoutMs);
        while (!got.endsWith("\r\n") && !deadline.hasExpired()) {
            pollfd p{master, POLLIN, 0};
            // Waits in slices of 50 ms so that the deadline is looked at again in between.
            if (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
                char c;
                // One byte at a time, so nothing after the CR LF is taken from the next reply.
                if (::read(master, &c, 1) == 1)
                    got.append(c);
            }
        }
        return got;
    }
};

}  // namespace

// --device: the board serves an existing terminal (here a pty's slave, reached through a link
// as a device node would be). A hang-up is a board that lost its power: the unfinished frame is
// dropped, the board opens the device again and is back in command mode.
void TestBoardProcess::servesDevice()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString runtime = makeRuntime(dir);
    // The board knows just this name. Moving the link to another terminal later stands for
    // plugging the cable in again.
    const QString link = dir.path() + QStringLiteral("/ttyGS0");
    const QString frames = dir.path() + QStringLiteral("/frames");
    HostEnd host;
    QVERIFY(host.open());
    QVERIFY(QFile::link(host.device, link));

    BoardProcess board(kBinary, runtime);
    QString error;
    QVERIFY2(board.start({"--headless", "--device", link, "--save-frames", frames}, &error), qPrintable(error));
    QCOMPARE(board.portName(), QStringLiteral("device"));
    QCOMPARE(board.devicePath(), link);
    QVERIFY(!QFileInfo::exists(runtime + QStringLiteral("/lumatrak")));  // nothing registered

    QVERIFY(host.send("LM_SEARCH\r"));
    QCOMPARE(host.reply(), QByteArray("LM_SEARCH_OK\r\n"));
    QVERIFY(host.send("LM_SETTINGS\rLM_MODE=0001\rLM_WIDTH=0004\rLM_HEIGHT=0002\rLM_AKTIVE\r"));
    QCOMPARE(host.reply(), QByteArray("LM_AKTIVE_OK\r\n"));
    // One whole frame of 4 x 2 pixels, then half of the next, with bytes a terminal that is not
    // raw would change (CR, ^C, ^D).
    const QByteArray frame("\r\x03\x04\n\xff\x00\x11\x7f\x13\x11\x1a\x1c\x08\x15\x17\x16", 16);
    // 4 x 2 pixels of two bytes make 16. The length is given by hand because the sixth byte is
    // zero, and a plain C string would end there.
    QVERIFY(host.send(frame));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(frames + QStringLiteral("/frame-0001.png")), 15000);
    QVERIFY(host.send(frame.left(8)));
    QVERIFY(board.waitForErr(QStringLiteral("capture mode: 4 x 2 landscape")));
    // The board says nothing about half a frame, so there is no message to wait for. The pause
    // lets it read the 8 bytes before the hang-up, which must report exactly that many.
    QTest::qWait(200);

    // The cable is pulled. The name goes first: the pty's number is free once it is closed, and
    // another program's new terminal may take it before the test links the next one.
    QVERIFY(QFile::remove(link));
    host.close();
    QVERIFY2(board.waitForErr(QStringLiteral("device hung up (unplugged); 8 bytes of an unfinished frame dropped")),
             qPrintable(board.err()));
    QVERIFY2(board.waitForErr(QStringLiteral("trying again")), qPrintable(board.err()));
    QCOMPARE(board.err().count(QStringLiteral("trying again")), 1);
    QTest::qWait(300);
    QCOMPARE(board.err().count(QStringLiteral("trying again")), 1);  // said once, not every try

    // Plugged in again: the same name leads to the new terminal.
    HostEnd again;
    QVERIFY(again.open());
    QVERIFY(QFile::link(again.device, link));
    QVERIFY2(board.waitForErr(QStringLiteral("device open again")), qPrintable(board.err()));
    // Until the board has made the new line raw, the terminal would echo the search back into the
    // reply and turn its CR into an LF.
    QTRY_VERIFY_WITH_TIMEOUT(again.raw(), 15000);
    // Command mode again: a search is a search, not frame bytes.
    QVERIFY(again.send("LM_SEARCH\r"));
    QCOMPARE(again.reply(), QByteArray("LM_SEARCH_OK\r\n"));

    QVERIFY(board.signal(SIGTERM));
    QVERIFY(board.waitForExit());
    QCOMPARE(board.process().exitCode(), 0);
    // Search 10, settings 64, whole frame 16, half frame 8 and the second search 10: bytes=108.
    // The counts run on across the hang-up.
    QVERIFY2(board.out().contains(QStringLiteral("summary: frames=1 bytes=%1 incomplete=0 dropped=8 ").arg(10 + 64 + 16 + 8 + 10)),
             qPrintable(board.out()));
    QImage image;
    QVERIFY(image.load(frames + QStringLiteral("/frame-0001.png")));
    QCOMPARE(image.size(), QSize(4, 2));
    // The first pixel's bytes CR ^C came through unchanged (0x0D03: r 1, g 0x28, b 3); a line
    // that is not raw would have made the CR an LF or taken ^C for an interrupt.
    bool found = false;
    // Looks at every pixel, since where the first one lands depends on the orientation. Widened to
    // 8 bits by repeating the top bits, red 1 gives 0x08, green 0x28 gives 0xa2 and blue 3 gives
    // 0x18.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            found = found || image.pixel(x, y) == qRgb(0x08, 0xa2, 0x18);
    QVERIFY(found);
}

// The first device cannot be opened at all; the second opens but is no terminal. The first message
// stops at the colon, so the system's own wording after it is left open.
void TestBoardProcess::deviceRefused_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << QStringLiteral("/nonexistent/ttyGS0") << QStringLiteral("cannot open /nonexistent/ttyGS0: ");
    QTest::newRow("not a terminal") << QStringLiteral("/dev/null") << QStringLiteral("/dev/null is not a serial device");
}

void TestBoardProcess::deviceRefused()
{
    QFETCH(QString, device);
    QFETCH(QString, message);
    QTemporaryDir dir;
    BoardProcess board(kBinary, makeRuntime(dir));
    QCOMPARE(board.runToExit({"--headless", "--device", device}), 1);
    QVERIFY2(board.err().contains(message), qPrintable(board.err()));
}

void TestBoardProcess::badCommandLineRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    // One past the end of the range; leavingRemovesTheLink uses COM20, the last that is taken.
    QTest::newRow("port out of range") << QStringList{"--headless", "--port", "COM21"} << "--port wants COM1 .. COM20";
    QTest::newRow("unknown option") << QStringList{"--headless", "--turbo"} << "unknown argument '--turbo'";
    // /dev/null would be refused as a device with code 1. Code 2 shows that the clash is found
    // before the device is tried.
    QTest::newRow("port and device") << QStringList{"--headless", "--port", "COM2", "--device", "/dev/null"}
                                     << "--port and --device exclude each other";
}

void TestBoardProcess::badCommandLineRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString runtime = makeRuntime(dir);
    BoardProcess board(kBinary, runtime);
    QCOMPARE(board.runToExit(args), 2);
    QVERIFY2(board.err().contains(message), qPrintable(board.err()));
    QVERIFY(board.err().contains(QStringLiteral("usage: lumatrak-board")));
    // A bad command line must leave no folder behind.
    QVERIFY(!QFileInfo::exists(runtime + QStringLiteral("/lumatrak")));
}

// Runs the tests with an event loop but no GUI application, so the test program itself needs no
// display; loading a QImage works without one.
QTEST_GUILESS_MAIN(TestBoardProcess)
#include "tst_board_process.moc"

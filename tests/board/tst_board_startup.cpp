// How the board starts: serving an existing terminal (--device) and the ones it refuses, a window
// without a display, and a bad command line.
#include <QTest>

#include "BoardProcessFixture.h"

using namespace boardproctest;

namespace {

// The host's end of a pseudo-terminal whose other end the board serves as a device: closing it
// hangs the device up, as a pulled USB cable does.
struct HostEnd {
    int master = -1;
    QString device;
    ~HostEnd() { close(); }
    bool open()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return false;
        device = QString::fromLocal8Bit(ptsname(master));
        return true;
    }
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
        return ::write(master, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
    // Reads until CR LF or the time runs out.
    QByteArray reply(int timeoutMs = 15000) const
    {
        QByteArray got;
        QDeadlineTimer deadline(timeoutMs);
        while (!got.endsWith("\r\n") && !deadline.hasExpired()) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
                char c;
                if (::read(master, &c, 1) == 1)
                    got.append(c);
            }
        }
        return got;
    }
};

}  // namespace

class TestBoardStartup : public BoardProcessFixture {
    Q_OBJECT
private slots:
    void windowWithoutDisplayRefused();
    void servesDevice();
    void deviceRefused_data();
    void deviceRefused();
    void badCommandLineRefused_data();
    void badCommandLineRefused();
};

void TestBoardStartup::windowWithoutDisplayRefused()
{
    QTemporaryDir dir;
    const QString runtime = makeRuntime(dir);
    BoardProcess board(kBinary, runtime);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        board.unsetEnv(QLatin1String(name));
    QCOMPARE(board.runToExit({}), 2);
    QVERIFY2(board.err().contains(QStringLiteral("no display for the window")), qPrintable(board.err()));
    QVERIFY(!QFileInfo::exists(runtime + QStringLiteral("/lumatrak")));
}

// --device: the board serves an existing terminal (here a pty's slave, reached through a link
// as a device node would be). A hang-up is a board that lost its power: the unfinished frame is
// dropped, the board opens the device again and is back in command mode.
void TestBoardStartup::servesDevice()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString runtime = makeRuntime(dir);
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
    QVERIFY(host.send(frame));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(frames + QStringLiteral("/frame-0001.png")), 15000);
    QVERIFY(host.send(frame.left(8)));
    QVERIFY(board.waitForErr(QStringLiteral("capture mode: 4 x 2 landscape")));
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
    QTRY_VERIFY_WITH_TIMEOUT(again.raw(), 15000);
    // Command mode again: a search is a search, not frame bytes.
    QVERIFY(again.send("LM_SEARCH\r"));
    QCOMPARE(again.reply(), QByteArray("LM_SEARCH_OK\r\n"));

    QVERIFY(board.signal(SIGTERM));
    QVERIFY(board.waitForExit());
    QCOMPARE(board.process().exitCode(), 0);
    QVERIFY2(board.out().contains(QStringLiteral("summary: frames=1 bytes=%1 incomplete=0 dropped=8 ").arg(10 + 64 + 16 + 8 + 10)),
             qPrintable(board.out()));
    QImage image;
    QVERIFY(image.load(frames + QStringLiteral("/frame-0001.png")));
    QCOMPARE(image.size(), QSize(4, 2));
    // The first pixel's bytes CR ^C came through unchanged (0x0D03: r 1, g 0x28, b 3); a line
    // that is not raw would have made the CR an LF or taken ^C for an interrupt.
    bool found = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            found = found || image.pixel(x, y) == qRgb(0x08, 0xa2, 0x18);
    QVERIFY(found);
}

void TestBoardStartup::deviceRefused_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << QStringLiteral("/nonexistent/ttyGS0") << QStringLiteral("cannot open /nonexistent/ttyGS0: ");
    QTest::newRow("not a terminal") << QStringLiteral("/dev/null") << QStringLiteral("/dev/null is not a serial device");
}

void TestBoardStartup::deviceRefused()
{
    QFETCH(QString, device);
    QFETCH(QString, message);
    QTemporaryDir dir;
    BoardProcess board(kBinary, makeRuntime(dir));
    QCOMPARE(board.runToExit({"--headless", "--device", device}), 1);
    QVERIFY2(board.err().contains(message), qPrintable(board.err()));
}

void TestBoardStartup::badCommandLineRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("port out of range") << QStringList{"--headless", "--port", "COM257"} << "--port wants COM1 .. COM256";
    QTest::newRow("unknown option") << QStringList{"--headless", "--turbo"} << "unknown argument '--turbo'";
    QTest::newRow("port and device") << QStringList{"--headless", "--port", "COM2", "--device", "/dev/null"}
                                     << "--port and --device exclude each other";
}

void TestBoardStartup::badCommandLineRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString runtime = makeRuntime(dir);
    BoardProcess board(kBinary, runtime);
    QCOMPARE(board.runToExit(args), 2);
    QVERIFY2(board.err().contains(message), qPrintable(board.err()));
    QVERIFY(board.err().contains(QStringLiteral("usage: lumatrak-board")));
    QVERIFY(!QFileInfo::exists(runtime + QStringLiteral("/lumatrak")));
}

QTEST_GUILESS_MAIN(TestBoardStartup)
#include "tst_board_startup.moc"

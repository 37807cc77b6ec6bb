// The board's window face over a real pseudo-terminal: frames shown at twice their size, the
// counts, and the stop button answering the host.
#include "BoardLink.h"
#include "BoardWindow.h"

#include <QtTest>

#include <QLabel>
#include <QPushButton>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

using namespace board;

namespace {

// The pair of a pseudo-terminal: the master for the board, the slave as the host's side.
struct Pty {
    int master = -1, slave = -1;
    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        termios t {};
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    ~Pty()
    {
        if (slave >= 0)
            close(slave);
        if (master >= 0)
            close(master);
    }
    bool write(const QByteArray& bytes) const
    {
        return ::write(slave, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
    }
    // What the board has answered so far.
    QByteArray replies()
    {
        char buf[256];
        ssize_t n;
        while ((n = ::read(slave, buf, sizeof buf)) > 0)
            got.append(buf, n);
        return got;
    }
    QByteArray got;
};

}  // namespace

class TestBoardWindow : public QObject {
    Q_OBJECT
private slots:
    void showsFramesAndStopsByButton();
};

void TestBoardWindow::showsFramesAndStopsByButton()
{
    Pty pty;
    QVERIFY(pty.slave >= 0);
    BoardLink link(pty.master);
    BoardWindow window(link, "COM9", "/dev/pts/x");
    window.show();
    auto* stop = window.findChild<QPushButton*>("stop");
    auto* lcd = window.findChild<LcdView*>("lcd");
    auto* counts = window.findChild<QLabel*>("counts");
    auto* mode = window.findChild<QLabel*>("mode");
    QVERIFY(stop && lcd && counts && mode);
    QVERIFY(!stop->isEnabled());
    QCOMPARE(lcd->size(), QSize(480, 640));

    const QByteArray settings = "LM_SETTINGS\rLM_MODE=0001\rLM_WIDTH=0002\rLM_HEIGHT=0002\rLM_AKTIVE\r";
    QVERIFY(pty.write(settings));
    QTRY_COMPARE_WITH_TIMEOUT(pty.replies(), QByteArray("LM_AKTIVE_OK\r\n"), 15000);
    QTRY_VERIFY(stop->isEnabled());
    QCOMPARE(mode->text(), QStringLiteral("capture mode: 2 x 2 landscape"));

    // Bottom row first: blue, white; then red, green.
    QVERIFY(pty.write(QByteArray::fromHex("001FFFFFF80007E0")));
    QTRY_COMPARE_WITH_TIMEOUT(link.session().frames(), std::uint64_t(1), 15000);
    QCOMPARE(lcd->frame().size(), QSize(2, 2));
    QCOMPARE(lcd->size(), QSize(4, 4));
    QCOMPARE(lcd->frame().pixelColor(0, 0), QColor(255, 0, 0));
    QCOMPARE(lcd->frame().pixelColor(1, 1), QColor(255, 255, 255));
    QCOMPARE(counts->text(), QStringLiteral("1 frames, %1 bytes received").arg(settings.size() + 8));
    // What is painted is the frame at twice its size.
    const QImage shown = lcd->grab().toImage();
    QCOMPARE(shown.size(), QSize(4, 4));
    QCOMPARE(shown.pixelColor(1, 1), QColor(255, 0, 0));
    QCOMPARE(shown.pixelColor(3, 0), QColor(0, 255, 0));
    QCOMPARE(shown.pixelColor(0, 3), QColor(0, 0, 255));

    stop->click();
    QTRY_COMPARE_WITH_TIMEOUT(pty.replies(), QByteArray("LM_AKTIVE_OK\r\nLM_STOP_OK\r\n"), 15000);
    QCOMPARE(link.session().mode(), BoardMode::Command);
    QVERIFY(!stop->isEnabled());
    QCOMPARE(mode->text(), QStringLiteral("command mode"));
}

QTEST_MAIN(TestBoardWindow)
#include "tst_board_window.moc"

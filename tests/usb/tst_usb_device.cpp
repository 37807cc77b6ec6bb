// The program on a real USB CDC-ACM device: the kernel's cdc_acm driver on the program's side
// (/dev/ttyACM0, COM1), lumatrak-board --device on the gadget's side (/dev/ttyGS0), the cable
// pulled and plugged in again by unbinding and binding the gadget. Runs inside the VM of
// scripts/test-usb.sh, which names the gadget's configfs folder in $LUMATRAK_USB_GADGET; the
// same cases on a pseudo-terminal in the same run are the yardstick.
#include "BoardClient.h"
#include "PatternCompare.h"
#include "RecordingDialogs.h"
#include "ScopedEnv.h"
#include "TerminalLine.h"
#include "XTestWindow.h"
#include "main_form/TMain.h"
#include "serial/ComPort.h"
#include "ui_MainForm.h"
#include "widgets/LedCheck.h"

#include <QtTest>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kProgram = QStringLiteral(LUMATRAK_BINARY);
const QString kBoard = QStringLiteral(LUMATRAK_BOARD_BINARY);
const QString kHostDevice = QStringLiteral("/dev/ttyACM0");
const QString kSecondHostDevice = QStringLiteral("/dev/ttyACM1");
const QString kGadgetDevice = QStringLiteral("/dev/ttyGS0");

constexpr int kWinX = 60, kWinY = 40, kWinW = 240, kWinH = 200;
constexpr patterntest::Region kRegion{20, 20, 220, 180};
// Whole frames of the largest panel: 153600 bytes, more than the driver takes in one write.
constexpr int kLcdW = 240, kLcdH = 320;
constexpr int kNobody = 65534;

QString frameName(int n)
{
    return QStringLiteral("/frame-%1.png").arg(n, 4, 10, QLatin1Char('0'));
}

QStringList lines(const QString& text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool writeText(const QString& path, const QByteArray& text)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return ok;
}

bool waitForNode(const QString& path, bool present, int timeoutMs = 20000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (QFileInfo::exists(path) != present) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

// The cable: unbinding the gadget from dummy_hcd's device side is pulling it.
struct Cable {
    QString gadget = qEnvironmentVariable("LUMATRAK_USB_GADGET");
    QString udc = qEnvironmentVariable("LUMATRAK_USB_UDC", QStringLiteral("dummy_udc.0"));

    bool pull() { return writeText(gadget + QStringLiteral("/UDC"), "\n"); }
    bool plugIn() { return writeText(gadget + QStringLiteral("/UDC"), udc.toLatin1() + '\n'); }
    bool pluggedIn() const
    {
        QFile f(gadget + QStringLiteral("/UDC"));
        return f.open(QIODevice::ReadOnly) && !f.readAll().trimmed().isEmpty();
    }
};

bool waitForFile(const QString& path, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!QFileInfo::exists(path)) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

// Writes `bytes` from the board's side, as the board does while no program has the device open.
bool boardSays(const QByteArray& bytes)
{
    const int fd = ::open(QFile::encodeName(kGadgetDevice).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    ::close(fd);
    return ok;
}

// A board that was stopped (SIGSTOP) reads again, takes in what waited for it, and ends: its
// USB side is then ready for the next board. One ended while the host still wrote to it leaves
// the gadget taking nothing more.
bool continueAndEnd(boardtest::BoardProcess& board)
{
    if (!board.signal(SIGCONT))
        return false;
    QTest::qWait(1500);
    return board.signal(SIGTERM) && board.waitForExit();
}

int frameCount(const QString& folder)
{
    return int(QDir(folder).entryList({QStringLiteral("frame-*.png")}, QDir::Files).size());
}

// The main window, shown, with a recorder for its boxes.
struct WindowUnderTest {
    RecordingDialogs dialogs;
    std::unique_ptr<main_form::TMain> main;
    WindowUnderTest()
    {
        main_form::TMainDeps deps;
        deps.dialogs = &dialogs;
        main = std::make_unique<main_form::TMain>(std::move(deps));
        main->show();
    }
};

QString both(boardtest::BoardProcess& run, boardtest::BoardProcess& board)
{
    return QStringLiteral("program's stdout:\n%1\nprogram's stderr:\n%2\nboard's stderr:\n%3")
        .arg(run.out(), run.err(), board.err());
}

}  // namespace

class TstUsbDevice : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void once();
    void period();
    void unplugAutomatic_data();
    void unplugAutomatic();
    void unplugWindow_data();
    void unplugWindow();
    void staleReply();
    void permission();
    void stopWithBoardStill_data();
    void stopWithBoardStill();
    void stallFailureEndsTheRun();
    void windowWithBoardStill();
    void bannerBeforeTheOpen_data();
    void bannerBeforeTheOpen();
    void twoProgramsOnOnePort_data();
    void twoProgramsOnOnePort();

private:
    QString profile();
    QStringList runArguments(const QString& port, const QStringList& mode) const;
    std::unique_ptr<boardtest::BoardProcess> startBoard(const QStringList& arguments);
    std::unique_ptr<boardtest::BoardProcess> startProgram(const QStringList& arguments);
    static QString boardSummary(boardtest::BoardProcess& board);
    // The window with the test window captured, its region scaled to the LCD.
    void prepareWindow(main_form::TMain& w);
    // Opens `port` in the window and walks it to Capture-Mode.
    static void openAndWalk(main_form::TMain& w, const QString& port, RecordingDialogs& dialogs);
    // A --once run on COM1 gets the board's answer to its search and sends its picture.
    void onceFindsTheBoard(boardtest::BoardProcess& board);
    // Both; false when a check failed.
    bool walkToCapture(WindowUnderTest& window, const QString& port);
    // A board on the gadget saving its frames in `frames` (tracing its dialogue unless `quiet`),
    // and a run on COM1 in automatic mode every 50 ms, once the board has `first` frames.
    bool startAutomatic(const QString& frames, bool reconnect, bool quiet, int first,
                        std::unique_ptr<boardtest::BoardProcess>& board, std::unique_ptr<boardtest::BoardProcess>& run);
    static void checkLostLine(const QString& err, const QString& lost);

    std::unique_ptr<QTemporaryDir> files_;
    std::unique_ptr<envtest::ScopedEnv> runtimeEnv_;
    std::unique_ptr<xwindow::TestWindow> window_;
    QString runtime_;
    QString title_;
    Cable cable_;
    // What the window showed on the pseudo-terminal, the yardstick for the device.
    QStringList ptyWindowRecord_;
};

void TstUsbDevice::initTestCase()
{
    if (cable_.gadget.isEmpty())
        QSKIP("no USB gadget ($LUMATRAK_USB_GADGET); run scripts/test-usb.sh");
    QVERIFY2(xwindow::displayAvailable(), "no X display ($DISPLAY)");
    QVERIFY2(QFileInfo::exists(kHostDevice) && QFileInfo::exists(kGadgetDevice), "no /dev/ttyACM0 or /dev/ttyGS0");
    files_ = std::make_unique<QTemporaryDir>();
    QVERIFY(files_->isValid());
    // Readable by the user outside the dialout group too (the profile).
    QCOMPARE(chmod(QFile::encodeName(files_->path()).constData(), 0755), 0);
    // A private runtime folder with no virtual port: COM1 is the USB device.
    runtime_ = files_->filePath(QStringLiteral("run"));
    QVERIFY(QDir().mkpath(runtime_));
    QCOMPARE(chmod(QFile::encodeName(runtime_).constData(), 0700), 0);
    runtimeEnv_ = std::make_unique<envtest::ScopedEnv>("XDG_RUNTIME_DIR", QFile::encodeName(runtime_));
    title_ = QStringLiteral("lumatrak usb pattern %1").arg(getpid());
    window_ = std::make_unique<xwindow::TestWindow>(title_.toStdString(), kWinX, kWinY, kWinW, kWinH);
}

void TstUsbDevice::cleanup()
{
    // Every case starts with the cable in and the device under its first name.
    if (!cable_.pluggedIn())
        QVERIFY(cable_.plugIn());
    QVERIFY(waitForNode(kHostDevice, true));
}

QString TstUsbDevice::profile()
{
    const QString path = files_->filePath(QStringLiteral("usb.ini"));
    QFile file(path);
    const QByteArray text = QStringLiteral("[FileSettings]\r\nLumatrak\r\n[LCD_Width]\r\n%1\r\n[LCD_Height]\r\n%2\r\n"
                                           "[X_Start]\r\n%3\r\n[Y_Start]\r\n%4\r\n[X_End]\r\n%5\r\n[Y_End]\r\n%6\r\n"
                                           "[Orientation]\r\nPortrait\r\n")
                                .arg(kLcdW).arg(kLcdH).arg(kRegion.xs).arg(kRegion.ys).arg(kRegion.xe).arg(kRegion.ye)
                                .toLatin1();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return {};
    file.setPermissions(file.permissions() | QFileDevice::ReadOther | QFileDevice::ReadGroup);
    return path;
}

QStringList TstUsbDevice::runArguments(const QString& port, const QStringList& mode) const
{
    return QStringList{"--run", files_->filePath(QStringLiteral("usb.ini")), "--task", title_, "--port", port} + mode;
}

std::unique_ptr<boardtest::BoardProcess> TstUsbDevice::startBoard(const QStringList& arguments)
{
    auto board = std::make_unique<boardtest::BoardProcess>(kBoard, runtime_);
    QString error;
    if (!board->start(QStringList{"--headless"} + arguments, &error)) {
        qWarning("%s", qPrintable(error));
        return nullptr;
    }
    return board;
}

std::unique_ptr<boardtest::BoardProcess> TstUsbDevice::startProgram(const QStringList& arguments)
{
    auto program = std::make_unique<boardtest::BoardProcess>(kProgram, runtime_);
    QString error;
    if (!program->launch(arguments, &error)) {
        qWarning("%s", qPrintable(error));
        return nullptr;
    }
    return program;
}

QString TstUsbDevice::boardSummary(boardtest::BoardProcess& board)
{
    if (!board.signal(SIGTERM) || !board.waitForExit())
        return QStringLiteral("the board did not end");
    for (const QString& line : lines(board.out()))
        if (line.startsWith(QStringLiteral("lumatrak-board: summary: ")))
            return line.mid(25);
    return QStringLiteral("no summary in: ") + board.out();
}

void TstUsbDevice::prepareWindow(main_form::TMain& w)
{
    Ui::MainForm& f = w.form();
    f.HandlName->setText(title_);
    f.BtnSearchHandl->click();
    QCOMPARE(f.HandlNr->text(), QStringLiteral("OK"));
    f.Stretch_xs->setText(QString::number(kRegion.xs));
    f.Stretch_ys->setText(QString::number(kRegion.ys));
    f.Stretch_xe->setText(QString::number(kRegion.xe));
    f.Stretch_ye->setText(QString::number(kRegion.ye));
    f.LCD_w->setText(QString::number(kLcdW));
    f.LCD_h->setText(QString::number(kLcdH));
    f.RBPortrait->setChecked(true);
    f.BtnStretch->click();
}

bool TstUsbDevice::startAutomatic(const QString& frames, bool reconnect, bool quiet, int first,
                                  std::unique_ptr<boardtest::BoardProcess>& board,
                                  std::unique_ptr<boardtest::BoardProcess>& run)
{
    QStringList boardArgs{"--device", kGadgetDevice, "--save-frames", frames};
    if (quiet)
        boardArgs << QStringLiteral("--quiet");
    board = startBoard(boardArgs);
    if (!board)
        return false;
    QStringList mode{"--period", "50", "--quiet"};
    if (reconnect)
        mode << QStringLiteral("--reconnect");
    run = startProgram(runArguments(QStringLiteral("COM1"), mode));
    if (!run)
        return false;
    if (!waitForFile(frames + frameName(first), 120000)) {
        qWarning("no frame %d: %s", first, qPrintable(both(*run, *board)));
        return false;
    }
    return true;
}

void TstUsbDevice::onceFindsTheBoard(boardtest::BoardProcess& board)
{
    auto run = startProgram(runArguments(QStringLiteral("COM1"), {"--once"}));
    QVERIFY(run);
    QVERIFY(run->waitForExit(120000));
    QVERIFY2(run->process().exitCode() == 0, qPrintable(both(*run, board)));
    QVERIFY2(run->out().contains(QStringLiteral("search STM-Device: board replied LM_SEARCH_OK, Setting-Mode")),
             qPrintable(both(*run, board)));
}

bool TstUsbDevice::walkToCapture(WindowUnderTest& window, const QString& port)
{
    prepareWindow(*window.main);
    if (!QTest::currentTestFailed())
        openAndWalk(*window.main, port, window.dialogs);
    return !QTest::currentTestFailed();
}

void TstUsbDevice::openAndWalk(main_form::TMain& w, const QString& port, RecordingDialogs& dialogs)
{
    Ui::MainForm& f = w.form();
    const int item = f.CB_ComPort->findText(port);
    QVERIFY(item >= 0);
    f.CB_ComPort->setCurrentIndex(item);
    f.BtnOpen->click();
    QVERIFY2(f.LED_Comport->isChecked(), qPrintable(dialogs.messages.join(" | ")));
    QCOMPARE(w.panelText(0), QStringLiteral("Comport = %1 / 115200 bd").arg(port));
    f.BtnConnect->click();
    f.BtnSearch->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.RBSetting->isChecked(), 15000);
    f.BtnSendSetting->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.RBAktiv->isChecked(), 15000);
}

// One picture: status 0, the frame whole, and byte for byte the frame the same run sends into a
// pseudo-terminal.
void TstUsbDevice::once()
{
    QVERIFY(!profile().isEmpty());
    const QString ptyFrames = files_->filePath(QStringLiteral("once-pty"));
    const QString usbFrames = files_->filePath(QStringLiteral("once-usb"));
    {
        auto board = startBoard({"--port", "COM9", "--save-frames", ptyFrames, "--stop-after", "1"});
        QVERIFY(board);
        auto run = startProgram(runArguments(QStringLiteral("COM9"), {"--once"}));
        QVERIFY(run);
        QVERIFY(run->waitForExit(120000));
        QCOMPARE(run->process().exitCode(), 0);
    }
    // No --stop-after here: a reply the board sends after the program has closed the device
    // stays queued in the gadget and reaches the next program that opens it.
    auto board = startBoard({"--device", kGadgetDevice, "--save-frames", usbFrames});
    QVERIFY(board);
    auto run = startProgram(runArguments(QStringLiteral("COM1"), {"--once"}));
    QVERIFY(run);
    QVERIFY(run->waitForExit(120000));
    QCOMPARE(run->process().exitCode(), 0);
    QVERIFY2(run->err().isEmpty(), qPrintable(run->err()));
    const QStringList out = lines(run->out());
    QVERIFY2(out.contains(QStringLiteral("open: Comport = COM1 / 115200 bd")), qPrintable(run->out()));
    QVERIFY2(out.contains(QStringLiteral("send single Picture: %1 bytes sent").arg(kLcdW * kLcdH * 2)), qPrintable(run->out()));
    QCOMPARE(out.constLast(), QStringLiteral("close: Comport = closed"));

    QVERIFY(waitForFile(usbFrames + frameName(1), 15000));
    QImage usb, pty;
    QVERIFY(usb.load(usbFrames + frameName(1)));
    QVERIFY(pty.load(ptyFrames + frameName(1)));
    const QString mismatch = patterntest::compareWithPattern(usb, QSize(kLcdW, kLcdH), kRegion, QSize(kWinW, kWinH));
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QVERIFY2(usb == pty, "the frame through cdc_acm differs from the one through the pseudo-terminal");
    const QString summary = boardSummary(*board);
    QVERIFY2(summary.startsWith(QStringLiteral("frames=1 ")) && summary.contains(QStringLiteral(" incomplete=0 dropped=0 ")),
             qPrintable(summary));
}

// Automatic mode: only whole frames, each the same picture as the first.
void TstUsbDevice::period()
{
    QVERIFY(!profile().isEmpty());
    const QString frames = files_->filePath(QStringLiteral("period"));
    auto board = startBoard({"--device", kGadgetDevice, "--save-frames", frames});
    QVERIFY(board);
    auto run = startProgram(runArguments(QStringLiteral("COM1"), {"--period", "100"}));
    QVERIFY(run);
    QVERIFY2(waitForFile(frames + frameName(8), 120000), qPrintable(both(*run, *board)));
    QVERIFY(run->signal(SIGTERM));
    QVERIFY(run->waitForExit(30000));
    QCOMPARE(run->process().exitCode(), 0);
    QVERIFY2(run->err().isEmpty(), qPrintable(run->err()));
    QVERIFY2(run->out().contains(QStringLiteral("Offline-Mode: automatic-mode stopped by SIGTERM")), qPrintable(run->out()));
    QTest::qWait(500);  // the last frame's file
    const QString summary = boardSummary(*board);
    QVERIFY2(summary.contains(QStringLiteral(" incomplete=0 dropped=0 ")), qPrintable(summary));
    const int count = QDir(frames).entryList({QStringLiteral("frame-*.png")}, QDir::Files).size();
    QVERIFY2(summary.startsWith(QStringLiteral("frames=%1 ").arg(count)), qPrintable(summary));
    QImage first;
    QVERIFY(first.load(frames + frameName(1)));
    const QString mismatch = patterntest::compareWithPattern(first, QSize(kLcdW, kLcdH), kRegion, QSize(kWinW, kWinH));
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    for (int n = 2; n <= count; ++n) {
        QImage image;
        QVERIFY(image.load(frames + frameName(n)));
        QVERIFY2(image == first, qPrintable(QStringLiteral("frame %1 differs from the first").arg(n)));
    }
}

// What the run says about the pulled cable: as on a pseudo-terminal, one line for the lost board.
void TstUsbDevice::checkLostLine(const QString& err, const QString& lost)
{
    const QStringList all = lines(err);
    QVERIFY2(!all.isEmpty(), "no error line");
    for (const QString& line : all)
        QVERIFY2(line.startsWith(lost), qPrintable(err));
    QVERIFY2(all.size() == 1, qPrintable(err));
}

void TstUsbDevice::unplugAutomatic_data()
{
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("without --reconnect") << false;
    QTest::newRow("with --reconnect") << true;
}

// The cable pulled during automatic mode. Without --reconnect the run ends as for any lost
// board; with it the run waits, and after the cable is back the device is COM1 again and the
// search, the settings and whole frames follow.
void TstUsbDevice::unplugAutomatic()
{
    QFETCH(bool, reconnect);
    QVERIFY(!profile().isEmpty());
    const QString frames = files_->filePath(reconnect ? QStringLiteral("unplug-reconnect") : QStringLiteral("unplug"));
    std::unique_ptr<boardtest::BoardProcess> board, run;
    QVERIFY(startAutomatic(frames, reconnect, false, 3, board, run));

    QVERIFY(cable_.pull());
    QVERIFY(waitForNode(kHostDevice, false));
    QVERIFY2(board->waitForErr(QStringLiteral("device hung up (unplugged)")), qPrintable(board->err()));
    const QString lost = QStringLiteral("lumatrak: automatic-mode: Error writing to COM1: the device is no longer connected");
    if (!reconnect) {
        QVERIFY(run->waitForExit(60000));
        QCOMPARE(run->process().exitCode(), 7);
        checkLostLine(run->err(), lost);
        QCOMPARE(lines(run->out()).constLast(), QStringLiteral("close: Comport = closed"));
        const QString summary = boardSummary(*board);
        QVERIFY2(summary.contains(QStringLiteral(" incomplete=0 ")), qPrintable(summary));
        return;
    }
    const QString waiting = QStringLiteral("waiting for COM1 to open again (checking every second)");
    QVERIFY2(run->waitForOut(waiting, 30000), qPrintable(run->out() + run->err()));
    const int before = QDir(frames).entryList({QStringLiteral("frame-*.png")}, QDir::Files).size();
    // A person takes longer than a second to plug the cable in again.
    QTest::qWait(1500);
    QVERIFY(cable_.plugIn());
    QVERIFY(waitForNode(kHostDevice, true));
    QVERIFY2(board->waitForErr(QStringLiteral("device open again")), qPrintable(board->err()));
    QVERIFY2(waitForFile(frames + frameName(before + 3), 120000), qPrintable(both(*run, *board)));
    // Under its old name: the program had let go of the old device before it came back.
    QVERIFY(QFileInfo::exists(kHostDevice));
    QVERIFY(!QFileInfo::exists(kSecondHostDevice));
    QVERIFY(run->signal(SIGTERM));
    QVERIFY(run->waitForExit(30000));
    QCOMPARE(run->process().exitCode(), 0);
    checkLostLine(run->err(), lost);
    const QStringList out = lines(run->out());
    QCOMPARE(out.count(waiting), 1);
    QCOMPARE(out.count(QStringLiteral("search STM-Device: board replied LM_SEARCH_OK, Setting-Mode")), 2);
    QCOMPARE(out.count(QStringLiteral("send settings: board replied LM_AKTIVE_OK, Capture-Mode")), 2);
    QCOMPARE(out.constLast(), QStringLiteral("close: Comport = closed"));
    // The board started over after the cable: the frames after it are whole pictures again.
    const QString afterPlug = board->err().mid(board->err().indexOf(QStringLiteral("device open again")));
    QVERIFY2(afterPlug.contains(QStringLiteral("< LM_SEARCH")) && afterPlug.contains(QStringLiteral("capture mode: ")),
             qPrintable(afterPlug));
    QTest::qWait(500);
    const QString summary = boardSummary(*board);
    const int count = QDir(frames).entryList({QStringLiteral("frame-*.png")}, QDir::Files).size();
    QVERIFY2(summary.startsWith(QStringLiteral("frames=%1 ").arg(count)) && summary.contains(QStringLiteral(" incomplete=0 ")),
             qPrintable(summary));
    QImage first;
    QVERIFY(first.load(frames + frameName(1)));
    for (int n = before + 1; n <= count; ++n) {
        QImage image;
        QVERIFY(image.load(frames + frameName(n)));
        QVERIFY2(image == first, qPrintable(QStringLiteral("frame %1 differs from the first").arg(n)));
    }
}

void TstUsbDevice::unplugWindow_data()
{
    QTest::addColumn<bool>("usb");
    // The pseudo-terminal first: what the window shows there is what it must show on the device.
    QTest::newRow("pseudo-terminal") << false;
    QTest::newRow("cdc_acm") << true;
}

// The window in automatic mode when the cable is pulled, and after it is plugged in again.
void TstUsbDevice::unplugWindow()
{
    QFETCH(bool, usb);
    const QString port = usb ? QStringLiteral("COM1") : QStringLiteral("COM7");
    const QString frames = files_->filePath(usb ? QStringLiteral("window-usb") : QStringLiteral("window-pty"));
    const QStringList boardArgs = usb ? QStringList{"--device", kGadgetDevice, "--save-frames", frames}
                                      : QStringList{"--port", port, "--save-frames", frames};
    auto board = startBoard(boardArgs);
    QVERIFY(board);

    WindowUnderTest window;
    main_form::TMain& w = *window.main;
    RecordingDialogs& dialogs = window.dialogs;
    Ui::MainForm& f = w.form();
    if (!walkToCapture(window, port))
        return;
    f.Cyclic_Time->setText(QStringLiteral("50"));
    f.BtnSendCyclic->click();
    QVERIFY2(waitForFile(frames + frameName(3), 60000), qPrintable(board->err()));

    // Pulled: on the pseudo-terminal the board is gone at once (powered off with the cable).
    if (usb) {
        QVERIFY(cable_.pull());
    } else {
        board->process().kill();
        QVERIFY(board->waitForExit());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!dialogs.errors.isEmpty(), 15000);
    QTest::qWait(500);
    QStringList record;
    const auto observe = [&](const QString& when) {
        QStringList errors = dialogs.errors;
        errors.replaceInStrings(port, QStringLiteral("COMn"));
        record << when + QStringLiteral(": errors ") + errors.join(QStringLiteral(" | "))
               << when + QStringLiteral(": messages ") + dialogs.messages.join(QStringLiteral(" | "))
               << when + QStringLiteral(": Comport LED ") + (f.LED_Comport->isChecked() ? "lit" : "dark")
               << when + QStringLiteral(": panel 1 ") + w.panelText(0).replace(port, QStringLiteral("COMn"))
               << when + QStringLiteral(": offline ") + (f.RBOffline->isChecked() ? "yes" : "no")
               << when + QStringLiteral(": open enabled ") + (f.BtnOpen->isEnabled() ? "yes" : "no");
    };
    observe(QStringLiteral("pulled"));
    f.BtnSendCyclic->click();  // automatic mode off, as a person would
    f.BtnClose->click();
    observe(QStringLiteral("closed"));
    QVERIFY(!f.LED_Comport->isChecked());

    // Plugged in again: "open" finds the board again under the same name.
    if (usb) {
        QVERIFY(waitForNode(kHostDevice, false));
        QTest::qWait(500);
        QVERIFY(cable_.plugIn());
        QVERIFY(waitForNode(kHostDevice, true));
        QVERIFY2(board->waitForErr(QStringLiteral("device open again")), qPrintable(board->err()));
        QVERIFY(!QFileInfo::exists(kSecondHostDevice));
    } else {
        board = startBoard(boardArgs);
        QVERIFY(board);
    }
    const int errorsBefore = dialogs.errors.size();
    openAndWalk(w, port, dialogs);
    if (QTest::currentTestFailed())
        return;
    f.BtnSendOne->click();
    QCOMPARE(dialogs.errors.size(), errorsBefore);
    observe(QStringLiteral("again"));
    f.BtnClose->click();

    qInfo("%s", qPrintable(record.join(QLatin1Char('\n'))));
    if (!usb) {
        ptyWindowRecord_ = record;
        return;
    }
    QVERIFY2(!ptyWindowRecord_.isEmpty(), "no record from the pseudo-terminal row");
    QCOMPARE(record, ptyWindowRecord_);
}

// What the board sent while no program had the device open reaches the next program that opens
// it, before the line is raw: it must not be glued to the answer to the search.
void TstUsbDevice::staleReply()
{
    QVERIFY(!profile().isEmpty());
    auto board = startBoard({"--device", kGadgetDevice});
    QVERIFY(board);
    QVERIFY(boardSays("LM_STOP_OK\r\n"));  // the board's reply to a program that has already gone
    onceFindsTheBoard(*board);
}

// A device the user may not open (root:dialout, 0660, the user outside the group): the failed
// open names the group.
void TstUsbDevice::permission()
{
    QVERIFY(!profile().isEmpty());
    const group* dialout = getgrnam("dialout");
    QVERIFY2(dialout, "no group dialout");
    const QByteArray node = QFile::encodeName(kHostDevice);
    struct stat old {};
    QCOMPARE(stat(node.constData(), &old), 0);
    QCOMPARE(chown(node.constData(), 0, dialout->gr_gid), 0);
    QCOMPARE(chmod(node.constData(), 0660), 0);
    const QString userRuntime = files_->filePath(QStringLiteral("nobody-run"));
    QVERIFY(QDir().mkpath(userRuntime));
    QCOMPARE(chown(QFile::encodeName(userRuntime).constData(), kNobody, kNobody), 0);
    QCOMPARE(chmod(QFile::encodeName(userRuntime).constData(), 0700), 0);

    boardtest::BoardProcess run(kProgram, userRuntime);
    run.process().setChildProcessModifier([] {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(99);
    });
    QString error;
    QVERIFY2(run.launch(runArguments(QStringLiteral("COM1"), {"--once"}), &error), qPrintable(error));
    QVERIFY(run.waitForExit(60000));
    const int status = run.process().exitCode();
    const QString err = run.err();
    const QString out = run.out();
    chown(node.constData(), old.st_uid, old.st_gid);
    chmod(node.constData(), old.st_mode & 07777);
    QCOMPARE(status, 4);
    QVERIFY2(out.contains(QStringLiteral("capture running Task: OK")), qPrintable(out + err));
    QVERIFY2(err.contains(QStringLiteral("Your user may not use /dev/ttyACM0: add your user to the group \"dialout\"")),
             qPrintable(err));
}

void TstUsbDevice::stopWithBoardStill_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("reconnect");
    for (const bool reconnect : {false, true}) {
        const char* const with = reconnect ? " --reconnect" : "";
        QTest::addRow("SIGINT%s", with) << SIGINT << QStringLiteral("SIGINT") << reconnect;
        QTest::addRow("SIGTERM%s", with) << SIGTERM << QStringLiteral("SIGTERM") << reconnect;
        QTest::addRow("SIGHUP%s", with) << SIGHUP << QStringLiteral("SIGHUP") << reconnect;
    }
}

// The board stops reading in automatic mode (the process is stopped: its USB side stays, so the
// host's queue fills and the kernel would hold the close for its 30 s). A stop signal 2 s into
// the stall ends the run within a second; then the same port opens again for the next run.
void TstUsbDevice::stopWithBoardStill()
{
    QFETCH(int, signal);
    QFETCH(QString, name);
    QFETCH(bool, reconnect);
    QVERIFY(!profile().isEmpty());
    const QString frames = files_->filePath(QStringLiteral("still-%1-%2").arg(name).arg(reconnect));
    std::unique_ptr<boardtest::BoardProcess> board, run;
    QVERIFY(startAutomatic(frames, reconnect, true, 2, board, run));
    QVERIFY(board->signal(SIGSTOP));
    QTest::qWait(2000);
    QVERIFY2(run->process().state() == QProcess::Running, qPrintable(both(*run, *board)));
    QElapsedTimer stopping;
    stopping.start();
    QVERIFY(run->signal(signal));
    QVERIFY(run->waitForExit(60000));
    const qint64 took = stopping.elapsed();
    qInfo("%s%s: the run ended %lld ms after the signal", qPrintable(name), reconnect ? " --reconnect" : "", took);
    QVERIFY(continueAndEnd(*board));
    QCOMPARE(run->process().exitCode(), 0);
    QVERIFY2(took < 1000, qPrintable(QStringLiteral("%1 ms").arg(took)));
    QVERIFY2(run->out().contains(QStringLiteral("stopped by %1").arg(name)), qPrintable(run->out()));
    QCOMPARE(lines(run->out()).constLast(), QStringLiteral("close: Comport = closed"));

    // The same port again, for a board that starts afresh.
    auto next = startBoard({"--device", kGadgetDevice});
    QVERIFY(next);
    QElapsedTimer opening;
    opening.start();
    auto again = startProgram(runArguments(QStringLiteral("COM1"), {"--once"}));
    QVERIFY(again);
    QVERIFY2(again->waitForOut(QStringLiteral("open: Comport = COM1 / 115200 bd"), 60000), qPrintable(both(*again, *next)));
    qInfo("the next run had the port open %lld ms after its start", opening.elapsed());
    QVERIFY(again->waitForExit(120000));
    QVERIFY2(again->process().exitCode() == 0, qPrintable(both(*again, *next)));
}

// A write that stalls without --reconnect: the run ends within a second of its error line, not
// when the kernel gives up on the close.
void TstUsbDevice::stallFailureEndsTheRun()
{
    QVERIFY(!profile().isEmpty());
    const QString frames = files_->filePath(QStringLiteral("stall-failure"));
    std::unique_ptr<boardtest::BoardProcess> board, run;
    QVERIFY(startAutomatic(frames, false, true, 2, board, run));
    QVERIFY(board->signal(SIGSTOP));
    const QString stalled = QStringLiteral("the device takes no more data (write timed out)");
    QVERIFY2(run->waitForErr(stalled, 60000), qPrintable(both(*run, *board)));
    QElapsedTimer ending;
    ending.start();
    QVERIFY(run->waitForExit(60000));
    const qint64 took = ending.elapsed();
    qInfo("the run ended %lld ms after its error line", took);
    QVERIFY(continueAndEnd(*board));
    QCOMPARE(run->process().exitCode(), 7);
    QVERIFY2(took < 1000, qPrintable(QStringLiteral("%1 ms").arg(took)));
    QCOMPARE(lines(run->out()).constLast(), QStringLiteral("close: Comport = closed"));
}

// The window in automatic mode with a board that stops reading: "Offline-Mode" and "close"
// return at once and the window answers all along; "open" takes the same port again.
void TstUsbDevice::windowWithBoardStill()
{
    const QString frames = files_->filePath(QStringLiteral("window-still"));
    auto board = startBoard({"--device", kGadgetDevice, "--save-frames", frames, "--quiet"});
    QVERIFY(board);
    WindowUnderTest window;
    main_form::TMain& w = *window.main;
    RecordingDialogs& dialogs = window.dialogs;
    Ui::MainForm& f = w.form();
    if (!walkToCapture(window, QStringLiteral("COM1")))
        return;
    f.Cyclic_Time->setText(QStringLiteral("50"));
    f.BtnSendCyclic->click();
    QVERIFY2(waitForFile(frames + frameName(2), 60000), qPrintable(board->err()));
    QVERIFY(board->signal(SIGSTOP));
    QTest::qWait(1500);
    QVERIFY(w.frameBeingWritten());

    int beats = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] { ++beats; });
    beat.start(20);
    QElapsedTimer clock;
    clock.start();
    f.RBOffline->click();
    const qint64 offline = clock.elapsed();
    clock.restart();
    f.BtnClose->click();
    const qint64 close = clock.elapsed();
    beat.stop();
    QVERIFY(!f.LED_Comport->isChecked());
    QVERIFY(!w.comPort().Connected());
    clock.restart();
    f.BtnOpen->click();
    const qint64 open = clock.elapsed();
    const bool reopened = f.LED_Comport->isChecked();
    qInfo("board still: Offline-Mode %lld ms, close %lld ms (%d timer events meanwhile), open again %lld ms",
          offline, close, beats, open);
    f.BtnClose->click();
    QVERIFY(continueAndEnd(*board));
    QVERIFY2(reopened, qPrintable(dialogs.messages.join(" | ")));
    QVERIFY2(offline < 300, qPrintable(QStringLiteral("%1 ms").arg(offline)));
    QVERIFY2(close < 1000, qPrintable(QStringLiteral("%1 ms").arg(close)));
    QVERIFY2(beats >= close / 100, qPrintable(QStringLiteral("%1 timer events in %2 ms").arg(beats).arg(close)));
    QVERIFY2(open < 1000, qPrintable(QStringLiteral("%1 ms").arg(open)));
    QVERIFY(dialogs.errors.isEmpty());
}

void TstUsbDevice::bannerBeforeTheOpen_data()
{
    QTest::addColumn<QByteArray>("banner");
    QTest::addColumn<bool>("cooked");  // the host side as a fresh system leaves it: echo on
    // Ten runs: odd ones with the device as a fresh system leaves it, even ones as the run before.
    const QList<std::pair<const char*, QByteArray>> banners{
        {"x", "x"},
        {"READY", "READY"},
        {"BOOT", "BOOT"},
        {"READY CR LF", "READY\r\n"},
        {"BOOT CR", "BOOT\r"},
        {"x LF", "x\n"},
        {"CR LF READY", "\r\nREADY"},
        {"a search's start", "LM_SEA"},
        {"two lines, the last unended", "READY\r\nBOOT"},
        {"control bytes, then READY", "\x01\x7f\xffREADY"},
    };
    for (int i = 0; i < banners.size(); ++i)
        QTest::addRow("%d %s%s", i + 1, banners[i].first, i % 2 == 0 ? ", echo on" : "") << banners[i].second << (i % 2 == 0);
}

// Whatever the board printed while no program had the device, with a line end or without, and
// whether the device echoes it back (as it does before any program made it raw): the search
// that follows succeeds, and the device is left raw for the next program.
void TstUsbDevice::bannerBeforeTheOpen()
{
    QFETCH(QByteArray, banner);
    QFETCH(bool, cooked);
    QVERIFY(!profile().isEmpty());
    auto board = startBoard({"--device", kGadgetDevice});
    QVERIFY(board);
    if (cooked)
        QVERIFY(ptytest::makeCooked(kHostDevice));
    QVERIFY(boardSays(banner));
    onceFindsTheBoard(*board);
    if (QTest::currentTestFailed())
        return;
    termios line{};
    QVERIFY(ptytest::lineSettings(kHostDevice, line));
    QVERIFY2(ptytest::isRaw(line), "the device was left with echo or line editing on");
}

void TstUsbDevice::twoProgramsOnOnePort_data()
{
    QTest::addColumn<bool>("usb");
    QTest::addColumn<bool>("otherName");  // the second reaches the device through a link of its own
    QTest::newRow("cdc_acm") << true << false;
    QTest::newRow("cdc_acm_by_another_name") << true << true;
    QTest::newRow("virtual_board") << false << false;
}

// A second program on a port the first holds is refused, root or not (these tests run as root,
// which passes TIOCEXCL), and the first goes on undisturbed.
void TstUsbDevice::twoProgramsOnOnePort()
{
    QFETCH(bool, usb);
    QFETCH(bool, otherName);
    QVERIFY(!profile().isEmpty());
    QCOMPARE(geteuid(), uid_t(0));
    const QString port = usb ? QStringLiteral("COM1") : QStringLiteral("COM8");
    const QString frames = files_->filePath(QStringLiteral("two-%1-%2").arg(usb ? "usb" : "pty").arg(otherName));
    auto board = startBoard(usb ? QStringList{"--device", kGadgetDevice, "--save-frames", frames, "--quiet"}
                                : QStringList{"--port", port, "--save-frames", frames, "--quiet"});
    QVERIFY(board);
    auto first = startProgram(runArguments(port, {"--period", "100", "--quiet"}));
    QVERIFY(first);
    QVERIFY2(waitForFile(frames + frameName(2), 120000), qPrintable(both(*first, *board)));
    // By another name the device has other lock files (QSerialPort's are named after the path):
    // only the lock on the device itself tells.
    std::unique_ptr<boardtest::BoardProcess> second;
    if (otherName) {
        const QString otherRuntime = files_->filePath(QStringLiteral("other-run"));
        QVERIFY(QDir().mkpath(otherRuntime + QStringLiteral("/lumatrak/ports")));
        for (const QString& folder : {otherRuntime, otherRuntime + "/lumatrak", otherRuntime + "/lumatrak/ports"})
            QCOMPARE(chmod(QFile::encodeName(folder).constData(), 0700), 0);
        QVERIFY(QFile::link(kHostDevice, otherRuntime + QStringLiteral("/lumatrak/ports/COM3")));
        second = std::make_unique<boardtest::BoardProcess>(kProgram, otherRuntime);
        QString error;
        QVERIFY2(second->launch(runArguments(QStringLiteral("COM3"), {"--once"}), &error), qPrintable(error));
    } else {
        second = startProgram(runArguments(port, {"--once"}));
    }
    QVERIFY(second);
    QVERIFY(second->waitForExit(60000));
    QCOMPARE(second->process().exitCode(), 4);
    QVERIFY2(second->err().contains(QStringLiteral("Error : Port konnte nicht geöffnet werden")), qPrintable(second->err()));
    const int before = frameCount(frames);
    QVERIFY2(waitForFile(frames + frameName(before + 2), 60000), qPrintable(both(*first, *board)));
    QVERIFY(first->signal(SIGTERM));
    QVERIFY(first->waitForExit(30000));
    QCOMPARE(first->process().exitCode(), 0);
    QVERIFY2(first->err().isEmpty(), qPrintable(first->err()));
    QTest::qWait(500);
    const QString summary = boardSummary(*board);
    QVERIFY2(summary.contains(QStringLiteral(" incomplete=0 dropped=0 ")), qPrintable(summary));
    // The stop line counts every frame the board got, the one that ended after the stop too.
    QVERIFY2(first->out().contains(QStringLiteral("stopped by SIGTERM, %1 frames sent").arg(frameCount(frames))),
             qPrintable(first->out() + QStringLiteral("\nboard: ") + summary));
}

QTEST_MAIN(TstUsbDevice)
#include "tst_usb_device.moc"

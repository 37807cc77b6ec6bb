// The run without the window, end to end: the real lumatrak binary, the real lumatrak-board as a
// separate process (or a silent or refusing board on a pseudo-terminal), a real X window.
#include "BoardClient.h"
#include "BoardPty.h"
#include "PatternCompare.h"
#include "VirtualPorts.h"
#include "XTestWindow.h"
#include "capture/FindWindow.h"
#include "capture/WindowSystem.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <unistd.h>

namespace {

// The build passes both binary paths as macros, and each must expand to a string literal because
// QStringLiteral takes nothing else.
const QString kProgram = QStringLiteral(LUMATRAK_BINARY);
const QString kBoard = QStringLiteral(LUMATRAK_BOARD_BINARY);

// The pattern window and the region the profiles take from it.
constexpr int kWinX = 60, kWinY = 40, kWinW = 240, kWinH = 200;
// 200 x 160 pixels, 20 in from each edge of the 240 x 200 window. profile() writes these corners
// to the settings file and the comparisons use the same constant, so a change here reaches both,
// but not the literal "region 20,20 - 220,180" expected in once().
constexpr patterntest::Region kRegion{20, 20, 220, 180};

// The leading slash lets callers append the result straight to a folder path. The number is padded
// to four digits, so 3 gives "/frame-0003.png".
QString frameName(int n)
{
    return QStringLiteral("/frame-%1.png").arg(n, 4, 10, QLatin1Char('0'));
}

// Empty parts are dropped, so the newline that ends the output adds no entry and constLast() is
// the last line with text. Empty output gives an empty list, on which constLast() must not be
// called. Blank lines in the output go unnoticed by the tests.
QStringList lines(const QString& text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace

// End-to-end tests that share one port registry, one temporary folder and one pattern window, all
// made in initTestCase(). Qt Test runs the slots in the order they are declared, each after its
// _data function. Port numbers are reused from test to test, so a test that registers a
// pseudo-terminal has to think of who uses that number next, and saved frames go to folders named
// per test or per row.
class TstHeadlessRun : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void once_data();
    void once();
    void stopSignal_data();
    void stopSignal();
    void stopInAMovingFrame();
    void stopByBoard();
    void failures_data();
    void failures();
    void boardReplies_data();
    void boardReplies();
    void lostBoard_data();
    void lostBoard();
    void goneAgainBeforeTheReply_data();
    void goneAgainBeforeTheReply();
    void simulateWritesNothing();
    void frameTooLarge();
    void windowGoneKeepsSending();
    void stalledBoard();
    void pausedBoard_data();
    void pausedBoard();
    void unplugInTheWrite();
    void stopWhileWaiting_data();
    void stopWhileWaiting();

private:
    // A settings file as "Save" writes it; `body` replaces the lines after the identity line.
    QString profile(int lcdW, int lcdH, bool landscape, const QString& name = QStringLiteral("p.ini"));
    // Gives the full path, or an empty string when the file cannot be opened or not all bytes are
    // accepted.
    QString writeFile(const QString& name, const QByteArray& bytes);
    QStringList runArguments(const QString& profilePath, const QString& port, const QStringList& mode) const;
    std::unique_ptr<boardtest::BoardProcess> startBoard(const QStringList& arguments);
    std::unique_ptr<boardtest::BoardProcess> startProgram(const QStringList& arguments);
    // The search and the settings on a pty, answered as the board does; false when a step is
    // missing.
    static bool handshake(ptytest::BoardPty& pty);
    // How a saved frame differs from the 100 x 120 frame of the test window's region; empty: not.
    static QString patternMismatch(const QString& file);
    // The stderr line of a failed run: exactly one.
    static QString onlyLine(const QString& text);

    // Maps COM numbers to pseudo-terminals. Its runtimeDir() goes to the board as well as to the
    // program, which is how the two processes meet on the same port.
    std::unique_ptr<ptytest::VirtualPorts> ports_;
    std::unique_ptr<QTemporaryDir> files_;
    std::unique_ptr<xwindow::TestWindow> window_;
    // Also the --task text of the runs. A longer title that contains this one is matched by this
    // text too, since the program looks for a title containing the text.
    QString title_;
};

// Qt Test calls this once before the first test. A failure or a skip here keeps the tests from
// running, so they can rely on the shared members being set.
void TstHeadlessRun::initTestCase()
{
    if (!xwindow::displayAvailable()) {
        // On the CI machine a missing display is a failure, because a skip would let the whole
        // suite pass there without having tested anything.
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL("CI=true but no X display ($DISPLAY) to run the headless tests on");
        QSKIP("no X display ($DISPLAY); start Xvfb and set DISPLAY to run this test");
    }
    ports_ = std::make_unique<ptytest::VirtualPorts>();
    QVERIFY(ports_->isValid());
    files_ = std::make_unique<QTemporaryDir>();
    QVERIFY(files_->isValid());
    // The process id keeps the title unique on the display, so a second copy of this test running
    // at the same time does not offer its window to our runs.
    title_ = QStringLiteral("lumatrak headless pattern %1").arg(getpid());
    window_ = std::make_unique<xwindow::TestWindow>(title_.toStdString(), kWinX, kWinY, kWinW, kWinH);
}

// An existing file of the same name is replaced. The QFile closes as it leaves the scope, which
// flushes its buffer, so the content is in place by the time a caller hands the path to another
// process.
QString TstHeadlessRun::writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = files_->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// Writes to "p.ini" unless given a name, so the next call with the default name overwrites the
// last profile. A test that needs several profiles side by side has to name them, as
// failures_data() does.
QString TstHeadlessRun::profile(int lcdW, int lcdH, bool landscape, const QString& name)
{
    // Each field is a bracketed name on one line and its value on the next, with CR LF ends.
    // Chained arg() calls fill the lowest marker left, so their order has to follow the order of
    // the fields: 100, 120, 20, 20, 220, 180 and then the orientation word.
    const QByteArray text = QStringLiteral("[FileSettings]\r\nLumatrak\r\n[LCD_Width]\r\n%1\r\n[LCD_Height]\r\n%2\r\n"
                                           "[X_Start]\r\n%3\r\n[Y_Start]\r\n%4\r\n[X_End]\r\n%5\r\n[Y_End]\r\n%6\r\n"
                                           "[Orientation]\r\n%7\r\n")
                                .arg(lcdW).arg(lcdH).arg(kRegion.xs).arg(kRegion.ys).arg(kRegion.xe).arg(kRegion.ye)
                                .arg(landscape ? "Landscape" : "Portrait")
                                .toLatin1();
    return writeFile(name, text);
}

QStringList TstHeadlessRun::runArguments(const QString& profilePath, const QString& port, const QStringList& mode) const
{
    // Callers replace the task text through arguments[3], so the title must stay the fourth entry.
    // The mode options go last and can be any number, including none.
    return QStringList{"--run", profilePath, "--task", title_, "--port", port} + mode;
}

// Gives nullptr when the board does not start, after printing the reason. QVERIFY cannot be used
// in here, as it returns without a value from the function it stands in, so each caller checks the
// pointer itself.
std::unique_ptr<boardtest::BoardProcess> TstHeadlessRun::startBoard(const QStringList& arguments)
{
    auto board = std::make_unique<boardtest::BoardProcess>(kBoard, ports_->runtimeDir());
    QString error;
    if (!board->start(QStringList{"--headless"} + arguments, &error)) {
        qWarning("%s", qPrintable(error));
        return nullptr;
    }
    return board;
}

// Runs the lumatrak program through the same process wrapper as the board, with the same runtime
// folder, so a COM number means the same port to both.
std::unique_ptr<boardtest::BoardProcess> TstHeadlessRun::startProgram(const QStringList& arguments)
{
    auto program = std::make_unique<boardtest::BoardProcess>(kProgram, ports_->runtimeDir());
    QString error;
    if (!program->launch(arguments, &error)) {
        qWarning("%s", qPrintable(error));
        return nullptr;
    }
    return program;
}

QString TstHeadlessRun::onlyLine(const QString& text)
{
    const QStringList all = lines(text);
    // Any other number of lines comes back behind a prefix that no expected message starts with.
    // The caller's comparison then fails and its failure text shows the whole output. Empty output
    // gives just the prefix, so a missing error line fails as well.
    return all.size() == 1 ? all.constFirst() : QStringLiteral("not one line: ") + text;
}

// The size is fixed, so this serves only runs with profile(100, 120, ...). once() has other sizes
// and calls compareWithPattern() itself.
QString TstHeadlessRun::patternMismatch(const QString& file)
{
    QImage image;
    if (!image.load(file))
        return QStringLiteral("cannot load ") + file;
    return patterntest::compareWithPattern(image, QSize(100, 120), kRegion, QSize(kWinW, kWinH));
}

// Steps are joined by &&, so a reply is written only after the expected bytes have come, and a
// wrong or missing step leaves the rest undone. On true the run has its LM_AKTIVE_OK and the next
// bytes on the line are picture data.
bool TstHeadlessRun::handshake(ptytest::BoardPty& pty)
{
    // Width and height are four hex digits: 0064 is 100 and 0078 is 120. The block therefore fits
    // only the portrait 100 x 120 profile, and a test with another size needs its own. It is 64
    // bytes long.
    const QByteArray block = "LM_SETTINGS\rLM_MODE=0000\rLM_WIDTH=0064\rLM_HEIGHT=0078\rLM_AKTIVE\r";
    return pty.readExact(10, 30000) == "LM_SEARCH\r" && pty.write("LM_SEARCH_OK\r")
           && pty.readExact(block.size(), 30000) == block && pty.write("LM_AKTIVE_OK\r");
}

// The two rows differ in orientation and in size, so swapped width and height would show. At two
// bytes a pixel the frames are 100 * 120 * 2 = 24000 and 160 * 80 * 2 = 25600 bytes.
void TstHeadlessRun::once_data()
{
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<int>("lcdW");
    QTest::addColumn<int>("lcdH");
    QTest::newRow("portrait 100x120") << false << 100 << 120;
    QTest::newRow("landscape 160x80") << true << 160 << 80;
}

void TstHeadlessRun::once()
{
    QFETCH(bool, landscape);
    QFETCH(int, lcdW);
    QFETCH(int, lcdH);
    // A folder per row, so the first frame of the portrait row cannot pass for that of the
    // landscape row.
    const QString frames = files_->filePath(QStringLiteral("once-%1").arg(QTest::currentDataTag()));
    // The board leaves capture mode after the frame, ready for the next run.
    auto board = startBoard({"--port", "COM5", "--save-frames", frames, "--stop-after", "1"});
    QVERIFY(board);

    auto run = startProgram(runArguments(profile(lcdW, lcdH, landscape), "COM5", {"--once"}));
    QVERIFY(run);
    QVERIFY(run->waitForExit(60000));
    QCOMPARE(run->process().exitCode(), 0);
    const QString out = run->out();
    QVERIFY2(run->err().isEmpty(), qPrintable(run->err()));
    // Each line must be there in full, but its place is not checked. A changed wording in the
    // program has to be changed here too.
    const QStringList expected = {
        QStringLiteral("capture running Task: OK ('%1', %2 x %3)").arg(title_).arg(kWinW).arg(kWinH),
        QStringLiteral("stretch Image: OK (region 20,20 - 220,180 to %1 x %2)").arg(lcdW).arg(lcdH),
        QStringLiteral("open: Comport = COM5 / 115200 bd"),
        QStringLiteral("switch to Connection-Mode: Connection-Mode"),
        QStringLiteral("search STM-Device: board replied LM_SEARCH_OK, Setting-Mode"),
        QStringLiteral("send settings: board replied LM_AKTIVE_OK, Capture-Mode"),
        QStringLiteral("send single Picture: %1 bytes sent").arg(lcdW * lcdH * 2),
    };
    for (const QString& line : expected)
        QVERIFY2(lines(out).contains(line), qPrintable(line + QStringLiteral(" missing in:\n") + out));
    // The timing report: the five lines of the speed field's hint, then the total.
    for (const char* stage : {"screenshot=", "stretch=", "convert=", "send=", "sum=", "total="})
        QVERIFY2(out.contains(QLatin1Char('\n') + QLatin1String(stage)), stage);
    QCOMPARE(lines(out).constLast(), QStringLiteral("close: Comport = closed"));

    // The program's exit does not mean that the board, a process of its own, has read and saved
    // the picture yet, so the file is polled for.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(frames + frameName(1)), 15000);
    QImage image;
    QVERIFY(image.load(frames + frameName(1)));
    // Uses the row's own size. Comparing the saved image with the pattern covers the whole way
    // from capture through stretching, conversion and sending.
    const QString mismatch = patterntest::compareWithPattern(image, QSize(lcdW, lcdH), kRegion, QSize(kWinW, kWinH));
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QVERIFY(board->waitForErr(QStringLiteral("capture mode: %1 x %2 %3").arg(lcdW).arg(lcdH).arg(landscape ? "landscape" : "portrait")));
}

void TstHeadlessRun::stopSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("name");
    QTest::newRow("SIGTERM") << int(SIGTERM) << QStringLiteral("SIGTERM");
    QTest::newRow("SIGINT") << int(SIGINT) << QStringLiteral("SIGINT");
    QTest::newRow("SIGHUP") << int(SIGHUP) << QStringLiteral("SIGHUP");
}

// Each of the three signals has to end automatic mode in an orderly way: exit code 0, the closing
// lines printed and the port closed as the board sees it.
void TstHeadlessRun::stopSignal()
{
    QFETCH(int, signal);
    QFETCH(QString, name);
    const QString frames = files_->filePath(QStringLiteral("signal-%1").arg(name));
    auto board = startBoard({"--port", "COM5", "--save-frames", frames});
    QVERIFY(board);
    auto run = startProgram(runArguments(profile(100, 120, false), "COM5", {"--period", "50"}));
    QVERIFY(run);
    // The third saved frame proves that automatic mode is running, so the signal does not land in
    // the search or the settings.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(frames + frameName(3)), 30000);
    // One row is enough for this line, and checking it in only one keeps the long wait out of the
    // other two.
    if (signal == SIGTERM) {
        // The statistics line comes every 10 s.
        QVERIFY2(run->waitForOut(QStringLiteral(" frames/s, "), 30000), qPrintable(run->out()));
        QVERIFY(run->out().contains(QStringLiteral("\nautomatic-mode: ")));
    }
    // No window of the program appears on the display.
    const std::unique_ptr<capture::WindowSystem> windows = capture::createWindowSystem();
    // Asked while the run is still alive, because after its exit the answer would prove nothing. A
    // handle of 0 means no match. The pattern window cannot be the match, as its title has no bar
    // in it.
    QCOMPARE(capture::FindTopWindow(*windows, "Lumatrak  |", {}), capture::WindowHandle(0));

    QVERIFY(run->signal(signal));
    QVERIFY(run->waitForExit(30000));
    // QProcess reports a process killed by a signal as a crash. A normal exit therefore shows that
    // the program handled the signal itself rather than dying of its default action, and only then
    // does the exit code mean anything.
    QCOMPARE(run->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(run->process().exitCode(), 0);
    QVERIFY2(run->err().isEmpty(), qPrintable(run->err()));
    const QStringList out = lines(run->out());
    QVERIFY(out.contains(QStringLiteral("start automatic-mode: a picture every 50 ms")));
    // The stop message has to be the last line but one, right before the port closes. The size is
    // tested first so that the index cannot go below zero.
    QVERIFY2(out.size() >= 2 && out[out.size() - 2].startsWith(QStringLiteral("Offline-Mode: automatic-mode stopped by ") + name),
             qPrintable(run->out()));
    QCOMPARE(out.constLast(), QStringLiteral("close: Comport = closed"));
    // Seen from the other side: the board noticed the close, which the program's own last line
    // alone does not show.
    QVERIFY(board->waitForErr(QStringLiteral("host closed the port")));
}

// A stop that comes while a frame is still going out, the board taking it slowly: the frame
// ends whole before the port closes, so the board is not left in the middle of one.
void TstHeadlessRun::stopInAMovingFrame()
{
    ptytest::BoardPty pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    QVERIFY(ports_->registerPort(6, pty));
    auto run = startProgram(runArguments(profile(100, 120, false), "COM6", {"--period", "10", "--quiet"}));
    QVERIFY(run);
    QVERIFY(handshake(pty));
    // About 200 ms a frame of 24 000 bytes.
    pty.setPace(1200, 10);
    // One whole frame and the first quarter of the next. The signal thus comes with 18000 bytes of
    // the second frame still to be taken.
    QCOMPARE(pty.readExact(24000 + 6000, 30000).size(), 24000 + 6000);
    QVERIFY(run->signal(SIGTERM));
    QVERIFY(run->waitForExit(30000));
    QCOMPARE(run->process().exitCode(), 0);
    QCOMPARE(lines(run->out()).constLast(), QStringLiteral("close: Comport = closed"));
    // The total has to be a multiple of the frame size. If just the rest of the second frame
    // follows, 30000 + 18000 = 48000 leaves 0; a frame broken off after 10000 bytes would leave
    // 16000. Further whole frames are accepted too.
    const qsizetype after = pty.readAll().size();
    QCOMPARE((24000 + 6000 + after) % 24000, qsizetype(0));
}

// No signal is sent to the run here: it has to end by itself, with code 0, when the board leaves
// capture mode after five frames.
void TstHeadlessRun::stopByBoard()
{
    auto board = startBoard({"--port", "COM5", "--stop-after", "5"});
    QVERIFY(board);
    auto run = startProgram(runArguments(profile(100, 120, false), "COM5", {"--period", "50", "--quiet"}));
    QVERIFY(run);
    QVERIFY(run->waitForExit(60000));
    QCOMPARE(run->process().exitCode(), 0);
    QVERIFY2(run->err().isEmpty(), qPrintable(run->err()));
    // The program's count and the board's own count below must both be 5, so a sixth frame sent
    // after the stop would show up.
    const QStringList out = lines(run->out());
    QVERIFY2(out.contains(QStringLiteral("Offline-Mode: board replied LM_STOP_OK, automatic-mode ended, 5 frames sent")),
             qPrintable(run->out()));
    QCOMPARE(out.constLast(), QStringLiteral("close: Comport = closed"));
    // The board outlives the run and prints its summary as it ends, so it is stopped and waited
    // for before its output is read. The space after "frames=5" keeps a number such as 50 from
    // matching.
    QVERIFY(board->signal(SIGTERM));
    QVERIFY(board->waitForExit());
    QVERIFY2(board->out().contains(QStringLiteral("summary: frames=5 ")), qPrintable(board->out()));
}

// Runs once, before the first row, so the files made here must stay unchanged until the last row
// is done; hence the separate file names. In these rows status 2 goes with bad arguments or a bad
// profile, 3 with a failed capture and 4 with a port that does not open.
void TstHeadlessRun::failures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    // Only the start of the error line. Rows that end in a system reason, such as the missing
    // profile, leave that reason out, since its wording is not the program's.
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("withoutDisplay");

    const QString good = profile(100, 120, false, QStringLiteral("good.ini"));
    const QString missing = files_->filePath(QStringLiteral("missing.ini"));
    // Differs from a good profile in the identity line by the case of one letter, which shows that
    // the check is case-sensitive.
    const QString alien = writeFile(QStringLiteral("alien.ini"), "[FileSettings]\r\nlumatrak\r\n[LCD_Width]\r\n100\r\n");
    // The identity is right, so loading succeeds. The word is found only when the number is
    // needed, which is why the expected message names the stretch step and not the load.
    const QString text = writeFile(QStringLiteral("text.ini"), "[FileSettings]\r\nLumatrak\r\n[LCD_Width]\r\nwide\r\n");
    const QStringList once{"--once"};

    QTest::newRow("port not in the list") << runArguments(good, "COM21", once) << 2
                                          << QStringLiteral("lumatrak: --port wants COM1 .. COM20, not 'COM21' (see lumatrak --help)") << false;
    QTest::newRow("neither --once nor --period") << runArguments(good, "COM5", {}) << 2
                                                 << QStringLiteral("lumatrak: give either --period MS or --once (see lumatrak --help)") << false;
    QTest::newRow("profile missing") << runArguments(missing, "COM5", once) << 2
                                     << QStringLiteral("lumatrak: Load %1: ").arg(missing) << false;
    QTest::newRow("profile of another program") << runArguments(alien, "COM5", once) << 2
                                                << QStringLiteral("lumatrak: Load %1: File not compatibel").arg(alien) << false;
    QTest::newRow("profile with a word for a number") << runArguments(text, "COM5", once) << 2
                                                      << QStringLiteral("lumatrak: stretch Image: 'wide' is not a valid integer value") << false;
    QStringList notFound = runArguments(good, "COM5", once);
    // Index 3 is the title in the list that runArguments() builds.
    notFound[3] = QStringLiteral("no window has this title");
    QTest::newRow("window not found") << notFound << 3
                                      << QStringLiteral("lumatrak: capture running Task 'no window has this title': not found "
                                                        "(no window title contains 'no window has this title')") << false;
    // Outside input shown with its control characters escaped, the message one line.
    QStringList controls = runArguments(good, "COM5", once);
    // The expected text holds backslash sequences of plain characters: the line break becomes \n,
    // the escape character \e, the tab \t and the carriage return \r. Without this the message
    // would break into two lines and onlyLine() would reject it.
    controls[3] = QStringLiteral("two\nlines \x1b[31mred\x1b[0m\tand\r");
    QTest::newRow("task text with control characters")
        << controls << 3
        << QStringLiteral("lumatrak: capture running Task 'two\\nlines \\e[31mred\\e[0m\\tand\\r': not found "
                          "(no window title contains 'two\\nlines \\e[31mred\\e[0m\\tand\\r')")
        << false;
    // The value has to be a port name as a whole. One that merely starts with COM5 is refused.
    QTest::newRow("port name with a line break")
        << runArguments(good, "COM5\nCOM6", once) << 2
        << QStringLiteral("lumatrak: --port wants COM1 .. COM20, not 'COM5\\nCOM6' (see lumatrak --help)") << false;
    // No such file is written, so loading fails and the name appears in the message. The control
    // character here comes out as its hex code, \x07, where the line break has a short form.
    const QString oddName = files_->filePath(QStringLiteral("odd\nname\x07.ini"));
    QTest::newRow("profile name with control characters")
        << runArguments(oddName, "COM5", once) << 2
        << QStringLiteral("lumatrak: Load %1: ").arg(files_->filePath(QStringLiteral("odd\\nname\\x07.ini"))) << false;
    // The device number is one below the COM number, so COM19 is ttyACM18. No test here registers
    // a port 19.
    QTest::newRow("port cannot be opened") << runArguments(good, "COM19", once) << 4
                                           << QStringLiteral("lumatrak: open COM19 (/dev/ttyACM18): Error : Port konnte nicht geöffnet werden") << false;
    QTest::newRow("no X display") << runArguments(good, "COM5", once) << 3
                                  << QStringLiteral("lumatrak: capture running Task '%1': not found (no connection to the X display; is DISPLAY set?)").arg(title_)
                                  << true;
}

void TstHeadlessRun::failures()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(bool, withoutDisplay);
    // Built by hand instead of through startProgram(), because the environment has to be changed
    // between creating the process and launching it.
    auto run = std::make_unique<boardtest::BoardProcess>(kProgram, ports_->runtimeDir());
    if (withoutDisplay)
        run->unsetEnv(QStringLiteral("DISPLAY"));
    QString error;
    QVERIFY2(run->launch(arguments, &error), qPrintable(error));
    QVERIFY(run->waitForExit(60000));
    QCOMPARE(run->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(run->process().exitCode(), status);
    const QString line = onlyLine(run->err());
    QVERIFY2(line.startsWith(message), qPrintable(line));
}

// An empty reply stands for a board that stays silent at that step. The statuses tell the cases
// apart: 5 for no answer in time, 6 for a refusal, 7 for a board that is gone.
void TstHeadlessRun::boardReplies_data()
{
    QTest::addColumn<QByteArray>("searchReply");
    QTest::addColumn<QByteArray>("settingsReply");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("gone");  // instead of the missing reply, the board goes away
    QTest::newRow("no answer to the search") << QByteArray() << QByteArray() << 5
                                             << QStringLiteral("lumatrak: search STM-Device: no answer from the board within 5 s (the search's reply timeout)")
                                             << false;
    QTest::newRow("no answer to the settings") << QByteArray("LM_SEARCH_OK\r") << QByteArray() << 5
                                               << QStringLiteral("lumatrak: send settings: no answer from the board within 5 s (the settings' reply timeout)")
                                               << false;
    QTest::newRow("settings refused") << QByteArray("LM_SEARCH_OK\r") << QByteArray("LM_SETTINGS_ERR\r") << 6
                                      << QStringLiteral("lumatrak: send settings: error cmd from STM-Device (board replied LM_SETTINGS_ERR to LCD 100 x 120, Portrait)")
                                      << false;
    QTest::newRow("gone before the search's reply") << QByteArray() << QByteArray() << 7
                                                    << QStringLiteral("lumatrak: search STM-Device: the board went away before it answered")
                                                    << true;
}

// Plays the board by hand on a pseudo-terminal up to the step that fails. It compares the whole
// error line, where failures() compares only its start.
void TstHeadlessRun::boardReplies()
{
    QFETCH(QByteArray, searchReply);
    QFETCH(QByteArray, settingsReply);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(bool, gone);
    ptytest::BoardPty pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    QVERIFY(ports_->registerPort(6, pty));
    auto run = startProgram(runArguments(profile(100, 120, false), "COM6", {"--once"}));
    QVERIFY(run);

    QCOMPARE(pty.readExact(10, 30000), QByteArray("LM_SEARCH\r"));
    // Without a reply to the search the settings must never be sent, so there is no block to wait
    // for. The empty readAll() at the end checks that.
    if (!searchReply.isEmpty()) {
        QVERIFY(pty.write(searchReply));
        const QByteArray block = "LM_SETTINGS\rLM_MODE=0000\rLM_WIDTH=0064\rLM_HEIGHT=0078\rLM_AKTIVE\r";
        QCOMPARE(pty.readExact(block.size(), 30000), block);
        if (!settingsReply.isEmpty())
            QVERIFY(pty.write(settingsReply));
    }
    // The search bytes have been read by now, so the run is waiting for its reply when the line
    // hangs up. It then has to end with 7 and not with the timeout's 5.
    if (gone)
        pty.hangUp();
    QVERIFY(run->waitForExit(60000));
    QCOMPARE(run->process().exitCode(), status);
    QCOMPARE(onlyLine(run->err()), message);
    // Nothing is sent after the failed step.
    QCOMPARE(pty.readAll(), QByteArray());
    QCOMPARE(lines(run->out()).constLast(), QStringLiteral("close: Comport = closed"));
    // The next row registers the same number for a new pseudo-terminal.
    QVERIFY(ports_->unregisterPort(6));
}

void TstHeadlessRun::lostBoard_data()
{
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("without --reconnect: write failure") << false;
    QTest::newRow("with --reconnect: frames again after a restart") << true;
}

// The first part is the same for both rows. Without --reconnect the lost board ends the run with
// status 7; with it the same error line is printed, but the run goes on and later ends with 0.
void TstHeadlessRun::lostBoard()
{
    QFETCH(bool, reconnect);
    const QString tag = reconnect ? QStringLiteral("reconnect") : QStringLiteral("lost");
    const QString before = files_->filePath(tag + QStringLiteral("-before"));
    // A second folder for the restarted board. Its third frame can then not be mistaken for one
    // that the first board saved.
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
    // The new board starts only after this line. Started earlier, it could be there before the run
    // had given up the old connection, and the path under test would not be certain.
    QVERIFY2(run->waitForOut(waiting, 30000), qPrintable(run->out() + run->err()));
    auto again = startBoard({"--port", "COM4", "--save-frames", after});
    QVERIFY(again);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(after + frameName(3)), 60000);
    QVERIFY(run->signal(SIGTERM));
    QVERIFY(run->waitForExit(30000));
    QCOMPARE(run->process().exitCode(), 0);
    QVERIFY2(onlyLine(run->err()).startsWith(lost), qPrintable(run->err()));
    const QStringList out = lines(run->out());
    // The port is checked every second, but the waiting line is printed once for the loss and not
    // once for each check.
    QCOMPARE(out.count(waiting), 1);
    // One settings exchange with each board: the restarted one knows nothing of the earlier
    // session, so search and settings are done again.
    QCOMPARE(out.count(QStringLiteral("send settings: board replied LM_AKTIVE_OK, Capture-Mode")), 2);
    QCOMPARE(out.constLast(), QStringLiteral("close: Comport = closed"));
}

void TstHeadlessRun::goneAgainBeforeTheReply_data()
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
void TstHeadlessRun::goneAgainBeforeTheReply()
{
    QFETCH(bool, inTheSettings);
    QFETCH(bool, comesBack);
    // The device node goes with the board, as a USB device's does.
    const auto unplug = [this](std::unique_ptr<ptytest::BoardPty>& pty) {
        pty->hangUp();
        // The caller's pointer keeps the dead pseudo-terminal until a new one is assigned. The
        // number has to be free by then, since it is registered again.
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
    // Counts the lines in all the output so far. Waiting for the text alone would not do for the
    // second loss, as the line from the first is already there.
    const auto waitingLines = [&] { return lines(run->out()).count(waiting); };
    QVERIFY(unplug(pty));
    QTRY_COMPARE_WITH_TIMEOUT(waitingLines(), 1, 30000);

    // The port opens again and the search (and the settings) go out; the board is gone before
    // it answers.
    pty = std::make_unique<ptytest::BoardPty>();
    QVERIFY(ports_->registerPort(7, *pty));
    // Once these bytes have arrived the run has written its search and is waiting for the reply,
    // which is the moment the test needs.
    QCOMPARE(pty->readExact(10, 30000), QByteArray("LM_SEARCH\r"));
    if (inTheSettings) {
        QVERIFY(pty->write("LM_SEARCH_OK\r"));
        const QByteArray block = "LM_SETTINGS\rLM_MODE=0000\rLM_WIDTH=0064\rLM_HEIGHT=0078\rLM_AKTIVE\r";
        QCOMPARE(pty->readExact(block.size(), 30000), block);  // all of it written
    }
    // Started right before the unplugging. The wait below allows 30 s, so a run that sits out the
    // reply timeout still reaches the check of the elapsed time and fails there with the measured
    // value.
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
    // One for the first connection, one if the second got as far as the settings, one if the board
    // came back. The rows give 1 + 0 + 1 = 2, 1 + 0 + 0 = 1 and 1 + 1 + 1 = 3.
    QCOMPARE(out.count(QStringLiteral("search STM-Device: board replied LM_SEARCH_OK, Setting-Mode")),
             1 + int(inTheSettings) + int(comesBack));
    if (comesBack) {
        // The first and the last connection. The one in the middle never got its settings reply,
        // so automatic mode did not start on it.
        QCOMPARE(out.count(QStringLiteral("start automatic-mode: a picture every 50 ms")), 2);
        QVERIFY2(out.size() >= 2 && out[out.size() - 2].startsWith(QStringLiteral("Offline-Mode: automatic-mode stopped by SIGTERM")),
                 qPrintable(run->out()));
        QCOMPARE(out.constLast(), QStringLiteral("close: Comport = closed"));
    } else {
        // The run is stopped while no port is open, so no closing line follows the stop message.
        QCOMPARE(out.constLast(), QStringLiteral("stopped by SIGTERM"));
    }
    // One line per loss.
    const QStringList err = lines(run->err());
    QCOMPARE(err.size(), 2);
    QVERIFY2(err[0].startsWith(QStringLiteral("lumatrak: automatic-mode: Error writing to COM7: ")), qPrintable(err[0]));
    // The first loss shows in a write, the second while waiting for a reply, so the wording
    // differs, and the step named is the one that was waiting.
    QCOMPARE(err[1], QStringLiteral("lumatrak: %1: the board went away before it answered")
                         .arg(inTheSettings ? QStringLiteral("send settings") : QStringLiteral("search STM-Device")));
    // In the row that ends with a stop, the second unplugging has already removed the port.
    if (comesBack)
        QVERIFY(ports_->unregisterPort(7));
}

// A real board listens on the port, so that nothing was written is measured at the receiving end
// and not just taken from the program's messages.
void TstHeadlessRun::simulateWritesNothing()
{
    auto board = startBoard({"--port", "COM5"});
    QVERIFY(board);
    auto run = startProgram(runArguments(profile(100, 120, false), "COM5", {"--once", "--simulate"}));
    QVERIFY(run);
    QVERIFY(run->waitForExit(60000));
    QCOMPARE(run->process().exitCode(), 0);
    QVERIFY2(run->err().isEmpty(), qPrintable(run->err()));
    const QStringList out = lines(run->out());
    QVERIFY(out.contains(QStringLiteral("search STM-Device: Simulation-Mode, no reply needed, Setting-Mode")));
    QVERIFY(out.contains(QStringLiteral("send single Picture: 24000 bytes, nothing written (Simulation-Mode)")));
    // The port is opened and closed even in a simulation. Waiting for the close makes sure the
    // board has seen the whole session before it is told to end and sum up.
    QVERIFY(board->waitForErr(QStringLiteral("host closed the port")));
    QVERIFY(board->signal(SIGTERM));
    QVERIFY(board->waitForExit());
    // Zero bytes, not just zero frames: the search and the settings must not have gone out either.
    QVERIFY2(board->out().contains(QStringLiteral("summary: frames=0 bytes=0 ")), qPrintable(board->out()));
}

// The profile's LCD size makes a frame larger than any board takes: nothing is sent, and the
// status names the profile, not the board.
void TstHeadlessRun::frameTooLarge()
{
    auto board = startBoard({"--port", "COM5"});
    QVERIFY(board);
    // 320 x 320 at two bytes a pixel is 204800 bytes. The size is refused in a simulation too, so
    // the check does not depend on a real write.
    auto run = startProgram(runArguments(profile(320, 320, false, QStringLiteral("large.ini")), "COM5", {"--once", "--simulate"}));
    QVERIFY(run);
    QVERIFY(run->waitForExit(60000));
    // The same status as for a profile that cannot be used. The closing line checked below shows
    // that the port was open by then.
    QCOMPARE(run->process().exitCode(), 2);
    QCOMPARE(onlyLine(run->err()), QStringLiteral("lumatrak: send single Picture: Error : size to large"));
    QCOMPARE(lines(run->out()).constLast(), QStringLiteral("close: Comport = closed"));
}

void TstHeadlessRun::windowGoneKeepsSending()
{
    // Contains title_, but not the other way round: the run looks for the longer text, which the
    // shared pattern window does not have. With title_ alone the capture could carry on with the
    // shared window and never fail.
    const QString title = title_ + QStringLiteral(" short-lived");
    // 300 pixels to the right: the shared window covers x from 60 to 300 and this one starts at
    // 360, so neither hides the other.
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
    // The capture goes on failing at each period, yet the message may come only once.
    QCOMPARE(lines(run->out()).count(said), 1);
    // The failed capture is reported on standard output and does not count as an error of the run.
    QVERIFY2(run->err().isEmpty(), qPrintable(run->err()));
}

// A board that stops taking data: the write that makes no progress fails, and the run ends
// with the write status, its message naming the timeout.
void TstHeadlessRun::stalledBoard()
{
    ptytest::BoardPty pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    QVERIFY(ports_->registerPort(6, pty));
    auto run = startProgram(runArguments(profile(100, 120, false), "COM6", {"--period", "20", "--quiet"}));
    QVERIFY(run);
    QVERIFY(handshake(pty));
    // Two whole frames first, so the stall falls in automatic mode and not in the connection.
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

void TstHeadlessRun::pausedBoard_data()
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
void TstHeadlessRun::pausedBoard()
{
    QFETCH(bool, reconnect);
    QFETCH(int, pauseMs);
    // The bool becomes 1 or 0 in the name, giving each row its own folder.
    const QString frames = files_->filePath(QStringLiteral("paused-%1").arg(reconnect));
    auto board = startBoard({"--port", "COM5", "--save-frames", frames});
    QVERIFY(board);
    QStringList mode{"--period", "50", "--quiet"};
    if (reconnect)
        mode << QStringLiteral("--reconnect");
    auto run = startProgram(runArguments(profile(100, 120, false), "COM5", mode));
    QVERIFY(run);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(frames + frameName(3)), 30000);

    // A stopped process keeps its port open but reads nothing, so the run sees a full line and not
    // a lost board.
    QVERIFY(board->signal(SIGSTOP));
    const QString waiting = QStringLiteral("automatic-mode: the board takes no data; waiting for it to read again");
    if (reconnect)
        QVERIFY2(run->waitForOut(waiting, 30000), qPrintable(run->out() + run->err()));
    // With --reconnect the 8 s begin after the waiting line, which itself comes after the write
    // has timed out, so the real pause is longer. Without it the 2.5 s follow the stop at once and
    // stay under the 5 s timeout.
    QTest::qWait(pauseMs);
    // The board is stopped and can save nothing, so this count cannot change before it is woken.
    // Three more frames have to be saved after that.
    const int before = int(QDir(frames).entryList(QDir::Files).size());
    QVERIFY(board->signal(SIGCONT));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(frames + frameName(before + 3)), 30000);
    // If the run had lost its place in the frame, the picture would be shifted against the
    // pattern.
    const QString mismatch = patternMismatch(frames + frameName(before + 3));
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

    QVERIFY(run->signal(SIGTERM));
    QVERIFY(run->waitForExit(30000));
    QCOMPARE(run->process().exitCode(), 0);
    const QStringList out = lines(run->out());
    // One search and one settings block for the whole run: the pause must not be taken for a lost
    // board and lead to a new connection.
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
    // The pattern asks for after-stop=0 as fixed text, so any other value there makes the match
    // fail.
    const QRegularExpression summary(QStringLiteral("summary: frames=(\\d+) bytes=(\\d+) incomplete=(\\d+) dropped=(\\d+) after-stop=0"));
    const QRegularExpressionMatch match = summary.match(board->out());
    QVERIFY2(match.hasMatch(), qPrintable(board->out()));
    const qint64 framesIn = match.captured(1).toLongLong(), bytes = match.captured(2).toLongLong();
    // Bytes the board could not put into a whole frame, whether left incomplete or dropped.
    const qint64 stray = match.captured(3).toLongLong() + match.captured(4).toLongLong();
    QVERIFY2(stray < 24000, qPrintable(board->out()));  // at most the frame the stop cut short
    // 74 is what comes before the pictures: 10 bytes of search and 64 of settings. With 40 frames
    // and 6000 stray bytes the board reports 966074 in all, and 966074 - 74 - 6000 = 960000 = 40 *
    // 24000. Another LCD size changes the 24000.
    QCOMPARE(bytes - 74 - stray, framesIn * 24000);
}

// The cable pulled while a frame waits for room: one failure, one line.
void TstHeadlessRun::unplugInTheWrite()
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
    // Only about a second after the reading stopped, well within the 5 s write timeout, so the
    // hang-up comes first.
    pty.hangUp();
    QVERIFY(run->waitForExit(60000));
    QCOMPARE(run->process().exitCode(), 7);
    const QString line = onlyLine(run->err());
    QVERIFY2(line.startsWith(QStringLiteral("lumatrak: automatic-mode: Error writing to COM6: ")), qPrintable(line));
    QCOMPARE(lines(run->out()).constLast(), QStringLiteral("close: Comport = closed"));
    QVERIFY(ports_->unregisterPort(6));
}

// The places where a run with --reconnect can be blocked when the stop comes. stopWhileWaiting()
// has one branch for each, and its last else stands for PortAgain, so a new value needs a branch
// of its own.
enum class WaitingFor { SearchReply, PortAgain, BlockedWrite, PausedBoard };
// Lets addColumn() and QFETCH carry the enum in a QVariant. The macro has to stand after the enum
// is complete and outside any namespace.
Q_DECLARE_METATYPE(WaitingFor)

void TstHeadlessRun::stopWhileWaiting_data()
{
    QTest::addColumn<WaitingFor>("waitingFor");
    QTest::newRow("for the search's reply") << WaitingFor::SearchReply;
    QTest::newRow("for the port to open again") << WaitingFor::PortAgain;
    QTest::newRow("in a write the board does not take") << WaitingFor::BlockedWrite;
    QTest::newRow("for a paused board to read again") << WaitingFor::PausedBoard;
}

// A service stopped while the run waits ends at once with 0, the port closed.
void TstHeadlessRun::stopWhileWaiting()
{
    QFETCH(WaitingFor, waitingFor);
    ptytest::BoardPty pty;
    std::unique_ptr<boardtest::BoardProcess> board;
    std::unique_ptr<boardtest::BoardProcess> run;
    if (waitingFor == WaitingFor::SearchReply) {
        QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
        QVERIFY(ports_->registerPort(6, pty));
        run = startProgram(runArguments(profile(100, 120, false), "COM6", {"--period", "50", "--reconnect"}));
        QVERIFY(run);
        // The search is read but never answered, which leaves the run inside its wait for the
        // reply.
        QCOMPARE(pty.readExact(10, 30000), QByteArray("LM_SEARCH\r"));
    } else if (waitingFor == WaitingFor::BlockedWrite) {
        QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
        QVERIFY(ports_->registerPort(6, pty));
        run = startProgram(runArguments(profile(100, 120, false), "COM6", {"--period", "50", "--reconnect"}));
        QVERIFY(run);
        QVERIFY(handshake(pty));
        QCOMPARE(pty.readExact(24000, 30000).size(), 24000);
        // Reading stops only after a full frame has been taken, so it is a picture write that gets
        // stuck and not the handshake.
        pty.setReading(false);
        QTest::qWait(1500);  // the line is full: a frame waits for room, within the write timeout
    } else if (waitingFor == WaitingFor::PausedBoard) {
        const QString frames = files_->filePath(QStringLiteral("paused-stop"));
        board = startBoard({"--port", "COM4", "--save-frames", frames});
        QVERIFY(board);
        run = startProgram(runArguments(profile(100, 120, false), "COM4", {"--period", "50", "--reconnect"}));
        QVERIFY(run);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(frames + frameName(1)), 30000);
        QVERIFY(board->signal(SIGSTOP));
        // Waits until the write has timed out and the run has turned to waiting for the board.
        // This is what sets this row apart from the blocked write.
        QVERIFY2(run->waitForOut(QStringLiteral("waiting for it to read again"), 30000), qPrintable(run->out()));
    } else {
        const QString frames = files_->filePath(QStringLiteral("waiting"));
        board = startBoard({"--port", "COM4", "--save-frames", frames});
        QVERIFY(board);
        run = startProgram(runArguments(profile(100, 120, false), "COM4", {"--period", "50", "--reconnect"}));
        QVERIFY(run);
        // If no frame comes, the message shows what both processes printed, the board's error
        // output cut to its last 2000 characters.
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(frames + frameName(1)), qPrintable(run->out() + run->err() + board->err().right(2000)), 30000);
        board->process().kill();
        QVERIFY(board->waitForExit());
        QVERIFY2(run->waitForOut(QStringLiteral("waiting for COM4 to open again"), 30000), qPrintable(run->out()));
    }
    QVERIFY(run->signal(SIGTERM));
    // Started after the signal is sent, so the time to bring the run into its waiting state does
    // not count.
    QElapsedTimer stopping;
    stopping.start();
    QVERIFY(run->waitForExit(30000));
    // At once, not after the write's timeout (5 s; the bound is generous).
    const qint64 tookMs = stopping.elapsed();
    QVERIFY2(tookMs < 4000, qPrintable(QStringLiteral("exit %1 ms after SIGTERM").arg(tookMs)));
    QCOMPARE(run->process().exitCode(), 0);
    const QStringList out = lines(run->out());
    // In these two rows automatic mode is active, so its own stop message has to come right before
    // the closing line. In the other two it is not running when the signal comes, and a plain
    // "stopped by SIGTERM" is expected anywhere in the output.
    const bool automatic = waitingFor == WaitingFor::BlockedWrite || waitingFor == WaitingFor::PausedBoard;
    QVERIFY2(automatic ? out.size() >= 2 && out[out.size() - 2].startsWith(QStringLiteral("Offline-Mode: automatic-mode stopped by SIGTERM"))
                       : out.contains(QStringLiteral("stopped by SIGTERM")),
             qPrintable(run->out()));
    // While the run waits for the port to open again it holds no open port, so there is no close
    // to report last.
    if (waitingFor != WaitingFor::PortAgain)
        QCOMPARE(out.constLast(), QStringLiteral("close: Comport = closed"));
    // In these rows nothing has failed by the time of the stop: the reply and the write are both
    // still within their time. The other two have already reported a write error, so their error
    // output is not checked. These are also the rows that registered port 6.
    if (waitingFor == WaitingFor::SearchReply || waitingFor == WaitingFor::BlockedWrite) {
        QVERIFY2(run->err().isEmpty(), qPrintable(run->err()));
        QVERIFY(ports_->unregisterPort(6));
    }
    // The rows on a pseudo-terminal have no board process. A paused one has to be continued,
    // because a stopped process does not act on SIGTERM until it runs again.
    if (board)
        QVERIFY(board->signal(SIGCONT));
}

// Starts a QCoreApplication, so the test itself needs no GUI platform of Qt. The include after it
// brings in the moc code, needed because the class is declared in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TstHeadlessRun)
#include "tst_headless_run.moc"

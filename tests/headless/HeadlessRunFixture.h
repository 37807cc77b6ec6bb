#pragma once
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

namespace headlesstest {

inline const QString kProgram = QStringLiteral(LUMATRAK_BINARY);
inline const QString kBoard = QStringLiteral(LUMATRAK_BOARD_BINARY);

// The pattern window and the region the profiles take from it.
inline constexpr int kWinX = 60, kWinY = 40, kWinW = 240, kWinH = 200;
inline constexpr patterntest::Region kRegion{20, 20, 220, 180};

inline QString frameName(int n)
{
    return QStringLiteral("/frame-%1.png").arg(n, 4, 10, QLatin1Char('0'));
}

inline QStringList lines(const QString& text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The virtual ports, a folder for profiles and frames, and the pattern window the runs capture;
// the profiles, the board and the program as separate processes.
class HeadlessRunFixture : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this for each test program built on the fixture.
    void initTestCase();

protected:
    // A settings file as "Save" writes it; `body` replaces the lines after the identity line.
    QString profile(int lcdW, int lcdH, bool landscape, const QString& name = QStringLiteral("p.ini"));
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

    std::unique_ptr<ptytest::VirtualPorts> ports_;
    std::unique_ptr<QTemporaryDir> files_;
    std::unique_ptr<xwindow::TestWindow> window_;
    QString title_;
};

inline void HeadlessRunFixture::initTestCase()
{
    if (!xwindow::displayAvailable()) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL("CI=true but no X display ($DISPLAY) to run the headless tests on");
        QSKIP("no X display ($DISPLAY); start Xvfb and set DISPLAY to run this test");
    }
    ports_ = std::make_unique<ptytest::VirtualPorts>();
    QVERIFY(ports_->isValid());
    files_ = std::make_unique<QTemporaryDir>();
    QVERIFY(files_->isValid());
    title_ = QStringLiteral("lumatrak headless pattern %1").arg(getpid());
    window_ = std::make_unique<xwindow::TestWindow>(title_.toStdString(), kWinX, kWinY, kWinW, kWinH);
}

inline QString HeadlessRunFixture::writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = files_->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

inline QString HeadlessRunFixture::profile(int lcdW, int lcdH, bool landscape, const QString& name)
{
    const QByteArray text = QStringLiteral("[FileSettings]\r\nLumatrak\r\n[LCD_Width]\r\n%1\r\n[LCD_Height]\r\n%2\r\n"
                                           "[X_Start]\r\n%3\r\n[Y_Start]\r\n%4\r\n[X_End]\r\n%5\r\n[Y_End]\r\n%6\r\n"
                                           "[Orientation]\r\n%7\r\n")
                                .arg(lcdW).arg(lcdH).arg(kRegion.xs).arg(kRegion.ys).arg(kRegion.xe).arg(kRegion.ye)
                                .arg(landscape ? "Landscape" : "Portrait")
                                .toLatin1();
    return writeFile(name, text);
}

inline QStringList HeadlessRunFixture::runArguments(const QString& profilePath, const QString& port, const QStringList& mode) const
{
    return QStringList{"--run", profilePath, "--task", title_, "--port", port} + mode;
}

inline std::unique_ptr<boardtest::BoardProcess> HeadlessRunFixture::startBoard(const QStringList& arguments)
{
    auto board = std::make_unique<boardtest::BoardProcess>(kBoard, ports_->runtimeDir());
    QString error;
    if (!board->start(QStringList{"--headless"} + arguments, &error)) {
        qWarning("%s", qPrintable(error));
        return nullptr;
    }
    return board;
}

inline std::unique_ptr<boardtest::BoardProcess> HeadlessRunFixture::startProgram(const QStringList& arguments)
{
    auto program = std::make_unique<boardtest::BoardProcess>(kProgram, ports_->runtimeDir());
    QString error;
    if (!program->launch(arguments, &error)) {
        qWarning("%s", qPrintable(error));
        return nullptr;
    }
    return program;
}

inline QString HeadlessRunFixture::onlyLine(const QString& text)
{
    const QStringList all = lines(text);
    return all.size() == 1 ? all.constFirst() : QStringLiteral("not one line: ") + text;
}

inline QString HeadlessRunFixture::patternMismatch(const QString& file)
{
    QImage image;
    if (!image.load(file))
        return QStringLiteral("cannot load ") + file;
    return patterntest::compareWithPattern(image, QSize(100, 120), kRegion, QSize(kWinW, kWinH));
}

inline bool HeadlessRunFixture::handshake(ptytest::BoardPty& pty)
{
    const QByteArray block = "LM_SETTINGS\rLM_MODE=0000\rLM_WIDTH=0064\rLM_HEIGHT=0078\rLM_AKTIVE\r";
    return pty.readExact(10, 30000) == "LM_SEARCH\r" && pty.write("LM_SEARCH_OK\r")
           && pty.readExact(block.size(), 30000) == block && pty.write("LM_AKTIVE_OK\r");
}

}  // namespace headlesstest

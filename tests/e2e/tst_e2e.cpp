// End to end: a real X window with the four-colour pattern, the real main window driven through
// its controls, and the real lumatrak-board on a virtual port, from capture to the board's stop.
#include "BoardClient.h"
#include "PatternCompare.h"
#include "RecordingDialogs.h"
#include "ScopedEnv.h"
#include "XTestWindow.h"
#include "main_form/TMain.h"
#include "ui_MainForm.h"
#include "widgets/LedCheck.h"

#include <QtTest>

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kBinary = QStringLiteral(LUMATRAK_BOARD_BINARY);

// The pattern window and the region taken from it: 200 x 160 pixels whose quadrants meet at
// (100, 80) of the region, shrunk in both directions for either LCD.
constexpr int kWinX = 60, kWinY = 40, kWinW = 240, kWinH = 200;
constexpr int kXs = 20, kYs = 20, kXe = 220, kYe = 180;

}  // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void wholeRoad_data();
    void wholeRoad();
};

void TestEndToEnd::initTestCase()
{
    if (!xwindow::displayAvailable()) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL("CI=true but no X display ($DISPLAY) to run the end-to-end test on");
        QSKIP("no X display ($DISPLAY); start Xvfb and set DISPLAY to run this test");
    }
}

void TestEndToEnd::wholeRoad_data()
{
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<int>("lcdW");
    QTest::addColumn<int>("lcdH");
    QTest::addColumn<QStringList>("boardOptions");
    QTest::newRow("portrait 100x120") << false << 100 << 120 << QStringList{};
    QTest::newRow("landscape 160x80") << true << 160 << 80 << QStringList{};
    // Full frames through a board that drains no faster than USB full speed: each write of
    // 153600 bytes outlasts the period of automatic mode.
    QTest::newRow("landscape 320x240 full frame, board at USB full speed")
        << true << 320 << 240 << QStringList{"--rate", "1000000"};
}

void TestEndToEnd::wholeRoad()
{
    QFETCH(bool, landscape);
    QFETCH(int, lcdW);
    QFETCH(int, lcdH);
    QFETCH(QStringList, boardOptions);
    constexpr int kStopAfter = 4;  // one single picture, then three of automatic mode

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString runtime = dir.path() + QStringLiteral("/run");
    QVERIFY(QDir().mkpath(runtime));
    QCOMPARE(chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    const QString frames = dir.path() + QStringLiteral("/frames");
    envtest::ScopedEnv env("XDG_RUNTIME_DIR", QFile::encodeName(runtime));

    const std::string title = "lumatrak e2e pattern " + std::to_string(getpid()) + (landscape ? " L" : " P");
    xwindow::TestWindow window(title, kWinX, kWinY, kWinW, kWinH);

    boardtest::BoardProcess board(kBinary, runtime);
    QString error;
    const QStringList boardArgs = QStringList{"--headless", "--port", "COM7", "--save-frames", frames,
                                              "--stop-after", QString::number(kStopAfter)}
                                  + boardOptions;
    QVERIFY2(board.start(boardArgs, &error), qPrintable(error));

    RecordingDialogs dialogs;
    main_form::TMainDeps deps;
    deps.dialogs = &dialogs;
    main_form::TMain w(std::move(deps));
    w.show();
    Ui::MainForm& f = w.form();

    // Capture by title.
    f.HandlName->setText(QString::fromStdString(title));
    f.BtnSearchHandl->click();
    QCOMPARE(f.HandlNr->text(), QStringLiteral("OK"));
    QCOMPARE(f.Source_w->text(), QString::number(kWinW));
    QCOMPARE(f.Source_h->text(), QString::number(kWinH));

    // A region by typed corners, the LCD size and orientation, "stretch Image".
    f.Stretch_xs->setText(QString::number(kXs));
    f.Stretch_ys->setText(QString::number(kYs));
    f.Stretch_xe->setText(QString::number(kXe));
    f.Stretch_ye->setText(QString::number(kYe));
    f.LCD_w->setText(QString::number(lcdW));
    f.LCD_h->setText(QString::number(lcdH));
    (landscape ? f.RBLandscape : f.RBPortrait)->setChecked(true);
    f.BtnStretch->click();
    QVERIFY(w.state().Stretched > 0);
    QCOMPARE(w.state().LcdBitmap.size(), QSize(lcdW, lcdH));

    // Open the virtual port.
    const int item = f.CB_ComPort->findText(QStringLiteral("COM7"));
    QVERIFY(item >= 0);
    f.CB_ComPort->setCurrentIndex(item);
    f.BtnOpen->click();
    QVERIFY2(f.LED_Comport->isChecked(), qPrintable(dialogs.messages.join(" | ")));
    QCOMPARE(w.panelText(3), QStringLiteral("please switch to Connenction-Mode"));

    // Connection-Mode, search, settings: each step waits for the board's reply.
    QVERIFY(f.BtnConnect->isEnabled());
    f.BtnConnect->click();
    QVERIFY(f.RBConnect->isChecked());
    f.BtnSearch->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.RBSetting->isChecked(), 15000);
    QVERIFY(board.waitForErr(QStringLiteral("> LM_SEARCH_OK")));
    f.BtnSendSetting->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.RBAktiv->isChecked(), 15000);
    QVERIFY2(board.waitForErr(QStringLiteral("capture mode: %1 x %2 %3")
                                  .arg(lcdW).arg(lcdH).arg(landscape ? "landscape" : "portrait")),
             qPrintable(board.err()));

    // A single picture.
    QVERIFY(f.BtnSendOne->isEnabled());
    f.BtnSendOne->click();
    QCOMPARE(w.state().SendState, base::ssIdle);
    const QString first = frames + QStringLiteral("/frame-0001.png");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(first), 15000);
    QVERIFY(f.RBAktiv->isChecked());

    // Automatic mode until the board stops on its own after its last frame.
    f.Cyclic_Time->setText(QStringLiteral("100"));
    f.BtnSendCyclic->click();
    QCOMPARE(w.state().SendState, base::ssAutomatic);
    QTRY_VERIFY_WITH_TIMEOUT(f.RBOffline->isChecked(), 60000);
    QCOMPARE(w.state().SendState, base::ssIdle);
    QVERIFY(!f.CBCyclic->isChecked());
    QCOMPARE(f.BtnSendCyclic->text(), QStringLiteral("start automatic-mode [waiting]"));
    QVERIFY(!f.BtnSendOne->isEnabled());
    QVERIFY(!f.LWarning->isVisible());
    QVERIFY(f.LED_Comport->isChecked());
    QVERIFY(board.waitForErr(QStringLiteral("> LM_STOP_OK")));

    // Every frame the board kept shows the pattern the way the panel shows it.
    for (int n = 1; n <= kStopAfter; ++n) {
        const QString path = frames + QStringLiteral("/frame-%1.png").arg(n, 4, 10, QLatin1Char('0'));
        QImage image;
        QVERIFY2(image.load(path), qPrintable(path));
        const QString mismatch = patterntest::compareWithPattern(image, QSize(lcdW, lcdH), {kXs, kYs, kXe, kYe},
                                                                 QSize(kWinW, kWinH));
        QVERIFY2(mismatch.isEmpty(), qPrintable(path + ": " + mismatch));
    }
    QVERIFY(!QFileInfo::exists(frames + QStringLiteral("/frame-%1.png").arg(kStopAfter + 1, 4, 10, QLatin1Char('0'))));
    QVERIFY2(dialogs.errors.isEmpty(), qPrintable(dialogs.errors.join(" | ")));

    f.BtnClose->click();
    QVERIFY(!f.LED_Comport->isChecked());
    QVERIFY(board.signal(SIGTERM));
    QVERIFY(board.waitForExit());
    QCOMPARE(board.process().exitCode(), 0);
    QVERIFY2(board.out().contains(QStringLiteral("summary: frames=%1 ").arg(kStopAfter)), qPrintable(board.out()));
    QVERIFY(!QFileInfo(runtime + QStringLiteral("/lumatrak/ports/COM7")).isSymLink());
}

QTEST_MAIN(TestEndToEnd)
#include "tst_e2e.moc"

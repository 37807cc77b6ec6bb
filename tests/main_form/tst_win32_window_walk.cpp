// The window walked on the Windows platform under Wine: capture a window of this process by its
// title, a
// typed region, "stretch Image", "open" on a Wine port link to the virtual board, search, settings
// and one picture with its timing report in the tooltip. scripts/test-windows.sh names the port in
// LUMATRAK_TEST_PORT, makes a fresh board on request (LUMATRAK_TEST_CONTROL, as for
// tst_win32_com_port) and checks the board's count afterwards.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include "RecordingDialogs.h"
#include "main_form/TMain.h"
#include "ui_MainForm.h"
#include "widgets/LedCheck.h"

class TstWin32WindowWalk : public QObject {
    Q_OBJECT
private slots:
    void walk();
};

void TstWin32WindowWalk::walk()
{
    const QString port = qEnvironmentVariable("LUMATRAK_TEST_PORT");
    if (port.isEmpty()) {
        if (qgetenv("CI") == "true")
            QFAIL("LUMATRAK_TEST_PORT is not set (scripts/test-windows.sh sets it)");
        QSKIP("needs the board behind a Wine port link (scripts/test-windows.sh)");
    }
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("windows"));
    {
        const QDir control(qEnvironmentVariable("LUMATRAK_TEST_CONTROL"));
        QFile(control.filePath(QStringLiteral("fresh.done"))).remove();
        QFile request(control.filePath(QStringLiteral("fresh")));
        QVERIFY(request.open(QIODevice::WriteOnly));
        request.close();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(control.filePath(QStringLiteral("fresh.done"))), 30000);
    }

    // The window to capture, 200 x 150.
    QWidget target;
    const QString title = QStringLiteral("lumatrak walk target %1").arg(QCoreApplication::applicationPid());
    target.setWindowTitle(title);
    target.setAutoFillBackground(true);
    QPalette red = target.palette();
    red.setColor(QPalette::Window, Qt::red);
    target.setPalette(red);
    target.resize(200, 150);
    target.move(40, 40);
    target.show();
    QVERIFY(QTest::qWaitForWindowExposed(&target));

    RecordingDialogs dialogs;
    main_form::TMainDeps deps;
    deps.dialogs = &dialogs;
    main_form::TMain w(std::move(deps));
    w.move(300, 20);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    Ui::MainForm& f = w.form();

    f.HandlName->setText(title);
    f.BtnSearchHandl->click();
    QCOMPARE(f.HandlNr->text(), QStringLiteral("OK"));
    QVERIFY(f.Source_w->text().toInt() >= 200);

    f.Stretch_xs->setText(QStringLiteral("20"));
    f.Stretch_ys->setText(QStringLiteral("20"));
    f.Stretch_xe->setText(QStringLiteral("120"));
    f.Stretch_ye->setText(QStringLiteral("95"));
    f.LCD_w->setText(QStringLiteral("320"));
    f.LCD_h->setText(QStringLiteral("240"));
    f.RBLandscape->setChecked(true);
    f.BtnStretch->click();
    QCOMPARE(w.state().LcdBitmap.size(), QSize(320, 240));
    // The picture's colours are not checked here: a Qt window does not answer PrintWindow's
    // WM_PRINT, so it comes out black (tst_win32_capture checks pictures of windows that paint
    // through GDI).

    const int item = f.CB_ComPort->findText(port);
    QVERIFY(item >= 0);
    f.CB_ComPort->setCurrentIndex(item);
    f.BtnOpen->click();
    QVERIFY2(f.LED_Comport->isChecked(), qPrintable(dialogs.messages.join(" | ")));
    f.BtnConnect->click();
    QVERIFY(f.RBConnect->isChecked());
    f.BtnSearch->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.RBSetting->isChecked(), 15000);
    f.BtnSendSetting->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.RBAktiv->isChecked(), 15000);

    QVERIFY(f.BtnSendOne->isEnabled());
    f.BtnSendOne->click();
    QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join(" | ")));
    // The timing report of the picture: one line per stage.
    const QString report = f.SendTime->toolTip();
    QVERIFY2(report.split(QStringLiteral("\n\r")).size() >= 3, qPrintable(report));
    QVERIFY(!f.SendTime->text().isEmpty());
    qInfo("timing report: %s", qPrintable(QString(report).replace(QStringLiteral("\n\r"), QStringLiteral(" | "))));

    f.BtnClose->click();
    QVERIFY(!f.LED_Comport->isChecked());
}

QTEST_MAIN(TstWin32WindowWalk)
#include "tst_win32_window_walk.moc"

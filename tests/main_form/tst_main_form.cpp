/*
 * Drives a complete main window and checks what the user would see: start-up state, layout,
 * guidance texts, mode changes, error boxes, preview visibility and status panels. Each test
 * builds its own Window, so no widget or program state carries over from one test or data row to
 * the next. The tests put the window into a situation through setReady, the mode radio buttons or
 * direct writes to the program state, then read back widgets, panel texts and the recorded
 * dialogs. Setting readiness alone refreshes nothing: UpdateGuidance or a mode change has to
 * follow before panel 3 and the buttons are checked.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QTest>

#include "MainWindowFixture.h"
#include "RecordingDialogs.h"
#include "base/IntConversion.h"
#include "capture/NullWindowSystem.h"
#include "main_form/TMain.h"
#include "ui_MainForm.h"
#include "base/PrecTimer.h"

namespace {

// Adds a shortcut for the three readiness inputs to the shared fixture. It only writes them, so
// the caller decides when the window reacts.
struct Window : MainWindowFixture {
    // Readiness as later stages leave it.
    void setReady(bool portOpen, bool stretched, bool captured)
    {
        // An open port is represented by the indicator's checked state, while the other two
        // conditions are integer flags in the program state. No real port is opened for this.
        ui().LED_Comport->setChecked(portOpen);
        main->state().Stretched = stretched ? 1 : 0;
        main->state().Captured = captured ? 1 : 0;
    }
};

// Returns the names of the settings controls that are enabled, in list order. All twelve unlocked
// gives a size of 12, and all locked gives an empty list. Names rather than a count let a failed
// comparison with an empty list show which control stayed enabled.
QStringList settingsControls(Ui::MainForm& ui)
{
    QStringList names;
    // The casts give the elements one common type, without which the braced list of different
    // widget classes could not be deduced.
    for (QWidget* w : {static_cast<QWidget*>(ui.BtnSearchHandl), static_cast<QWidget*>(ui.LCD_w),
                       static_cast<QWidget*>(ui.LCD_h), static_cast<QWidget*>(ui.Stretch_xs),
                       static_cast<QWidget*>(ui.Stretch_ys), static_cast<QWidget*>(ui.Stretch_xe),
                       static_cast<QWidget*>(ui.Stretch_ye), static_cast<QWidget*>(ui.RBPortrait),
                       static_cast<QWidget*>(ui.RBLandscape), static_cast<QWidget*>(ui.BtnStretch),
                       static_cast<QWidget*>(ui.BtnSave), static_cast<QWidget*>(ui.BtnLoad)})
        if (w->isEnabled())
            names << w->objectName();
    return names;
}

}  // namespace

class TstMainForm : public QObject {
    Q_OBJECT
private slots:
    void startUpState();
    void startUpDesign();
    void groupBoxGeometry_data();
    void groupBoxGeometry();
    void guidance_data();
    void guidance();
    void connectLocksSettingsAndOfflineUnlocks();
    void offlineWhileCheckedRunsNothing();
    void offlineEndsAutomaticMode();
    void offlineDispatchesWaitingEventsFirst();
    void failingConversionStopsHandlerAndShowsOneBox();
    void visibleBoxesShowAndHidePreviews();
    void statusBarPanels();
};

void TstMainForm::startUpState()
{
    Window w;
    auto& ui = w.ui();
    QStringList checked;
    for (QAbstractButton* b : w.main->findChildren<QAbstractButton*>())
        if (b->isCheckable() && b->isChecked())
            checked << b->objectName();
    // Both lists are sorted because the test cares which buttons are checked, not in which order
    // the object tree yields them. A checked button that is not expected fails the comparison just
    // as a missing one does.
    checked.sort();
    QStringList expected{"RBOffline", "RBPortrait", "RBComplete", "RBStart", "CBVisible1", "CBVisible2"};
    expected.sort();
    QCOMPARE(checked, expected);
    // The window is never shown in this test, so isVisible would be false for every child.
    // isHidden tells whether the label itself is hidden, independent of its parents.
    QVERIFY(ui.LWarning->isHidden());
    QCOMPARE(w.main->panelText(0), QStringLiteral("Comport = closed"));
    QCOMPARE(w.main->panelText(3), QStringLiteral("please capture a Task"));
    QCOMPARE(w.main->panelText(4), QString());
    QVERIFY(!ui.BtnConnect->isEnabled());
    for (QWidget* b : {static_cast<QWidget*>(ui.BtnSearch), static_cast<QWidget*>(ui.BtnSendSetting),
                       static_cast<QWidget*>(ui.BtnSendOne), static_cast<QWidget*>(ui.BtnSendCyclic),
                       static_cast<QWidget*>(ui.RBConnect), static_cast<QWidget*>(ui.RBSetting),
                       static_cast<QWidget*>(ui.RBAktiv), static_cast<QWidget*>(ui.CBCyclic)})
        QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
    QVERIFY(ui.CBSimulation->isEnabled());
    // Twelve is the full length of the list in settingsControls, so this says that none of them
    // starts locked.
    QCOMPARE(settingsControls(ui).size(), 12);
    const base::ProgramState& s = w.main->state();
    QCOMPARE(s.Captured, 0);
    QCOMPARE(s.Stretched, 0);
    QCOMPARE(s.Encoded, 0);
    QCOMPARE(s.SendState, base::ssIdle);
    QCOMPARE(s.CaptureBitmap.size(), QSize(10, 10));
    QCOMPARE(s.CaptureBitmap.format(), QImage::Format_BGR888);
    QCOMPARE(s.LcdBitmap.size(), QSize(10, 10));
    // The folder must end in exactly one slash, so a file name can be appended directly without a
    // missing or doubled separator.
    QVERIFY(s.AppFolder.endsWith('/') && !s.AppFolder.endsWith("//"));
    // The two timers start differently: the LED timer already runs periodically at 100 ms, while
    // the cyclic one is only prepared with 1000 ms and stays stopped.
    QVERIFY(w.main->timerLedOff().isEnabled());
    QCOMPARE(w.main->timerLedOff().interval(), 100);
    QVERIFY(w.main->timerLedOff().isPeriodic());
    QVERIFY(!w.main->timerCyclic().isEnabled());
    QCOMPARE(w.main->timerCyclic().interval(), 1000);
    QVERIFY(w.dialogs.errors.isEmpty());
}

void TstMainForm::startUpDesign()
{
    Window w;
    auto& ui = w.ui();
    QCOMPARE(w.main->windowTitle(), QStringLiteral("Lumatrak  |  Version 1.1"));
    QCOMPARE(w.main->pos(), QPoint(285, 150));
    QCOMPARE(w.main->size(), QSize(921, 668));
    QCOMPARE(ui.HandlName->text(), QStringLiteral("Chrome"));
    QCOMPARE(ui.HandlNr->text(), QStringLiteral("no open Task"));
    QVERIFY(ui.HandlNr->isReadOnly());
    QCOMPARE(ui.CB_ComPort->count(), 20);
    // Indexes count from zero, so the last of the 20 entries is number 19 and reads COM20.
    QCOMPARE(ui.CB_ComPort->itemText(19), QStringLiteral("COM20"));
    QCOMPARE(ui.CB_ComPort->currentIndex(), 0);
    QCOMPARE(ui.CB_Baud->currentText(), QStringLiteral("115200 bd"));
    QCOMPARE(ui.CB_Baud->itemText(2), QStringLiteral("14400 bd"));
    QCOMPARE(ui.CBZoom->count(), 6);
    QCOMPARE(ui.CBZoom->itemText(5), QStringLiteral("x10"));
    QCOMPARE(ui.LCD_w->text(), QStringLiteral("240"));
    QCOMPARE(ui.LCD_h->text(), QStringLiteral("320"));
    QCOMPARE(ui.Stretch_xe->text(), QStringLiteral("100"));
    QCOMPARE(ui.Cyclic_Time->text(), QStringLiteral("1000"));
    // At start-up the caption has a line break before [waiting]. After automatic mode has been
    // ended by going offline it is expected with a space instead, so the two texts are not
    // interchangeable in checks.
    QCOMPARE(ui.BtnSendCyclic->text(), QStringLiteral("start automatic-mode\n[waiting]"));
    QCOMPARE(ui.BtnSendOne->text(), QStringLiteral("send single Picture\n(time measurement)"));
    QCOMPARE(ui.SendTime->text(), QStringLiteral("0"));
    QCOMPARE(ui.SendTime->toolTip(), QStringLiteral("0"));
    QCOMPARE(ui.Label12->text(), QStringLiteral("ms"));
    QCOMPARE(ui.RBEnd2->text(), QStringLiteral("botton right (window)"));
    QCOMPARE(ui.Source_Image->size(), QSize(320, 320));
    QCOMPARE(ui.LCD_Image->size(), QSize(320, 320));
    QCOMPARE(ui.Source_Image->pos(), QPoint(9, 9));
    QCOMPARE(ui.LCD_Image->pos(), QPoint(8, 8));
    QVERIFY(ui.Source_Image->proportional());
    QCOMPARE(ui.LED_Comport->caption(), QStringLiteral("Comport"));
    QVERIFY(!ui.LED_Comport->isChecked() && !ui.Led_TX->isChecked() && !ui.Led_RX->isChecked());
}

// Boxes are looked up by object name, so renaming one in the form breaks its row even when title
// and position are unchanged.
void TstMainForm::groupBoxGeometry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("task") << "GroupBox3" << "Task to Capture" << QRect(8, 8, 361, 97);
    QTest::newRow("com") << "GroupBox4" << "COM-Settings (please use USB-CDC not UART)" << QRect(376, 8, 361, 97);
    QTest::newRow("capture") << "GroupBox2" << "Capture Window" << QRect(8, 112, 361, 529);
    QTest::newRow("lcd") << "GroupBox1" << "LCD-Preview" << QRect(376, 112, 361, 529);
    QTest::newRow("control") << "GroupBox6" << "Control" << QRect(744, 8, 177, 633);
    QTest::newRow("mouse")
        << "GroupBox5" << "set start and end position with mouseclick (only @ complete Frame)"
        << QRect(8, 416, 345, 105);
}

void TstMainForm::groupBoxGeometry()
{
    QFETCH(QString, name);
    QFETCH(QString, title);
    QFETCH(QRect, geometry);
    Window w;
    auto* box = w.main->findChild<QGroupBox*>(name);
    // Ends the row if no box has that name, before the pointer is used below.
    QVERIFY(box);
    QCOMPARE(box->title(), title);
    QCOMPARE(box->geometry(), geometry);
    // Resizing the window leaves the controls where they are.
    w.main->resize(1200, 900);
    // The same rectangle must hold after the window grew to 1200 by 900. A layout that stretched
    // or moved the boxes would fail here, though the first geometry check passed.
    QCOMPARE(box->geometry(), geometry);
}

void TstMainForm::guidance_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("port");
    QTest::addColumn<bool>("stretched");
    QTest::addColumn<bool>("captured");
    QTest::addColumn<QString>("panel3");
    QTest::addColumn<bool>("connectEnabled");
    QTest::addColumn<bool>("warning");
    // Both arrays are indexed by the same mode number, so their entries must stay in the same
    // order. Entry 0 is Offline and entry 3 is RBAktiv, which the last two columns rely on.
    const QString ready[4] = {"please switch to Connenction-Mode", "please search STM-Device",
                              "please send settings", "send single Picture or start automatic-mode"};
    const char* modes[4] = {"RBOffline", "RBConnect", "RBSetting", "RBAktiv"};
    for (int m = 0; m < 4; ++m) {
        for (int bits = 0; bits < 8; ++bits) {
            // The bits of the counter enumerate all eight combinations. Example: bits = 5 gives
            // port true, stretched false and captured true, so the expected text is "please
            // stretch Image".
            const bool port = bits & 1, stretched = bits & 2, captured = bits & 4;
            // The last unmet condition in the order port, stretched, captured wins.
            QString text = ready[m];
            if (!captured)
                text = "please capture a Task";
            else if (!stretched)
                text = "please stretch Image";
            else if (!port)
                text = "please open Comport";
            // Full readiness is needed for both flags, but in different modes: the connect button
            // only for m = 0, the warning only for m = 3. That leaves one row of 32 with each flag
            // true.
            const bool all = port && stretched && captured;
            QTest::addRow("%s port=%d stretched=%d captured=%d", modes[m], port, stretched, captured)
                << QString(modes[m]) << port << stretched << captured << text << (all && m == 0)
                << (all && m == 3);
        }
    }
}

void TstMainForm::guidance()
{
    QFETCH(QString, mode);
    QFETCH(bool, port);
    QFETCH(bool, stretched);
    QFETCH(bool, captured);
    QFETCH(QString, panel3);
    QFETCH(bool, connectEnabled);
    QFETCH(bool, warning);
    Window w;
    // The mode is chosen while the window is still not ready, and the readiness follows. The
    // explicit UpdateGuidance below therefore has to work out the text, button and warning from
    // the current values, not from those at the mode change.
    w.main->findChild<QRadioButton*>(mode)->setChecked(true);
    w.setReady(port, stretched, captured);
    w.main->UpdateGuidance();
    QCOMPARE(w.main->panelText(3), panel3);
    QCOMPARE(w.ui().BtnConnect->isEnabled(), connectEnabled);
    // Tested through isHidden because the window is not shown in this test either.
    QCOMPARE(!w.ui().LWarning->isHidden(), warning);
}

void TstMainForm::connectLocksSettingsAndOfflineUnlocks()
{
    Window w;
    auto& ui = w.ui();
    w.setReady(true, true, true);
    w.main->UpdateGuidance();
    // The click on the next line would do nothing on a disabled button, so this check keeps a
    // later failure from being blamed on the connect handler.
    QVERIFY(ui.BtnConnect->isEnabled());
    ui.BtnConnect->click();
    QVERIFY(ui.RBConnect->isChecked());
    QVERIFY(!ui.BtnConnect->isEnabled());
    QVERIFY(ui.BtnSearch->isEnabled());
    QVERIFY(!ui.CBSimulation->isEnabled());
    // An empty list means that each of the twelve settings controls is locked while connected.
    QCOMPARE(settingsControls(ui), QStringList());
    QCOMPARE(w.main->panelText(3), QStringLiteral("please search STM-Device"));
    // Controls outside the settings list keep their state.
    for (QWidget* c : {static_cast<QWidget*>(ui.HandlName), static_cast<QWidget*>(ui.CBZoom),
                       static_cast<QWidget*>(ui.RB1to1), static_cast<QWidget*>(ui.RBEnd2),
                       static_cast<QWidget*>(ui.CBVisible1), static_cast<QWidget*>(ui.BtnClose),
                       static_cast<QWidget*>(ui.Cyclic_Time), static_cast<QWidget*>(ui.RBOffline)})
        QVERIFY2(c->isEnabled(), qPrintable(c->objectName()));

    // Back to Offline-Mode: everything unlocked, the command buttons dark, panel 4 cleared.
    ui.BtnSearch->setEnabled(true);
    // Puts a text into the panel first; otherwise the later check for an empty panel would pass
    // even if nothing had cleared it.
    w.main->setPanelText(4, "something earlier");
    ui.RBOffline->click();
    QVERIFY(ui.RBOffline->isChecked());
    QCOMPARE(settingsControls(ui).size(), 12);
    QVERIFY(!ui.BtnSearch->isEnabled());
    QVERIFY(ui.CBSimulation->isEnabled());
    // Readiness was set at the start and is still complete, so returning to Offline offers the
    // connect button again without another setReady.
    QVERIFY(ui.BtnConnect->isEnabled());
    QCOMPARE(w.main->panelText(4), QString());
    QCOMPARE(w.main->panelText(3), QStringLiteral("please switch to Connenction-Mode"));
}

// The window starts with RBOffline checked. Clicking or setting an already checked radio button
// changes no state, so no toggle is reported and the mode handler must not run. Both markers
// planted here would be altered by a run.
void TstMainForm::offlineWhileCheckedRunsNothing()
{
    Window w;
    w.main->setPanelText(4, "kept");
    w.ui().BtnSearch->setEnabled(true);  // would be disabled if the handler ran
    w.ui().RBOffline->click();
    w.ui().RBOffline->setChecked(true);
    QCOMPARE(w.main->panelText(4), QStringLiteral("kept"));
    QVERIFY(w.ui().BtnSearch->isEnabled());
}

void TstMainForm::offlineEndsAutomaticMode()
{
    Window w;
    auto& ui = w.ui();
    w.setReady(true, true, true);
    ui.RBAktiv->setChecked(true);
    ui.BtnSendOne->setEnabled(true);
    ui.BtnSendCyclic->setEnabled(true);
    ui.LWarning->show();
    // Puts the program into automatic mode by hand, with the matching buttons enabled and the
    // warning shown, so that each check below sees a real change made by the offline handler.
    w.main->state().SendState = base::ssAutomatic;
    ui.CBCyclic->setChecked(true);
    ui.RBOffline->setChecked(true);  // set by code: runs the handler like a click
    QCOMPARE(w.main->state().SendState, base::ssIdle);
    QVERIFY(!ui.CBCyclic->isChecked());
    QCOMPARE(ui.BtnSendCyclic->text(), QStringLiteral("start automatic-mode [waiting]"));
    QVERIFY(!ui.BtnSendOne->isEnabled());
    QVERIFY(!ui.BtnSendCyclic->isEnabled());
    QVERIFY(ui.LWarning->isHidden());
    QCOMPARE(w.main->panelText(3), QStringLiteral("please switch to Connenction-Mode"));
}

void TstMainForm::offlineDispatchesWaitingEventsFirst()
{
    Window w;
    auto& ui = w.ui();
    ui.RBConnect->setChecked(true);
    // A queued event that disables the simulation box again: it runs before the handler's own
    // steps, so the handler's "enable" wins.
    QMetaObject::invokeMethod(ui.CBSimulation, [&] { ui.CBSimulation->setEnabled(false); }, Qt::QueuedConnection);
    // The posted call has not run yet at this point, because nothing in the test has processed
    // events since. If the handler dispatched it after its own enabling step, the box would end up
    // disabled and the check would fail.
    ui.RBOffline->setChecked(true);
    QVERIFY(ui.CBSimulation->isEnabled());
}

void TstMainForm::failingConversionStopsHandlerAndShowsOneBox()
{
    Window w;
    int reached = 0;
    // The trailing blank makes the conversion throw. The value 1 in reached shows that the rest of
    // the step was skipped, and guarded turns the exception into a dialog instead of letting it
    // leave the call.
    w.main->guarded([&] {
        reached = 1;
        base::StrToInt(QStringLiteral("240 "));
        reached = 2;
    });
    QCOMPARE(reached, 1);
    // Comparing the whole list checks the text and also that exactly one box appeared. The quoted
    // input keeps its blank, which shows the value was not trimmed.
    QCOMPARE(w.dialogs.errors, QStringList{QStringLiteral("'240 ' is not a valid integer value")});
}

void TstMainForm::visibleBoxesShowAndHidePreviews()
{
    Window w;
    auto& ui = w.ui();
    // isVisible is true only when the widget and its parents are shown, so the window must be
    // shown before any of these checks.
    w.main->show();
    QVERIFY(ui.Source_Image->isVisible());
    // Changes the box from code here and by clicks further down; both ways have to switch the
    // preview. Each box acts on its own picture only, so LCD_Image stays visible.
    ui.CBVisible1->setChecked(false);
    QVERIFY(!ui.Source_Image->isVisible());
    QVERIFY(ui.LCD_Image->isVisible());
    ui.CBVisible2->click();
    QVERIFY(!ui.LCD_Image->isVisible());
    ui.CBVisible1->click();
    QVERIFY(ui.Source_Image->isVisible());
}

void TstMainForm::statusBarPanels()
{
    Window w;
    // Restricting the search to direct children leaves out labels nested inside other widgets of
    // the bar, so the count stands for the panels themselves.
    const auto labels = w.ui().StatusBar1->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(labels.size(), 5);
    // Minimum widths of panels 0 to 3 in pixels. The fifth panel has no fixed expectation and is
    // left out of the loop.
    const int widths[4] = {175, 150, 125, 250};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(labels[i]->width() > 0 ? labels[i]->minimumWidth() : -1, widths[i]);
    QVERIFY(!w.main->panelText(1).isEmpty());
    QVERIFY(!w.main->panelText(2).isEmpty());
    for (QLabel* l : labels)
        QVERIFY(l->alignment() & Qt::AlignHCenter);
    // Checks that the panel number used by setPanelText is the same as the label's position in the
    // bar.
    w.main->setPanelText(4, "result");
    QCOMPARE(labels[4]->text(), QStringLiteral("result"));
}

QTEST_MAIN(TstMainForm)
#include "tst_main_form.moc"

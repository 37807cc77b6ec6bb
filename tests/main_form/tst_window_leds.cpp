// The indicator tick: the TX and RX lights go dark and the lime region fields turn white.
#include <QLineEdit>
#include <QTest>

#include "MainLinkRig.h"
#include "widgets/FieldColour.h"

using namespace mainlinktest;

// The lime mark is handled per pair: Stretch_xs decides for itself and Stretch_ys, Stretch_xe for
// itself and Stretch_ye.
class TstWindowLeds : public QObject {
    Q_OBJECT
private slots:
    void ledTick_data();
    void ledTick();
    void ledTimerRuns();
};

// The four lime columns say which fields are painted before the tick, the two white columns which
// pairs must be white after it.
void TstWindowLeds::ledTick_data()
{
    QTest::addColumn<bool>("xsLime");
    QTest::addColumn<bool>("xeLime");
    QTest::addColumn<bool>("ysLime");  // the second fields' own colour is not looked at
    QTest::addColumn<bool>("yeLime");
    QTest::addColumn<bool>("startWhite");  // Stretch_xs and Stretch_ys whitened
    QTest::addColumn<bool>("endWhite");
    QTest::newRow("start_pair_only") << true << false << true << false << true << false;
    QTest::newRow("end_pair_only") << false << true << false << true << false << true;
    QTest::newRow("both_pairs") << true << true << true << true << true << true;
    // Only the second fields are lime, so nothing is whitened and they are still lime after the
    // tick.
    QTest::newRow("second_fields_not_looked_at") << false << false << true << true << false << false;
    // The opposite case: Stretch_ys and Stretch_ye were not lime, yet they turn white along with
    // their first fields.
    QTest::newRow("first_field_decides_for_pair") << true << true << false << false << true << true;
}

void TstWindowLeds::ledTick()
{
    QFETCH(bool, xsLime);
    QFETCH(bool, xeLime);
    QFETCH(bool, ysLime);
    QFETCH(bool, yeLime);
    QFETCH(bool, startWhite);
    QFETCH(bool, endWhite);
    Rig rig;
    QVERIFY(rig.valid());
    Ui::MainForm& ui = rig.ui();
    const QColor initial = widgets::fieldColour(ui.Stretch_ys);
    // Fields with a false flag are left unpainted, so the rows mean what they say only if the
    // initial colour is not lime.
    QVERIFY(initial != widgets::kFieldLime);
    auto paint = [&](QLineEdit* field, bool lime) {
        if (lime)
            widgets::setFieldColour(field, widgets::kFieldLime);
    };
    paint(ui.Stretch_xs, xsLime);
    paint(ui.Stretch_ys, ysLime);
    paint(ui.Stretch_xe, xeLime);
    paint(ui.Stretch_ye, yeLime);
    ui.Led_TX->setChecked(true);
    ui.Led_RX->setChecked(true);
    // Taken after painting and before the tick: a pair that must not change is compared with
    // these, not with a fixed colour.
    const QColor ys = widgets::fieldColour(ui.Stretch_ys);
    const QColor ye = widgets::fieldColour(ui.Stretch_ye);
    const QColor xs = widgets::fieldColour(ui.Stretch_xs);
    const QColor xe = widgets::fieldColour(ui.Stretch_xe);

    rig.main->TimerLedOffTimer();

    QVERIFY(!ui.Led_TX->isChecked());
    QVERIFY(!ui.Led_RX->isChecked());
    QCOMPARE(widgets::fieldColour(ui.Stretch_xs), startWhite ? widgets::kFieldWhite : xs);
    QCOMPARE(widgets::fieldColour(ui.Stretch_ys), startWhite ? widgets::kFieldWhite : ys);
    QCOMPARE(widgets::fieldColour(ui.Stretch_xe), endWhite ? widgets::kFieldWhite : xe);
    QCOMPARE(widgets::fieldColour(ui.Stretch_ye), endWhite ? widgets::kFieldWhite : ye);
    QVERIFY(!widgets::isFieldLime(ui.Stretch_xs));

    // A second tick changes nothing more; dark indicators stay dark.
    rig.main->TimerLedOffTimer();
    QVERIFY(!ui.Led_TX->isChecked());
    QCOMPARE(widgets::fieldColour(ui.Stretch_ys), startWhite ? widgets::kFieldWhite : ys);
}

// Does not call the tick handler: the window's own timer has to fire while the QTRY macros run the
// event loop.
void TstWindowLeds::ledTimerRuns()
{
    Rig rig;
    QVERIFY(rig.valid());
    rig.ui().Led_TX->setChecked(true);
    widgets::setFieldColour(rig.ui().Stretch_xe, widgets::kFieldLime);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.ui().Led_TX->isChecked(), 10000);
    // Only Stretch_xe was painted, so waiting for Stretch_ye also checks the pair rule through the
    // real timer.
    QTRY_COMPARE_WITH_TIMEOUT(widgets::fieldColour(rig.ui().Stretch_ye), widgets::kFieldWhite, 10000);
}

QTEST_MAIN(TstWindowLeds)
#include "tst_window_leds.moc"

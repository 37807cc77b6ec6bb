// The millisecond timer: which intervals it takes, one-shot and periodic ticks.
#include <QSignalSpy>
#include <QTest>

#include "base/PrecTimer.h"

class TstPrecTimer : public QObject {
    Q_OBJECT
private slots:
    void timerInterval_data();
    void timerInterval();
    void timerOneShotTicksOnce();
    void timerPeriodicTicksUntilDisabled();
};

void TstPrecTimer::timerInterval_data()
{
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("interval");
    QTest::newRow("accepted") << 250 << 250;
    QTest::newRow("minimum") << 1 << 1;
    QTest::newRow("maximum") << 1000000 << 1000000;
    // A request outside 1 to 1000000 leaves the interval as it was. Each row has a fresh timer, so
    // 1000 is the interval a new one starts with.
    QTest::newRow("zero ignored") << 0 << 1000;
    QTest::newRow("negative ignored") << -5 << 1000;
    QTest::newRow("too long ignored") << 1000001 << 1000;
}

void TstPrecTimer::timerInterval()
{
    QFETCH(int, requested);
    QFETCH(int, interval);
    base::PrecTimer timer;
    timer.setInterval(requested);
    QCOMPARE(timer.interval(), interval);
}

void TstPrecTimer::timerOneShotTicksOnce()
{
    base::PrecTimer timer;
    timer.setInterval(10);
    // The spy is connected before the timer is enabled, so the first tick cannot be missed.
    QSignalSpy ticks(&timer, &base::PrecTimer::timeout);
    timer.setEnabled(true);
    QVERIFY(ticks.wait(5000));
    // A one-shot timer has to switch itself off once it has ticked.
    QVERIFY(!timer.isEnabled());
    // Six intervals of 10 ms, time enough for a wrong second tick to show.
    QTest::qWait(60);
    QCOMPARE(ticks.count(), 1);
}

void TstPrecTimer::timerPeriodicTicksUntilDisabled()
{
    base::PrecTimer timer;
    timer.setInterval(5);
    timer.setPeriodic(true);
    QSignalSpy ticks(&timer, &base::PrecTimer::timeout);
    timer.setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, 5000);
    timer.setEnabled(false);
    // Counted after disabling: ten more intervals of 5 ms must add nothing.
    const int seen = int(ticks.count());
    QTest::qWait(50);
    QCOMPARE(ticks.count(), seen);
}

QTEST_GUILESS_MAIN(TstPrecTimer)
#include "tst_prec_timer.moc"

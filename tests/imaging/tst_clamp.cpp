// The clamp of typed values, the region's end corner, and the LCD size check.
#include <QTest>

#include "imaging/AreaResampler.h"
#include "imaging/Clamp.h"

// Checks three small integer helpers with Qt Test tables. Before a test slot runs, Qt Test calls
// the slot of the same name ending in _data, which fills the rows; the slot then runs once a row
// and fetches the columns by name. The slots share no state, so rows can be added or reordered
// freely. The declaration below lets the enum travel through a table column.
Q_DECLARE_METATYPE(imaging::LcdSizeCheck)

class TestClamp : public QObject {
    Q_OBJECT
private slots:
    void clamp_data();
    void clamp();
    void regionEnd_data();
    void regionEnd();
    void lcdSizeCheck_data();
    void lcdSizeCheck();
};

void TestClamp::clamp_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("hi");
    QTest::addColumn<int>("clamped");
    QTest::newRow("inside stays") << 100 << 320 << 100;
    QTest::newRow("above becomes the bound") << 400 << 320 << 320;
    QTest::newRow("negative becomes 0") << -5 << 320 << 0;
    QTest::newRow("bound itself stays") << 320 << 320 << 320;
    QTest::newRow("no capture: 100 becomes 0") << 100 << 0 << 0;
    // The upper bound is applied after the lower one: 50 is first raised to at least 0, then cut
    // to -3. Swapping the two steps would give 0 here.
    QTest::newRow("negative capture size wins") << 50 << -3 << -3;
    QTest::newRow("negative value, negative bound") << -50 << -3 << -3;
    QTest::newRow("minus 1 becomes 0") << -1 << 320 << 0;
    QTest::newRow("0 stays") << 0 << 320 << 0;
    QTest::newRow("1 stays") << 1 << 320 << 1;
    QTest::newRow("minus 1, bound 0") << -1 << 0 << 0;
    QTest::newRow("0, bound minus 1") << 0 << -1 << -1;
    QTest::newRow("minus 1, bound minus 1") << -1 << -1 << -1;
}

void TestClamp::regionEnd_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("xe");
    QTest::addColumn<int>("ye");
    QTest::addColumn<int>("newXe");
    QTest::addColumn<int>("newYe");
    QTest::addColumn<bool>("xeChanged");
    QTest::addColumn<bool>("yeChanged");
    QTest::newRow("inside untouched") << 200 << 150 << 100 << 100 << 100 << 100 << false << false;
    QTest::newRow("on the edge untouched") << 200 << 150 << 200 << 150 << 200 << 150 << false << false;
    QTest::newRow("beyond pulled back") << 200 << 150 << 201 << 400 << 200 << 150 << true << true;
    QTest::newRow("only x beyond") << 80 << 150 << 100 << 100 << 80 << 100 << true << false;
    // Only the upper side is limited, so -7 and -1 come back as they are and neither flag is set.
    QTest::newRow("no lower bound") << 200 << 150 << -7 << -1 << -7 << -1 << false << false;
    QTest::newRow("negative capture size") << -3 << 0 << 0 << 1 << -3 << 0 << true << true;
}

void TestClamp::regionEnd()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, xe);
    QFETCH(int, ye);
    QFETCH(int, newXe);
    QFETCH(int, newYe);
    QFETCH(bool, xeChanged);
    QFETCH(bool, yeChanged);
    // The flags are compared as well as the corner, so a value that merely equals the edge, such
    // as 200 of 200, must not be reported as changed.
    const imaging::RegionEnd end = imaging::clampRegionEnd(w, h, xe, ye);
    QCOMPARE(end.xe, newXe);
    QCOMPARE(end.ye, newYe);
    QCOMPARE(end.xeChanged, xeChanged);
    QCOMPARE(end.yeChanged, yeChanged);
}

void TestClamp::lcdSizeCheck_data()
{
    QTest::addColumn<int>("lw");
    QTest::addColumn<int>("lh");
    QTest::addColumn<imaging::LcdSizeCheck>("check");
    const int max = imaging::AreaResampler::MaxDestinationSide;
    QTest::newRow("default 240 x 320") << 240 << 320 << imaging::LcdSizeCheck::Ok;
    QTest::newRow("empty is fine") << 0 << 0 << imaging::LcdSizeCheck::Ok;
    QTest::newRow("width minus 1") << -1 << 320 << imaging::LcdSizeCheck::Negative;
    QTest::newRow("height minus 1") << 240 << -1 << imaging::LcdSizeCheck::Negative;
    // Both faults at once: the sign has to be tested first for this row to give Negative.
    QTest::newRow("negative before too large") << -1 << max + 1 << imaging::LcdSizeCheck::Negative;
    // The limit itself is allowed; the two rows after it go one past it, once for each side.
    QTest::newRow("largest side") << max << 1 << imaging::LcdSizeCheck::Ok;
    QTest::newRow("width past the scaler") << max + 1 << 1 << imaging::LcdSizeCheck::TooLarge;
    QTest::newRow("height past the scaler") << 1 << max + 1 << imaging::LcdSizeCheck::TooLarge;
}

void TestClamp::lcdSizeCheck()
{
    QFETCH(int, lw);
    QFETCH(int, lh);
    QFETCH(imaging::LcdSizeCheck, check);
    QCOMPARE(imaging::checkLcdSize(lw, lh, imaging::AreaResampler::MaxDestinationSide), check);
}

void TestClamp::clamp()
{
    QFETCH(int, value);
    QFETCH(int, hi);
    QFETCH(int, clamped);
    QCOMPARE(imaging::clampTo(value, hi), clamped);
}

// Runs the slots without creating an application object, so a test added here cannot rely on one.
QTEST_APPLESS_MAIN(TestClamp)
#include "tst_clamp.moc"

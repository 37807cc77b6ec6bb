// Which LCD rows a change of the captured picture makes stale, and whether a change meets the
// region at all.
#include <QTest>

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "imaging/FrameRedo.h"

using imaging::PixelRect;
using imaging::Region;
using imaging::RowsToRedo;
// Checks two functions that work on half-open pixel ranges: one says whether a changed rectangle
// overlaps a region, the other which LCD rows must be made again and from which part of the
// region. Fixed tables pin the results, and a last test derives each LCD row's footprint itself
// and compares. An empty optional stands both for a change that touches nothing and for one that
// needs the whole frame, so that result alone does not tell a caller which it is.
Q_DECLARE_METATYPE(imaging::Region)
Q_DECLARE_METATYPE(imaging::PixelRect)
Q_DECLARE_METATYPE(std::optional<imaging::RowsToRedo>)

class TestFrameRedo : public QObject {
    Q_OBJECT
private slots:
    void changeMeetsRegion_data();
    void changeMeetsRegion();
    void lcdRowsToRedo_data();
    void lcdRowsToRedo();
    void redoneRowsCoverEveryStaleRow_data();
    void redoneRowsCoverEveryStaleRow();
};

void TestFrameRedo::changeMeetsRegion_data()
{
    QTest::addColumn<Region>("region");
    QTest::addColumn<PixelRect>("change");
    QTest::addColumn<bool>("meets");
    const Region r{100, 60, 580, 540};
    QTest::newRow("inside") << r << PixelRect{200, 200, 210, 210} << true;
    QTest::newRow("over a corner") << r << PixelRect{570, 530, 700, 700} << true;
    // The right edge 580 is exclusive, so a change starting at column 580 shares no pixel with the
    // region.
    QTest::newRow("right of it, touching") << r << PixelRect{580, 60, 600, 540} << false;
    QTest::newRow("below it, touching") << r << PixelRect{100, 540, 580, 560} << false;
    QTest::newRow("left of it") << r << PixelRect{0, 60, 100, 540} << false;
    // A mirrored region covers the same pixels as the upright one; the change here is its last
    // pixel, column 579 and row 539.
    QTest::newRow("corners swapped") << Region{580, 540, 100, 60} << PixelRect{579, 539, 580, 540} << true;
    QTest::newRow("empty region") << Region{100, 60, 100, 540} << PixelRect{0, 0, 1000, 1000} << false;
    QTest::newRow("empty change") << r << PixelRect{200, 200, 200, 300} << false;
}

void TestFrameRedo::changeMeetsRegion()
{
    QFETCH(Region, region);
    QFETCH(PixelRect, change);
    QFETCH(bool, meets);
    QCOMPARE(imaging::changeMeetsRegion(region, change), meets);
}

void TestFrameRedo::lcdRowsToRedo_data()
{
    QTest::addColumn<Region>("region");
    QTest::addColumn<int>("lcdHeight");
    QTest::addColumn<PixelRect>("change");
    QTest::addColumn<std::optional<RowsToRedo>>("expected");
    const auto none = std::optional<RowsToRedo>{};
    // Gives the value the exact type of the column, which Qt Test requires of the data streamed
    // into a row.
    const auto rows = [](Region r, int first, int end) { return std::optional<RowsToRedo>(RowsToRedo{r, first, end}); };
    // 640 rows onto 320: every LCD row shows two picture rows.
    QTest::newRow("halving, one row") << Region{0, 0, 480, 640} << 320 << PixelRect{0, 10, 480, 11}
                                      << rows({0, 10, 480, 12}, 5, 6);
    // Mirrored, LCD row 0 shows the bottom of the picture. Picture row 10 lies 640 - 10 - 1 = 629
    // rows from the start, in pair 314, so the part runs from 640 - 628 = 12 down to 10.
    QTest::newRow("halving, mirrored") << Region{0, 640, 480, 0} << 320 << PixelRect{0, 10, 480, 11}
                                       << rows({0, 12, 480, 10}, 314, 315);
    // 480 rows onto 320: periods of two LCD rows showing three picture rows.
    QTest::newRow("periods of 3 in 2") << Region{100, 60, 580, 540} << 320 << PixelRect{0, 64, 900, 65}
                                       << rows({100, 63, 580, 66}, 2, 4);
    // Rows 65 and 66 are offsets 5 and 6 from row 60. They fall in periods 1 and 2, so picture
    // offsets 3 to 9 and LCD rows 2 to 6 are redone.
    QTest::newRow("across two periods") << Region{100, 60, 580, 540} << 320 << PixelRect{0, 65, 900, 67}
                                        << rows({100, 63, 580, 69}, 2, 6);
    QTest::newRow("partly above the region") << Region{100, 60, 580, 540} << 320 << PixelRect{0, 50, 900, 62}
                                             << rows({100, 60, 580, 63}, 0, 2);
    // The change is cut to rows 538 and 539 first. Both lie in the last period, number 159, which
    // starts at offset 477.
    QTest::newRow("partly below the region") << Region{100, 60, 580, 540} << 320 << PixelRect{0, 538, 900, 600}
                                             << rows({100, 537, 580, 540}, 318, 320);
    QTest::newRow("below the region") << Region{100, 60, 580, 540} << 320 << PixelRect{0, 540, 900, 600} << none;
    QTest::newRow("above the region") << Region{100, 60, 580, 540} << 320 << PixelRect{0, 0, 900, 60} << none;
    QTest::newRow("all of it") << Region{0, 0, 480, 640} << 320 << PixelRect{0, 0, 480, 640} << none;
    // 638 rows are 319 whole pairs, so one LCD row can be kept and a partial result is still
    // given.
    QTest::newRow("all but the last period") << Region{0, 0, 480, 640} << 320 << PixelRect{0, 0, 480, 638}
                                             << rows({0, 0, 480, 638}, 0, 319);
    // No common factor: one period is the whole frame.
    QTest::newRow("no common factor") << Region{0, 0, 480, 333} << 320 << PixelRect{0, 5, 480, 6} << none;
    QTest::newRow("region without rows") << Region{0, 60, 480, 60} << 320 << PixelRect{0, 0, 480, 100} << none;
    QTest::newRow("LCD without rows") << Region{0, 0, 480, 640} << 0 << PixelRect{0, 10, 480, 11} << none;
    QTest::newRow("empty change") << Region{0, 0, 480, 640} << 320 << PixelRect{0, 10, 480, 10} << none;
}

void TestFrameRedo::lcdRowsToRedo()
{
    QFETCH(Region, region);
    QFETCH(int, lcdHeight);
    QFETCH(PixelRect, change);
    QFETCH(std::optional<RowsToRedo>, expected);
    const std::optional<RowsToRedo> got = imaging::lcdRowsToRedo(region, lcdHeight, change);
    // Compared before either optional is read; past this point both hold a value or both are
    // empty.
    QCOMPARE(got.has_value(), expected.has_value());
    if (!got)
        return;
    QCOMPARE(got->region, expected->region);
    QCOMPARE(got->firstRow, expected->firstRow);
    QCOMPARE(got->endRow, expected->endRow);
}

void TestFrameRedo::redoneRowsCoverEveryStaleRow_data()
{
    QTest::addColumn<Region>("region");
    QTest::addColumn<int>("lcdHeight");
    QTest::newRow("3 in 2, down") << Region{0, 20, 10, 50} << 20;
    QTest::newRow("3 in 2, up") << Region{0, 50, 10, 20} << 20;
    QTest::newRow("enlarging 2 to 3") << Region{0, 7, 10, 27} << 30;
    QTest::newRow("4 in 1") << Region{0, 0, 10, 40} << 10;
}

// For every single-row change: an LCD row outside the redone rows reads none of the changed
// picture row, and the redone part of the region starts and ends where its rows do.
void TestFrameRedo::redoneRowsCoverEveryStaleRow()
{
    QFETCH(Region, region);
    QFETCH(int, lcdHeight);
    const std::int64_t height = std::abs(region.ye - region.ys);
    const bool down = region.ye > region.ys;
    int partial = 0;
    // Starts two rows before the region and ends two after it, so changes just outside are tried
    // too.
    for (int row = std::min(region.ys, region.ye) - 2; row < std::max(region.ys, region.ye) + 2; ++row) {
        const std::optional<RowsToRedo> got = imaging::lcdRowsToRedo(region, lcdHeight, PixelRect{0, row, 10, row + 1});
        // Distance of the changed row from where the region starts. Going up from 50, the first
        // row covered is 49, hence the extra 1: 50 - 49 - 1 = 0.
        const std::int64_t offset = down ? row - region.ys : region.ys - row - 1;
        if (offset < 0 || offset >= height) {
            QVERIFY2(!got, qPrintable(QString("row %1 outside the region").arg(row)));
            continue;
        }
        if (!got)
            continue;  // everything again: always sound
        ++partial;
        for (int u = 0; u < lcdHeight; ++u) {
            // The picture rows (as offsets) under LCD row u's footprint.
            const std::int64_t f0 = std::int64_t(u) * height / lcdHeight;
            // The start is rounded down and the end up, so a partly covered picture row counts as
            // read. With 30 rows onto 20, LCD row 0 covers 0 to 1.5 and reads offsets 0 and 1.
            const std::int64_t f1 = (std::int64_t(u + 1) * height + lcdHeight - 1) / lcdHeight;
            const bool reads = offset >= f0 && offset < f1;
            if (reads)
                QVERIFY2(u >= got->firstRow && u < got->endRow,
                         qPrintable(QString("row %1: LCD row %2 left stale").arg(row).arg(u)));
        }
        // At a period boundary this division leaves no remainder: with 30 rows onto 20, LCD row 2
        // starts at offset 3. Scaling the part alone then samples the same spans as scaling the
        // whole region.
        const std::int64_t y0 = std::int64_t(got->firstRow) * height / lcdHeight;
        const std::int64_t y1 = std::int64_t(got->endRow) * height / lcdHeight;
        QCOMPARE(std::int64_t(got->region.ys), down ? region.ys + y0 : region.ys - y0);
        QCOMPARE(std::int64_t(got->region.ye), down ? region.ys + y1 : region.ys - y1);
        QCOMPARE(got->region.xs, region.xs);
        QCOMPARE(got->region.xe, region.xe);
    }
    // Without this, a function that returned nothing for each change would pass, since the loop
    // accepts that as a full redo.
    QVERIFY(partial > 0);
}

// No application object is created; the functions under test take plain values and need none.
QTEST_APPLESS_MAIN(TestFrameRedo)
#include "tst_frame_redo.moc"

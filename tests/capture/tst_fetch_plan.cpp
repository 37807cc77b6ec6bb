// What an X11 picture fetches, decided from what is known before the server is asked: the whole
// picture or the changed bands, into which record and segment half, raw for the caller or not.
#include <QTest>

#include "capture/x11/FetchPlan.h"

using capture::x11::Band;
using capture::x11::FetchFacts;
using capture::x11::FetchPlan;
using capture::x11::FetchStep;

// Lets FetchFacts travel as a column of the data table, which stores its cells by meta type. The
// macro has to stand at global scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(capture::x11::FetchFacts)

namespace {

constexpr int kWidth = 400, kHeight = 300;
// A band is x0, x1, y0, y1, with the end past the last pixel, so kSmall is 10 full-width rows.
// kMost covers 400 x 160 = 64000 of the 120000 pixels, just over half, which is what tips a plan
// from bands to the whole picture.
constexpr Band kSmall{0, 400, 10, 20}, kOther{50, 100, 200, 210}, kMost{0, 400, 0, 160};

// A picture into a 400 x 300 target of a window as large; the last render's record is slot 0.
FetchFacts facts()
{
    FetchFacts in;
    in.width = in.targetWidth = kWidth;
    in.height = in.targetHeight = kHeight;
    in.shm = true;
    in.commonLayout = true;
    return in;
}

// Damage known, this much since the last picture; the target is the last render's buffer.
FetchFacts intoLast(std::initializer_list<Band> now)
{
    FetchFacts in = facts();
    in.damageKnown = true;
    for (const Band& b : now)
        in.now[std::size_t(in.nowCount++)] = b;
    // The last render's record sits in half 0, so plans that update it in place expect "slot 0,
    // half 0".
    in.records[0] = {true, true, 0, false};
    return in;
}

// The target is the buffer before the last one, with `since` its damage since.
FetchFacts intoBefore(std::initializer_list<Band> since, bool lastKnown = true)
{
    // Two damage lists are in play: kSmall came after the last picture, `since` goes into the list
    // for the older buffer. Bringing that buffer up to date needs both.
    FetchFacts in = intoLast({kSmall});
    in.records[0] = {false, true, 0, false};
    // The older record lives in the other half, which is why the plans for this target expect
    // "slot 1, half 1".
    in.records[1] = {true, true, 1, false};
    in.lastKnown = lastKnown;
    for (const Band& b : since)
        in.sinceBefore[std::size_t(in.sinceBeforeCount++)] = b;
    return in;
}

// The caller wants rows, the region (10, 20) .. (110, 120), and reads both raw.
FetchFacts wantingRaw(FetchFacts in)
{
    // Static because the facts keep a pointer to the rows: they are copied into the table and read
    // later, in plan(), after this function has returned. One marked row is enough to count as
    // shown.
    static const std::uint8_t rows[kHeight] = {1};
    in.wanted.rows = rows;
    in.wanted = {rows, 10, 20, 110, 120, nullptr, 0, true, true, 200, 150};
    return in;
}

// Flattens a plan to one line, so that a row states its whole expectation as text. Flags add a
// word only when set, so a word missing from the expected line also asserts that the flag is off.
// The order of the words is part of the comparison.
QString summary(const FetchPlan& p)
{
    QStringList words;
    words << (p.whole ? "whole" : "bands") << QString("slot %1").arg(p.slot) << QString("half %1").arg(p.half);
    // Indexed by the value of FetchStep, so the words must follow the order of its enumerators,
    // and a new one needs a word here or the lookup runs past the end.
    const char* steps[] = {"fetch", "nothing", "forget", "repeat"};
    words << steps[int(p.step)];
    for (int i = 0; i < p.count; ++i) {
        const Band& b = p.bands[std::size_t(i)];
        words << QString("%1..%2x%3..%4").arg(b.x0).arg(b.x1).arg(b.y0).arg(b.y1);
    }
    if (p.mostChanged)
        words << "most changed";
    if (p.scratch)
        words << "through scratch";
    if (p.raw)
        words << "raw";
    if (p.askReduction)
        words << "reduction";
    if (p.narrowWhenReduced)
        words << "narrow";
    if (p.narrowUnseen)
        words << "narrow unseen";
    return words.join(", ");
}

}  // namespace

class TestFetchPlan : public QObject {
    Q_OBJECT
private slots:
    void plan_data();
    void plan();
};

void TestFetchPlan::plan_data()
{
    QTest::addColumn<FetchFacts>("facts");
    QTest::addColumn<QString>("plan");
    // Slot 0 belongs to the last render, so a picture that cannot build on it goes into slot 1 and
    // leaves that record standing.
    QTest::newRow("nothing known: the whole picture, into the older record")
        << facts() << "whole, slot 1, half 0, fetch, 0..400x0..300";
    QTest::newRow("a small change into the last buffer") << intoLast({kSmall}) << "bands, slot 0, half 0, fetch, 0..400x10..20";
    QTest::newRow("two changes into the last buffer")
        << intoLast({kSmall, kOther}) << "bands, slot 0, half 0, fetch, 0..400x10..20, 50..100x200..210";
    QTest::newRow("nothing changed: the record stands") << intoLast({}) << "bands, slot 0, half 0, nothing";
    FetchFacts unknownBuffer = intoLast({});
    // The last render's record no longer matches the target, so even empty damage cannot save the
    // fetch. Record 0 still occupies half 0, hence half 1 for the new one.
    unknownBuffer.records[0].holds = false;
    QTest::newRow("nothing changed, another buffer") << unknownBuffer << "whole, slot 1, half 1, fetch, 0..400x0..300";
    QTest::newRow("half the window changed: whole")
        << intoLast({kMost}) << "whole, slot 0, half 0, fetch, 0..400x0..300, most changed";
    // kSmall is in both damage lists but comes out as one band, not two.
    QTest::newRow("into the buffer before: both pictures' damage")
        << intoBefore({kSmall, kOther}) << "bands, slot 1, half 1, fetch, 0..400x10..20, 50..100x200..210";
    QTest::newRow("into the buffer before, the last damage unknown")
        << intoBefore({kSmall}, false) << "whole, slot 1, half 1, fetch, 0..400x0..300";
    FetchFacts shrunk = intoLast({kSmall});
    // 380 columns against a target of 400: the small damage is known, yet the sizes differ, so the
    // plan is whole and ends at the window's 380.
    shrunk.width = 380;
    QTest::newRow("the window shrank since its size was read") << shrunk << "whole, slot 0, half 0, fetch, 0..380x0..300";
    FetchFacts empty = facts();
    // With no rows there is nothing to fetch and no band in the plan; the step is "forget" instead
    // of a fetch of zero size.
    empty.height = 0;
    QTest::newRow("nothing overlaps, no record") << empty << "whole, slot 1, half 0, forget";
    FetchFacts waiting = intoLast({kSmall});
    waiting.records[0].anyLeft = true;
    QTest::newRow("rows left wait in the buffer's half")
        << waiting << "bands, slot 0, half 0, nothing, 0..400x10..20, through scratch";
    // The row above has already stored its copy, so changing `waiting` here affects the next row
    // alone. Without shared memory there is no half in which rows could wait, and the band is
    // fetched directly.
    waiting.shm = false;
    QTest::newRow("rows left, no shared memory") << waiting << "bands, slot 0, half 0, fetch, 0..400x10..20";
    FetchFacts otherHalf = intoLast({kSmall});
    // The halves are swapped against the usual setup: the target's record keeps its own half 1,
    // showing that the half follows the record and not the slot number.
    otherHalf.records[1] = {false, true, 0, false};
    otherHalf.records[0].half = 1;
    QTest::newRow("the other record uses half 0") << otherHalf << "bands, slot 0, half 1, fetch, 0..400x10..20";
    QTest::newRow("whole and wanted raw")
        << wantingRaw(facts()) << "whole, slot 1, half 0, fetch, 0..400x0..300, raw, reduction";
    // Narrowing to the region needs most of the window changed and shared memory; the next row
    // drops the latter and loses "narrow" but keeps "raw" and "reduction".
    QTest::newRow("most changed, wanted raw: the region only once reduced")
        << wantingRaw(intoLast({kMost})) << "whole, slot 0, half 0, fetch, 0..400x0..300, most changed, raw, reduction, narrow";
    FetchFacts noShm = wantingRaw(intoLast({kMost}));
    noShm.shm = false;
    QTest::newRow("most changed, wanted raw, no shared memory")
        << noShm << "whole, slot 0, half 0, fetch, 0..400x0..300, most changed, raw, reduction";
    QTest::newRow("bands are never raw") << wantingRaw(intoLast({kSmall})) << "bands, slot 0, half 0, fetch, 0..400x10..20";
    FetchFacts uncommon = wantingRaw(facts());
    uncommon.commonLayout = false;
    QTest::newRow("a layout nobody reads raw") << uncommon << "whole, slot 1, half 0, fetch, 0..400x0..300";
    FetchFacts partial = wantingRaw(facts());
    // 280 rows against a target of 300: the fetch is still whole, but loses both "raw" and
    // "reduction".
    partial.height = 280;
    QTest::newRow("raw only of the target's size") << partial << "whole, slot 1, half 0, fetch, 0..400x0..280";
    // The last picture was of the region alone (its buffer holds nothing), read as this one
    // wants it.
    FetchFacts again = wantingRaw(intoLast({}));
    // Half -1 means that this record has no pixels in either half. The plan can then repeat the
    // earlier raw answer, provided that the damage is known and empty and the size is unchanged;
    // the rows below break these conditions one at a time.
    again.records[0] = {false, true, -1, false, true};
    QTest::newRow("unchanged since a picture of the region alone: nothing fetched, the same raw pixels")
        << again << "bands, slot 1, half 0, repeat, raw";
    FetchFacts changedSince = again;
    changedSince.now[0] = kSmall;
    changedSince.nowCount = 1;
    QTest::newRow("changed since a picture of the region alone: whole")
        << changedSince << "whole, slot 1, half 0, fetch, 0..400x0..300, raw, reduction";
    FetchFacts unknownSince = again;
    unknownSince.damageKnown = false;
    QTest::newRow("a picture of the region alone, the damage since unknown: whole")
        << unknownSince << "whole, slot 1, half 0, fetch, 0..400x0..300, raw, reduction";
    FetchFacts shrankSince = again;
    shrankSince.height = 280;
    QTest::newRow("a picture of the region alone, the window shrank since: whole")
        << shrankSince << "whole, slot 1, half 0, fetch, 0..400x0..280";
    FetchFacts olderRegionOnly = again;
    // A repeat is possible from the last picture alone. Moving the same record to slot 1 makes the
    // plan fetch again.
    olderRegionOnly.records[0].repeats = false;
    olderRegionOnly.records[1] = {false, true, -1, false, true};
    QTest::newRow("only the picture before was of the region alone: whole")
        << olderRegionOnly << "whole, slot 1, half 0, fetch, 0..400x0..300, raw, reduction";
    // The previews are not on the screen: no row is shown, and no reduction wanted.
    static const std::uint8_t noRows[kHeight] = {};
    FetchFacts unseen = wantingRaw(intoLast({kMost}));
    unseen.wanted.rows = noRows;
    // A shrunk size of 0 x 0 says that no reduction is wanted. With no row marked either, the plan
    // narrows at once, without waiting for a reduction.
    unseen.wanted.shrunkWidth = unseen.wanted.shrunkHeight = 0;
    QTest::newRow("most changed, wanted raw, no row shown: the region only, no reduction")
        << unseen << "whole, slot 0, half 0, fetch, 0..400x0..300, most changed, raw, narrow unseen";
    FetchFacts onlyReduced = wantingRaw(intoLast({kMost}));
    onlyReduced.wanted.rows = noRows;
    QTest::newRow("most changed, no row marked but shown reduced: the reduction asked")
        << onlyReduced << "whole, slot 0, half 0, fetch, 0..400x0..300, most changed, raw, reduction, narrow";
    FetchFacts unseenSmall = unseen;
    // Replaces kMost, the one band there, so nowCount stays 1. Small damage wins over the unseen
    // case: bands are planned, neither raw nor narrowed.
    unseenSmall.now[0] = kSmall;
    QTest::newRow("a small change, no row shown: its bands") << unseenSmall << "bands, slot 0, half 0, fetch, 0..400x10..20";
    FetchFacts regionOnly = wantingRaw(facts());
    // The shrunk size is still 200 x 150, but without raw rows the reduction is not asked for.
    regionOnly.wanted.rawRows = false;
    QTest::newRow("only the region raw: no reduction") << regionOnly << "whole, slot 1, half 0, fetch, 0..400x0..300, raw";
}

void TestFetchPlan::plan()
{
    QFETCH(FetchFacts, facts);
    QFETCH(QString, plan);
    QCOMPARE(summary(capture::x11::planFetch(facts)), plan);
}

// Planning needs no display, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(TestFetchPlan)
#include "tst_fetch_plan.moc"

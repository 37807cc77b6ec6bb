// The X11 capture's account of its target, fed with made-up events: damage into bands, the
// pixmap replaced by resizes and (un)maps, the frame's client forgotten.
#include <QTest>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <vector>

#include "capture/x11/DamageTracker.h"

using capture::x11::Band;
using capture::x11::DamageTracker;

namespace {

constexpr std::uint8_t kDamageBase = 91;  // as the server might number the extension's events
// The target is kFrame, kClient stands for the client inside it, and kOther is unrelated, so an
// event that names it must change nothing.
constexpr xcb_window_t kFrame = 0x200001, kClient = 0x400003, kOther = 0x600005;
constexpr xcb_damage_damage_t kDamage = 0x200010;
// The border counts on both sides: the window inside it is 396 by 296, and a point of the window
// lies 2 further right and down in the pixmap.
constexpr int kWidth = 400, kHeight = 300, kBorder = 2;  // the pixmap: the window and its border

struct Rect {
    int x, y, width, height;
};

// xcb hands over events of different kinds through one pointer type; the response_type at the
// front tells the tracker which struct it really has.
const xcb_generic_event_t* generic(const void* event) { return static_cast<const xcb_generic_event_t*>(event); }

// Returns take()'s answer, which is true when the report was counted as the target's damage. The
// rectangle is relative to the window inside its border, as the server reports it.
bool damageEvent(DamageTracker& t, const Rect& r, xcb_damage_damage_t damage = kDamage)
{
    xcb_damage_notify_event_t e{};
    e.response_type = kDamageBase + XCB_DAMAGE_NOTIFY;
    e.damage = damage;
    e.drawable = kFrame;
    // The casts are needed because the event's fields are 16 bits wide and braces do not allow
    // narrowing from int.
    e.area = {std::int16_t(r.x), std::int16_t(r.y), std::uint16_t(r.width), std::uint16_t(r.height)};
    return t.take(generic(&e));
}

// Width and height are those of the window without its border, as X reports them. With sent, the
// top bit of the type is set, which marks an event that another client made with SendEvent.
void configureEvent(DamageTracker& t, xcb_window_t window, int x, int y, int width, int height, int border,
                    bool sent = false)
{
    xcb_configure_notify_event_t e{};
    e.response_type = std::uint8_t(XCB_CONFIGURE_NOTIFY | (sent ? 0x80 : 0));
    e.event = e.window = window;
    e.x = std::int16_t(x);
    e.y = std::int16_t(y);
    e.width = std::uint16_t(width);
    e.height = std::uint16_t(height);
    e.border_width = std::uint16_t(border);
    t.take(generic(&e));
}

void windowEvent(DamageTracker& t, std::uint8_t type, xcb_window_t window)
{
    // Map, unmap, destroy and reparent notifies all hold the window at the same place.
    xcb_map_notify_event_t e{};
    e.response_type = type;
    e.event = e.window = window;
    t.take(generic(&e));
}

// A tracker whose target has a named pixmap and a first picture taken: the next picture's
// damage is known.
struct Tracked {
    // The second argument is the extension's first event number; damage notifies are recognised by
    // their distance from it, so it must match the one damageEvent() uses.
    DamageTracker t{true, kDamageBase};
    Tracked()
    {
        // The rectangle holds left, top, right and bottom on the screen with the border counted
        // in: 10, 20, 410, 320.
        t.track(kFrame, kDamage, kBorder, {10, 20, 10 + kWidth, 20 + kHeight});
        t.pixmapNamed(kWidth, kHeight);
        // Until a picture has been taken the damage counts as unknown, so without this call the
        // tests would start from "everything changed".
        t.pictureTaken(false, {}, 0, false);
    }
    // Asks for the damage since the last picture, in pixmap coordinates. Entries of the array past
    // the returned count mean nothing, so they are cut off here.
    std::vector<Band> bands()
    {
        DamageTracker::Bands out;
        const int n = t.bandsNow(kWidth, kHeight, out);
        return {out.begin(), out.begin() + n};
    }
};

// Compares in order, so the tests also fix the order of the bands: from the top down, whatever
// order the damage came in.
bool same(const std::vector<Band>& a, const std::vector<Band>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].x0 != b[i].x0 || a[i].x1 != b[i].x1 || a[i].y0 != b[i].y0 || a[i].y1 != b[i].y1)
            return false;
    return true;
}

// Writes each band as half-open ranges, x before y, for failure messages; {7, 17, 8, 12} becomes
// [7,17)x[8,12).
QString shown(const std::vector<Band>& bands)
{
    QStringList parts;
    for (const Band& b : bands)
        parts << QStringLiteral("[%1,%2)x[%3,%4)").arg(b.x0).arg(b.x1).arg(b.y0).arg(b.y1);
    return parts.join(' ');
}

}  // namespace

// QTest columns can hold these types only once they are declared to Qt's meta-type system, which
// has to happen outside the unnamed namespace.
Q_DECLARE_METATYPE(std::vector<Rect>)
Q_DECLARE_METATYPE(std::vector<Band>)

class TstDamageTracker : public QObject {
    Q_OBJECT
private slots:
    void damageBecomesBands_data();
    void damageBecomesBands();
    void tooMuchDamageMeansEverything();
    void changeAndTheBufferBefore();
    void resizesReplaceThePixmap_data();
    void resizesReplaceThePixmap();
    void mapsReplaceThePixmap_data();
    void mapsReplaceThePixmap();
    void clientForgottenWhenMovedOrGone();
    void anErrorMeansEverything();
};

// Each row gives damage reports and the bands they must become. A report is shifted by the border,
// clipped to the pixmap and joined with one close to it in rows, even if they are far apart in x.
// The joined band spans both.
void TstDamageTracker::damageBecomesBands_data()
{
    QTest::addColumn<std::vector<Rect>>("damage");
    QTest::addColumn<std::vector<Band>>("bands");
    // Damage comes inside the border; the pixmap begins at the border.
    QTest::newRow("one") << std::vector<Rect>{{5, 6, 10, 4}} << std::vector<Band>{{7, 17, 8, 12}};
    // The lower report comes first. Shifted, the rows are 2 to 32 and 42 to 52; the gap of 10 is
    // small enough to join, and the band also covers the columns between the two.
    QTest::newRow("close_rows_join") << std::vector<Rect>{{0, 40, 10, 10}, {100, 0, 20, 30}}
                                     << std::vector<Band>{{2, 122, 2, 52}};
    // The gap is exactly kJoinRows, which still joins. The written-out 29 is 2 + 10 + 16 + 1, so
    // this row and the next hold for a kJoinRows of 16 and must change with it.
    QTest::newRow("just_joined") << std::vector<Rect>{{0, 0, 10, 10}, {0, 10 + DamageTracker::kJoinRows, 10, 1}}
                                 << std::vector<Band>{{2, 12, 2, 29}};
    // One row more of a gap keeps them apart: the first band ends at 12 and the second begins at
    // 29.
    QTest::newRow("apart") << std::vector<Rect>{{0, 0, 10, 10}, {50, 11 + DamageTracker::kJoinRows, 10, 1}}
                           << std::vector<Band>{{2, 12, 2, 12}, {52, 62, 29, 30}};
    QTest::newRow("clipped_to_the_pixmap") << std::vector<Rect>{{390, 290, 50, 50}}
                                           << std::vector<Band>{{392, kWidth, 292, kHeight}};
    // Shifted by the border it begins at 402, beyond the pixmap's 400 columns, so no band is left.
    // The server still holds the damage, and a subtract is still due.
    QTest::newRow("outside") << std::vector<Rect>{{kWidth, 0, 10, 10}} << std::vector<Band>{};
    std::vector<Rect> many;
    std::vector<Band> joined;
    // Steps of 25 rows with 2 rows damaged leave gaps of 23, too wide to join, so the number of
    // bands alone forces the joining here.
    for (int i = 0; i < DamageTracker::kMostBands + 2; ++i)
        many.push_back({0, 25 * i, 4, 2});
    for (int i = 0; i < DamageTracker::kMostBands - 1; ++i)
        joined.push_back({2, 6, 2 + 25 * i, 4 + 25 * i});
    // The last band begins where rectangle kMostBands - 1 does and stretches to the end of the
    // final one, kMostBands + 1, so no damage is lost when the array is full.
    joined.push_back({2, 6, 2 + 25 * (DamageTracker::kMostBands - 1), 4 + 25 * (DamageTracker::kMostBands + 1)});
    QTest::newRow("most_bands_then_the_last_grows") << many << joined;
}

void TstDamageTracker::damageBecomesBands()
{
    QFETCH(std::vector<Rect>, damage);
    QFETCH(std::vector<Band>, bands);
    Tracked tracked;
    QVERIFY(!tracked.t.subtractNeeded());
    for (const Rect& r : damage)
        QVERIFY(damageEvent(tracked.t, r));
    // Another damage object's report is not the target's.
    QVERIFY(!damageEvent(tracked.t, {0, 0, kWidth, kHeight}, kDamage + 1));
    QVERIFY(tracked.t.damageKnown());
    QCOMPARE(tracked.t.subtractNeeded(), !damage.empty());
    const std::vector<Band> got = tracked.bands();
    QVERIFY2(same(got, bands), qPrintable(shown(got) + " instead of " + shown(bands)));
}

// The tracker holds up to kMostDamage reports. One more makes the damage unknown, even though it
// repeats the first one's area: reports are counted, not what they newly cover.
void TstDamageTracker::tooMuchDamageMeansEverything()
{
    Tracked tracked;
    for (std::size_t i = 0; i < DamageTracker::kMostDamage; ++i)
        damageEvent(tracked.t, {0, int(i), 1, 1});
    QVERIFY(tracked.t.damageKnown());
    damageEvent(tracked.t, {0, 0, 1, 1});
    QVERIFY(!tracked.t.damageKnown());
    // Losing count of the rectangles does not clear the damage on the server, so it must still be
    // subtracted.
    QVERIFY(tracked.t.subtractNeeded());
    // The picture that follows starts the account afresh.
    tracked.t.pictureTaken(false, {}, 0, false);
    QVERIFY(tracked.t.damageKnown());
    QVERIFY(tracked.bands().empty());
}

void TstDamageTracker::changeAndTheBufferBefore()
{
    Tracked tracked;
    DamageTracker& t = tracked.t;
    QVERIFY(t.change().all);  // nothing known of the first picture
    QVERIFY(!t.lastKnown());
    damageEvent(t, {10, 10, 20, 5});
    damageEvent(t, {100, 200, 5, 50});
    DamageTracker::Bands now;
    const int count = t.bandsNow(kWidth, kHeight, now);
    QCOMPARE(count, 2);
    // The bands handed over become this picture's change and are kept for the next question about
    // the older buffer.
    t.pictureTaken(true, now, count, false);
    const capture::RenderChange c = t.change();
    QVERIFY(!c.all);
    // The change is one box around both bands, 12 to 32 by 12 to 17 and 102 to 107 by 202 to 252,
    // which gives 12 to 107 by 12 to 252.
    QCOMPARE(c.x, 12);
    QCOMPARE(c.y, 12);
    QCOMPARE(c.x + c.width, 107);
    QCOMPARE(c.y + c.height, 252);
    QVERIFY(t.lastKnown());
    // The buffer two pictures old lacks the last picture's damage as well as the new one.
    damageEvent(t, {300, 100, 10, 10});
    DamageTracker::Bands before;
    const int n = t.bandsSinceBefore(kWidth, kHeight, before);
    const std::vector<Band> got(before.begin(), before.begin() + n);
    const std::vector<Band> want{{12, 32, 12, 17}, {302, 312, 102, 112}, {102, 107, 202, 252}};
    QVERIFY2(same(got, want), qPrintable(shown(got)));
    // A picture with nothing damaged changed nothing, and says so.
    t.pictureTaken(true, {}, 0, false);
    QVERIFY(!t.change().all);
    QCOMPARE(t.change().width * t.change().height, 0);
    // A failed one leaves nothing known.
    t.pictureFailed();
    QVERIFY(!t.damageKnown());
    QVERIFY(!t.lastKnown());
}

void TstDamageTracker::resizesReplaceThePixmap_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("border");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<bool>("stale");
    // The size inside the border, 396 by 296, which together with kBorder gives exactly the
    // pixmap's 400 by 300.
    const int w = kWidth - 2 * kBorder, h = kHeight - 2 * kBorder;
    QTest::newRow("moved_only") << w << h << kBorder << false << false;
    QTest::newRow("width_only") << w + 1 << h << kBorder << false << true;
    QTest::newRow("height_only") << w << h - 1 << kBorder << false << true;
    QTest::newRow("border_only") << w << h << kBorder + 1 << false << true;
    // The window grows by 2 while the border shrinks by 1 on each side: 398 + 2 * 1 is still 400.
    // The outer size decides, so the pixmap stays.
    QTest::newRow("border_for_size") << w + 2 << h + 2 << kBorder - 1 << false << false;
    // A manager's synthetic report does not move the window, but its size is still the window's.
    QTest::newRow("sent_moved") << w << h << kBorder << true << false;
    QTest::newRow("sent_resized") << w << h + 8 << kBorder << true << true;
}

void TstDamageTracker::resizesReplaceThePixmap()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, border);
    QFETCH(bool, sent);
    QFETCH(bool, stale);
    Tracked tracked;
    DamageTracker& t = tracked.t;
    // Counted by mistake, a size of 1 by 1 would make the pixmap stale at once.
    configureEvent(t, kOther, 0, 0, 1, 1, 0);  // another window's
    QVERIFY(!t.pixmapStale());
    configureEvent(t, kFrame, 70, 80, width, height, border, sent);
    QCOMPARE(t.pixmapStale(), stale);
    QCOMPARE(t.damageKnown(), !stale);
    const capture::WindowRect r = t.targetRect();
    if (sent) {
        QCOMPARE(r.left, 10);
        QCOMPARE(r.top, 20);
    } else {
        QCOMPARE(r.left, 70);
        QCOMPARE(r.top, 80);
        QCOMPARE(r.right, 70 + width + 2 * border);
        QCOMPARE(r.bottom, 80 + height + 2 * border);
        // Later damage is shifted by the new border.
        damageEvent(t, {0, 0, 1, 1});
        DamageTracker::Bands b;
        // Bands are asked for only while the pixmap still fits, since a stale one has no known
        // damage. In border_for_size the damage at 0 must now land at 1, not 2.
        if (!stale && t.bandsNow(kWidth, kHeight, b) == 1)
            QCOMPARE(b[0].x0, border);
    }
    if (stale) {
        // The order a caller goes through: drop the old pixmap, name the new one with its outer
        // size, take a picture. Only after that picture is damage known again.
        t.pixmapDropped();
        QVERIFY(!t.pixmapStale());
        // No pixmap: nothing to replace, whatever is reported.
        configureEvent(t, kFrame, 70, 80, width + 5, height, border);
        QVERIFY(!t.pixmapStale());
        t.pixmapNamed(width + 5 + 2 * border, height + 2 * border);
        t.pictureTaken(false, {}, 0, false);
        QVERIFY(t.damageKnown());
    }
}

void TstDamageTracker::mapsReplaceThePixmap_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("ofTarget");
    QTest::newRow("map") << int(XCB_MAP_NOTIFY) << true;
    QTest::newRow("unmap") << int(XCB_UNMAP_NOTIFY) << true;
    QTest::newRow("destroy") << int(XCB_DESTROY_NOTIFY) << true;
    QTest::newRow("map_other") << int(XCB_MAP_NOTIFY) << false;
    QTest::newRow("unmap_other") << int(XCB_UNMAP_NOTIFY) << false;
}

void TstDamageTracker::mapsReplaceThePixmap()
{
    QFETCH(int, type);
    QFETCH(bool, ofTarget);
    Tracked tracked;
    windowEvent(tracked.t, std::uint8_t(type), ofTarget ? kFrame : kOther);
    // A map, unmap or destroy of the target makes the named pixmap stale and with it the damage
    // unknown; the same event for another window leaves both as they were.
    QCOMPARE(tracked.t.pixmapStale(), ofTarget);
    QCOMPARE(tracked.t.damageKnown(), !ofTarget);
}

void TstDamageTracker::clientForgottenWhenMovedOrGone()
{
    Tracked tracked;
    DamageTracker& t = tracked.t;
    // The second argument tells that the client's own events were selected, which decides whether
    // forgetClient() hands the window back.
    t.knowClient(kClient, true);
    QVERIFY(t.frameKnown(kClient));
    QVERIFY(!t.frameKnown(kOther));
    windowEvent(t, XCB_REPARENT_NOTIFY, kOther);
    QVERIFY(t.frameKnown(kClient));
    windowEvent(t, XCB_REPARENT_NOTIFY, kClient);
    QVERIFY(!t.frameKnown(kClient));
    // Still watched: its events are deselected when it is forgotten.
    QCOMPARE(t.forgetClient(), kClient);
    // The window is handed back once, so its events are not deselected twice.
    QCOMPARE(t.forgetClient(), xcb_window_t(0));

    t.knowClient(kClient, true);
    // A destroyed window takes its event selection with it, so unlike after the reparent there is
    // no window to return.
    windowEvent(t, XCB_DESTROY_NOTIFY, kClient);
    QVERIFY(!t.frameKnown(kClient));
    QCOMPARE(t.forgetClient(), xcb_window_t(0));  // nothing left to deselect
    QVERIFY(!t.pixmapStale());                    // the frame's pixmap is its own

    // The frame itself moved into another parent.
    t.knowClient(kFrame, false);
    // Here the target was noted as its own client, so its reparent must drop that knowledge too.
    windowEvent(t, XCB_REPARENT_NOTIFY, kFrame);
    QVERIFY(!t.frameKnown(kFrame));
    // Without a target nothing is known.
    t.knowClient(kFrame, false);
    t.release();
    QVERIFY(!t.frameKnown(kFrame));
    QVERIFY(!t.damageKnown());
    // The report carries the old damage id, but after release() there is no target it could belong
    // to.
    QVERIFY(!damageEvent(t, {0, 0, 1, 1}));
}

void TstDamageTracker::anErrorMeansEverything()
{
    Tracked tracked;
    // X errors come through the same queue as events and are told apart by a response_type of 0.
    // Which request failed is not worked out: the damage becomes unknown and a subtract due, but
    // the pixmap is kept.
    xcb_generic_error_t error{};
    error.response_type = 0;
    error.error_code = XCB_DRAWABLE;
    QVERIFY(!tracked.t.take(reinterpret_cast<const xcb_generic_event_t*>(&error)));
    QVERIFY(!tracked.t.damageKnown());
    QVERIFY(tracked.t.subtractNeeded());
    QVERIFY(!tracked.t.pixmapStale());
    // A target without a damage object never knows its damage.
    DamageTracker plain(false, 0);
    // A damage id of 0 means there is no damage object, so there is nothing to subtract either,
    // and each picture has to be treated as wholly changed.
    plain.track(kFrame, 0, 0, {});
    plain.pictureTaken(false, {}, 0, false);
    QVERIFY(!plain.damageKnown());
    QVERIFY(!plain.subtractNeeded());
}

QTEST_APPLESS_MAIN(TstDamageTracker)
#include "tst_damage_tracker.moc"

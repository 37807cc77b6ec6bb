// Region selection on the capture preview: the mapping and corner rules on their own, then the
// preview's mouse handlers of the main window.
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <limits>

#include "ListInput.h"
#include "MainWindowFixture.h"
#include "RecordingDialogs.h"
#include "capture/NullWindowSystem.h"
#include "imaging/RegionSelection.h"
#include "main_form/TMain.h"
#include "ui_MainForm.h"
#include "widgets/ImageArea.h"
#include "base/PrecTimer.h"

using imaging::CornerChoice;
// Qt Test keeps data table cells as QVariants, so the enum must be known to the meta-type system
// before addColumn and QFETCH can use it. The macro has to stand at global scope, outside any
// namespace.
Q_DECLARE_METATYPE(imaging::CornerChoice)

namespace {

// Compared for exact equality in lit(), so it must equal the highlight colour the form gives a
// field's background.
const QColor kLime(0, 255, 0);

// Main window brought to a chosen state, with short names for driving the preview and reading back
// what the handlers did. Each test function builds its own, so no row sees fields, colours or
// recorded errors from another.
struct Window : MainWindowFixture {
    Window()
    {
        // No tick may turn the lime fields white while a test looks at them.
        main->timerLedOff().setEnabled(false);
    }
    // What a successful capture of w x h leaves behind.
    void capture(int w, int h)
    {
        // The handlers go by this flag and not by the size fields: mouseIgnored sets it back to 0
        // with a valid size in place and expects no reaction.
        main->state().Captured = 1;
        // The capture size is handed over as field text. Changing only this text to "0" is enough
        // to silence the mouse, whatever picture is shown.
        ui().Source_w->setText(QString::number(w));
        ui().Source_h->setText(QString::number(h));
        // A QImage with a zero or negative side is null, so each side is at least 1 pixel even
        // when the size fields say otherwise.
        QImage picture(qMax(w, 1), qMax(h, 1), QImage::Format_BGR888);
        picture.fill(QColor(90, 120, 150));
        ui().Source_Image->setPicture(picture);
    }
    void choose(CornerChoice c)
    {
        // Indexed by the enumerator's value, so the buttons must stand in the order of
        // CornerChoice. A new or moved enumerator needs the same change here.
        QRadioButton* const buttons[] = {ui().RBStart, ui().RBEnd, ui().RBStart2, ui().RBEnd2};
        buttons[int(c)]->setChecked(true);
    }
    // Emits the widget's signal directly, without a window on screen or a real pointer. The point
    // is in preview pixels, and left tells whether the button is held, which makes the move a
    // drag.
    void move(QPoint p, bool left = false) { emit ui().Source_Image->mouseMoved(p.x(), p.y(), left); }
    // The position passed is a dummy 0, 0. A press takes its point from the Mouse_X and Mouse_Y
    // fields, so a test must fill those first, by a move or by hand.
    void press(Qt::MouseButton b = Qt::LeftButton) { emit ui().Source_Image->mousePressed(b, 0, 0); }
    QStringList region()
    {
        return {ui().Stretch_xs->text(), ui().Stretch_ys->text(), ui().Stretch_xe->text(), ui().Stretch_ye->text()};
    }
    QStringList mouse() { return {ui().Mouse_X->text(), ui().Mouse_Y->text()}; }
    // "start", "end", "both" or "none", from the fields' background colours.
    QString lit()
    {
        // The handlers mark a field through the Base role of its palette, so the state can be read
        // without painting anything.
        auto isLime = [](QLineEdit* f) { return f->palette().color(QPalette::Base) == kLime; };
        const bool start = isLime(ui().Stretch_xs) && isLime(ui().Stretch_ys);
        const bool end = isLime(ui().Stretch_xe) && isLime(ui().Stretch_ye);
        // Both fields of a corner must change together. If only one of a pair is lit the result is
        // "mixed", which no test expects, so the comparison fails instead of passing as "none".
        if (isLime(ui().Stretch_xs) != isLime(ui().Stretch_ys) || isLime(ui().Stretch_xe) != isLime(ui().Stretch_ye))
            return QStringLiteral("mixed");
        return start && end ? QStringLiteral("both") : start ? QStringLiteral("start") : end ? QStringLiteral("end")
                                                                                               : QStringLiteral("none");
    }
    // Everything a mouse event may touch.
    QStringList snapshot()
    {
        // Joined in a fixed order into one list, so a single QCOMPARE covers it all and reports
        // the index of the first difference.
        return region() + mouse()
               << ui().LCD_w->text() << ui().LCD_h->text() << main->panelText(3) << main->panelText(4) << lit();
    }
};

// Why the preview's mouse must do nothing.
enum class NoMouse { NoCapture, FailedSearch, OneToOne, WidthZero, HeightNegative };

}  // namespace

// Placed after the unnamed namespace is closed, because the macro must be used at global scope;
// the enum's name is still visible here.
Q_DECLARE_METATYPE(NoMouse)

class TstRegionSelection : public QObject {
    Q_OBJECT
private slots:
    // Free of widgets.
    void scale_data();
    // Qt Test runs a private slot as a test and calls the slot of the same name plus _data first
    // to fill its table. Rename both together, or the test loses its rows.
    void scale();
    void mapping_data();
    void mapping();
    void roundHalfEven_data();
    void roundHalfEven();
    void zoomFactor_data();
    void zoomFactor();
    void corner_data();
    void corner();

    // The preview's handlers.
    void movesShowPosition_data();
    // From here on each row builds a whole main window, so the plain arithmetic cases belong in
    // the widget-free tests above.
    void movesShowPosition();
    void clickAndDrag_data();
    void clickAndDrag();
    void mouseIgnored_data();
    void mouseIgnored();
    void rightButtonActsLikeLeft();
    void pressOutsideOfflineModeDoesNothingButDragWorks();
    void realMouseEvents();
    void typedZoom_data();
    void typedZoom();
    void displayChoice();
    void invalidLcdSize();
};

void TstRegionSelection::scale_data()
{
    // Column types must match the QFETCH types exactly, as Qt Test does not convert them. That is
    // why the scales are written 320.0 and not 320.
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("sx");
    QTest::addColumn<double>("sy");
    // The longer side is fitted to the 320 pixel box and the other follows in proportion: 320 *
    // 1080 / 1920 = 180.
    QTest::newRow("1920x1080") << 1920 << 1080 << true << 320.0 << 180.0;
    QTest::newRow("1080x1920") << 1080 << 1920 << true << 180.0 << 320.0;
    QTest::newRow("square") << 500 << 500 << true << 320.0 << 320.0;
    // A small capture is scaled up to the box as well: 200 becomes 320, and 100 becomes 160.
    QTest::newRow("smaller than the box") << 200 << 100 << true << 320.0 << 160.0;
    QTest::newRow("zero width") << 0 << 100 << false << 0.0 << 0.0;
    QTest::newRow("zero height") << 100 << 0 << false << 0.0 << 0.0;
    QTest::newRow("negative") << -5 << 100 << false << 0.0 << 0.0;
}

void TstRegionSelection::scale()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(bool, valid);
    // The result is an optional: a size with a zero or negative side has no scale, so callers must
    // test it before use and never divide by it.
    const auto s = imaging::previewScale(w, h);
    QCOMPARE(s.has_value(), valid);
    if (valid) {
        QFETCH(double, sx);
        QFETCH(double, sy);
        QCOMPARE(s->x, sx);
        QCOMPARE(s->y, sy);
    }
}

void TstRegionSelection::mapping_data()
{
    QTest::addColumn<QSize>("capture");
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QPoint>("expected");
    // A capture position is pointer * capture size / scale. Here one preview pixel covers 1920 /
    // 320 = 6 capture pixels, so 160 gives 960 and 90 gives 540.
    QTest::newRow("1920x1080 centre") << QSize(1920, 1080) << QPoint(160, 90) << QPoint(960, 540);
    // 800 / 320 = 2.5 capture pixels per preview pixel, so odd positions end in a half: 2.5 goes
    // to 2, 7.5 to 8 and 12.5 to 12.
    QTest::newRow("800x400 X=1 halves to even") << QSize(800, 400) << QPoint(1, 0) << QPoint(2, 0);
    QTest::newRow("800x400 X=3 halves to even") << QSize(800, 400) << QPoint(3, 0) << QPoint(8, 0);
    QTest::newRow("800x400 X=5 halves to even") << QSize(800, 400) << QPoint(5, 0) << QPoint(12, 0);
    // The picture is only 180 wide in the box, yet the pointer may stand beside it: 200 * 1080 /
    // 180 = 1200, which lies past the capture width of 1080 and is kept.
    QTest::newRow("1080x1920 right of the picture") << QSize(1080, 1920) << QPoint(200, 160) << QPoint(1200, 960);
    QTest::newRow("200x100 as if spanning the box") << QSize(200, 100) << QPoint(200, 50) << QPoint(125, 31);
    // The pointer is bounded by the capture size before it is scaled. 300 becomes 200 and gives
    // 200 * 200 / 320 = 125; 150 becomes 100 and gives 62.5, rounded to the even 62. Bounding
    // after scaling would give 188 and 94.
    QTest::newRow("200x100 bounded by the capture size") << QSize(200, 100) << QPoint(300, 150) << QPoint(125, 62);
    // The bound is the capture width of 1920 and not the box of 320, so 400 passes unchanged and
    // gives 400 * 6 = 2400.
    QTest::newRow("past the box's right edge") << QSize(1920, 1080) << QPoint(400, 90) << QPoint(2400, 540);
    // Negative pointer positions count as 0; scaled as they are, they would give -180 and -6.
    QTest::newRow("left of and above the box") << QSize(1920, 1080) << QPoint(-30, -1) << QPoint(0, 0);
}

void TstRegionSelection::mapping()
{
    QFETCH(QSize, capture);
    QFETCH(QPoint, pointer);
    QFETCH(QPoint, expected);
    const auto s = imaging::previewScale(capture.width(), capture.height());
    // Ends the row here if there is no scale, since the next line dereferences it.
    QVERIFY(s);
    const auto p = imaging::previewToCapture(pointer.x(), pointer.y(), capture.width(), capture.height(), *s);
    QCOMPARE(QPoint(p.x, p.y), expected);
}

void TstRegionSelection::roundHalfEven_data()
{
    QTest::addColumn<double>("v");
    QTest::addColumn<int>("r");
    // Exact halves go to the even neighbour, so 0.5 gives 0 while 1.5 gives 2. Values just beside
    // a half, such as 2.4999 and 2.5001, go to the nearest integer as usual.
    QTest::newRow("0.5") << 0.5 << 0;
    QTest::newRow("1.5") << 1.5 << 2;
    QTest::newRow("2.5") << 2.5 << 2;
    QTest::newRow("2.4999") << 2.4999 << 2;
    QTest::newRow("2.5001") << 2.5001 << 3;
    QTest::newRow("-1.5") << -1.5 << -2;
    // Values that do not fit an int stop at its limits, and not-a-number gives 0. Converting such
    // doubles directly to int would be undefined behaviour.
    QTest::newRow("above 32 bits") << 1e12 << std::numeric_limits<int>::max();
    QTest::newRow("below 32 bits") << -1e12 << std::numeric_limits<int>::min();
    QTest::newRow("not a number") << std::nan("") << 0;
}

void TstRegionSelection::roundHalfEven()
{
    QFETCH(double, v);
    QFETCH(int, r);
    QCOMPARE(imaging::roundHalfEven(v), r);
}

void TstRegionSelection::zoomFactor_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("factor");
    // The factor is looked up by item index and is not computed from it: index 3 means 6, not 4.
    const int factors[] = {1, 2, 4, 6, 8, 10};
    for (int i = 0; i < 6; ++i)
        QTest::addRow("index %d", i) << i << factors[i];
    // A combo box reports index -1 when nothing is selected. Any index outside the six listed
    // items falls back to factor 1.
    QTest::newRow("no item selected") << -1 << 1;
    QTest::newRow("typed item") << 6 << 1;
}

void TstRegionSelection::zoomFactor()
{
    QFETCH(int, index);
    QFETCH(int, factor);
    QCOMPARE(imaging::zoomFactor(index), factor);
}

// Start and End set only their own corner. The two window choices also derive the opposite corner
// from LCD size * zoom, and therefore light both pairs.
void TstRegionSelection::corner_data()
{
    QTest::addColumn<CornerChoice>("choice");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<QSize>("capture");
    QTest::addColumn<QSize>("lcd");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QStringList>("fields");  // xs, ys, xe, ye; "-" = left as it is
    QTest::addColumn<bool>("startLit");
    QTest::addColumn<bool>("endLit");
    const QSize hd(1920, 1080), lcd(240, 320);
    const int big = 2000000000;
    QTest::newRow("start") << CornerChoice::Start << QPoint(100, 50) << hd << lcd << 1
                           << QStringList{"100", "50", "-", "-"} << true << false;
    // The chosen point is stored as given, even past the 1920 wide capture. LCD size and zoom play
    // no part for a single corner.
    QTest::newRow("end beyond the capture, unclamped") << CornerChoice::End << QPoint(2400, 50) << hd << lcd << 1
                                                       << QStringList{"-", "-", "2400", "50"} << false << true;
    // The end is the start plus the zoomed LCD: 100 + 240 * 2 = 580 and 50 + 320 * 2 = 690.
    QTest::newRow("start window x2") << CornerChoice::StartWindow << QPoint(100, 50) << hd << lcd << 2
                                     << QStringList{"100", "50", "580", "690"} << true << true;
    // 1800 + 240 = 2040 and 900 + 320 = 1220 both pass the capture, so the derived end is cut to
    // 1920 and 1080.
    QTest::newRow("start window cut at the capture")
        << CornerChoice::StartWindow << QPoint(1800, 900) << hd << lcd << 1 << QStringList{"1800", "900", "1920", "1080"}
        << true << true;
    // 100 - 240 and 100 - 320 are negative, so the derived start stops at 0.
    QTest::newRow("end window x1 near the origin") << CornerChoice::EndWindow << QPoint(100, 100) << hd << lcd << 1
                                                   << QStringList{"0", "0", "100", "100"} << true << true;
    // Counted back from the end: 1000 - 240 * 2 = 520 and 800 - 320 * 2 = 160.
    QTest::newRow("end window x2") << CornerChoice::EndWindow << QPoint(1000, 800) << hd << lcd << 2
                                   << QStringList{"520", "160", "1000", "800"} << true << true;
    // 2000000000 * 10 does not fit 32 bits. The sum must keep its true size until it is cut to the
    // capture; a wrapped value could turn up as a small or negative end.
    QTest::newRow("start window, huge LCD size") << CornerChoice::StartWindow << QPoint(10, 10) << hd << QSize(big, big)
                                                 << 10 << QStringList{"10", "10", "1920", "1080"} << true << true;
    // Subtracting a negative size moves the start up: 10 + 20000000000 stops at the largest 32-bit
    // value. A derived start is held at 0 from below but is not cut to the capture size.
    QTest::newRow("end window, huge negative LCD size")
        << CornerChoice::EndWindow << QPoint(10, 10) << hd << QSize(-big, -big) << 10
        << QStringList{"2147483647", "2147483647", "10", "10"} << true << true;
}

void TstRegionSelection::corner()
{
    QFETCH(CornerChoice, choice);
    QFETCH(QPoint, point);
    QFETCH(QSize, capture);
    QFETCH(QSize, lcd);
    QFETCH(int, zoom);
    QFETCH(QStringList, fields);
    QFETCH(bool, startLit);
    QFETCH(bool, endLit);
    const auto r = imaging::applyCorner(
        {choice, point.x(), point.y(), capture.width(), capture.height(), lcd.width(), lcd.height(), zoom});
    // An unset optional means the field is to be left alone, and becomes the "-" of the table.
    auto text = [](const std::optional<std::int32_t>& v) { return v ? QString::number(*v) : QStringLiteral("-"); };
    QCOMPARE((QStringList{text(r.xs), text(r.ys), text(r.xe), text(r.ye)}), fields);
    QCOMPARE(r.startLit, startLit);
    QCOMPARE(r.endLit, endLit);
}

void TstRegionSelection::movesShowPosition_data()
{
    QTest::addColumn<QSize>("capture");
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<double>("scaleX");
    QTest::addColumn<double>("scaleY");
    QTest::newRow("1920x1080") << QSize(1920, 1080) << QPoint(160, 90) << QStringList{"960", "540"} << 320.0 << 180.0;
    // With a 320 x 160 preview both axes scale by 2.5: 3 gives 7.5 and shows 8, 5 gives 12.5 and
    // shows 12.
    QTest::newRow("800x400 halves to even") << QSize(800, 400) << QPoint(3, 5) << QStringList{"8", "12"} << 320.0
                                            << 160.0;
    QTest::newRow("1080x1920 right of the picture") << QSize(1080, 1920) << QPoint(200, 0) << QStringList{"1200", "0"}
                                                    << 180.0 << 320.0;
    QTest::newRow("200x100") << QSize(200, 100) << QPoint(200, 0) << QStringList{"125", "0"} << 320.0 << 160.0;
}

void TstRegionSelection::movesShowPosition()
{
    QFETCH(QSize, capture);
    QFETCH(QPoint, pointer);
    QFETCH(QStringList, shown);
    QFETCH(double, scaleX);
    QFETCH(double, scaleY);
    Window w;
    w.capture(capture.width(), capture.height());
    const QStringList region = w.region();
    // A marker text: any refresh of the guidance would overwrite it, so finding it unchanged shows
    // that no refresh took place.
    w.main->setPanelText(3, QStringLiteral("guidance before"));
    w.move(pointer);
    QCOMPARE(w.mouse(), shown);
    // The move also stores the preview scale it worked out in the window's state.
    QCOMPARE(w.main->state().ScaleX, scaleX);
    QCOMPARE(w.main->state().ScaleY, scaleY);
    // A move without the button only shows the position.
    QCOMPARE(w.region(), region);
    QCOMPARE(w.lit(), QStringLiteral("none"));
    QCOMPARE(w.main->panelText(3), QStringLiteral("guidance before"));
}

void TstRegionSelection::clickAndDrag_data()
{
    QTest::addColumn<QSize>("capture");
    QTest::addColumn<CornerChoice>("choice");
    QTest::addColumn<int>("zoomIndex");
    QTest::addColumn<QPoint>("pointer");  // preview position of the move
    QTest::addColumn<QPoint>("at");       // or, if set, the capture position the last move left
    QTest::addColumn<bool>("drag");
    QTest::addColumn<QStringList>("region");
    QTest::addColumn<QString>("lit");
    const QSize hd(1920, 1080), tall(1080, 1920);
    const QPoint none(-1, -1);

    QTest::newRow("click start") << hd << CornerChoice::Start << 0 << QPoint(160, 90) << none << false
                                 << QStringList{"960", "540", "100", "100"} << "start";
    // A click stores the position as shown, 200 * 1080 / 180 = 1200, though the capture is 1080
    // wide. The next row drags to the same point and gets 1080, as only a drag is limited to the
    // capture.
    QTest::newRow("click end right of a tall picture, unclamped")
        << tall << CornerChoice::End << 0 << QPoint(200, 100) << none << false
        << QStringList{"0", "0", "1200", "600"} << "end";
    QTest::newRow("drag end right of a tall picture, clamped")
        << tall << CornerChoice::End << 0 << QPoint(200, 100) << none << true << QStringList{"0", "0", "1080", "600"}
        << "end";
    QTest::newRow("drag end past the box, clamped") << hd << CornerChoice::End << 0 << QPoint(400, 90) << none << true
                                                    << QStringList{"0", "0", "1920", "540"} << "end";
    QTest::newRow("drag start") << hd << CornerChoice::Start << 0 << QPoint(20, 10) << none << true
                                << QStringList{"120", "60", "100", "100"} << "start";
    // Rows with a capture position fill the mouse fields by hand and must be clicks: their preview
    // pointer is only the (-1, -1) placeholder, which a drag would use.
    QTest::newRow("click start window x2") << hd << CornerChoice::StartWindow << 1 << none << QPoint(100, 50) << false
                                           << QStringList{"100", "50", "580", "690"} << "both";
    QTest::newRow("click end window x1 near the origin")
        << hd << CornerChoice::EndWindow << 0 << none << QPoint(100, 100) << false
        << QStringList{"0", "0", "100", "100"} << "both";
    // Item 5 is factor 10: 100 + 2400 and 50 + 3200 both exceed the capture and are cut.
    QTest::newRow("click start window x10 cut at the capture")
        << hd << CornerChoice::StartWindow << 5 << none << QPoint(100, 50) << false
        << QStringList{"100", "50", "1920", "1080"} << "both";
    QTest::newRow("click start window, no zoom item selected")
        << hd << CornerChoice::StartWindow << -1 << none << QPoint(100, 50) << false
        << QStringList{"100", "50", "340", "370"} << "both";
    // The drag first limits 2400, 1800 to 1920, 1080. The window's end is then cut to the same
    // point, which leaves an empty region.
    QTest::newRow("drag start window beyond the capture, clamped")
        << hd << CornerChoice::StartWindow << 0 << QPoint(400, 300) << none << true
        << QStringList{"1920", "1080", "1920", "1080"} << "both";
    // The click keeps the start at 2400, 1800 while the derived end is still cut to the capture,
    // so the start may lie beyond the end.
    QTest::newRow("click start window beyond the capture, unclamped")
        << hd << CornerChoice::StartWindow << 0 << QPoint(400, 300) << none << false
        << QStringList{"2400", "1800", "1920", "1080"} << "both";
}

void TstRegionSelection::clickAndDrag()
{
    QFETCH(QSize, capture);
    QFETCH(CornerChoice, choice);
    QFETCH(int, zoomIndex);
    QFETCH(QPoint, pointer);
    QFETCH(QPoint, at);
    QFETCH(bool, drag);
    QFETCH(QStringList, region);
    QFETCH(QString, lit);

    Window w;
    w.capture(capture.width(), capture.height());
    w.choose(choice);
    w.ui().CBZoom->setCurrentIndex(zoomIndex);
    w.main->setPanelText(3, QStringLiteral("guidance before"));
    // A negative x marks the position as not given; the mouse fields are then filled by a real
    // move.
    if (at.x() >= 0) {
        w.ui().Mouse_X->setText(QString::number(at.x()));
        w.ui().Mouse_Y->setText(QString::number(at.y()));
    } else {
        w.move(pointer);
        QCOMPARE(w.region(), (QStringList{"0", "0", "100", "100"}));  // a plain move sets nothing
    }
    if (drag)
        w.move(pointer, true);
    else
        w.press();

    QCOMPARE(w.dialogs.errors, QStringList{});
    QCOMPARE(w.region(), region);
    QCOMPARE(w.lit(), lit);
    // The LCD image is scaled again at once.
    QCOMPARE(w.main->state().Stretched, 1);
    // 240 x 320 is the LCD size the form starts with, the same one the window rows above count
    // with.
    QCOMPARE(w.ui().LCD_Image->picture().size(), QSize(240, 320));
    // The LED tick turns the lime fields white again.
    w.main->TimerLedOffTimer();
    QCOMPARE(w.lit(), QStringLiteral("none"));
    // The guidance is refreshed (no port open, so it asks for that).
    QVERIFY(w.main->panelText(3) != QLatin1String("guidance before"));
}

void TstRegionSelection::mouseIgnored_data()
{
    QTest::addColumn<NoMouse>("how");
    QTest::newRow("before any capture") << NoMouse::NoCapture;
    QTest::newRow("after a failed search") << NoMouse::FailedSearch;
    QTest::newRow("size 1:1") << NoMouse::OneToOne;
    QTest::newRow("capture width 0") << NoMouse::WidthZero;
    QTest::newRow("capture height negative") << NoMouse::HeightNegative;
}

void TstRegionSelection::mouseIgnored()
{
    QFETCH(NoMouse, how);
    Window w;
    switch (how) {
    case NoMouse::NoCapture:
        // Only the fields are set and capture() is not called, so the state is that of a freshly
        // opened window.
        w.ui().Source_w->setText("1920");  // even a size does not make a capture
        w.ui().Source_h->setText("1080");
        break;
    case NoMouse::FailedSearch:
        w.capture(1920, 1080);
        w.main->state().Captured = 0;
        break;
    case NoMouse::OneToOne:
        w.capture(1920, 1080);
        w.move(QPoint(160, 90));
        QCOMPARE(w.mouse(), (QStringList{"960", "540"}));
        // Switching to 1:1 clears the shown position itself. This must happen before the snapshot
        // below, or the reset would be taken for an effect of the mouse.
        w.ui().RB1to1->setChecked(true);
        QCOMPARE(w.mouse(), (QStringList{"0", "0"}));
        break;
    case NoMouse::WidthZero:
        w.capture(1920, 1080);
        w.ui().Source_w->setText("0");
        break;
    case NoMouse::HeightNegative:
        w.capture(1920, 1080);
        w.ui().Source_h->setText("-5");
        break;
    }
    w.main->setPanelText(3, QStringLiteral("guidance before"));
    // Taken after the case has been set up, so that only the four events below can make a
    // difference.
    const QStringList before = w.snapshot();
    const double scaleX = w.main->state().ScaleX;

    w.move(QPoint(160, 90));
    w.press();
    // Plain move, both buttons and a drag are all tried, since each could change the fields by its
    // own path.
    w.press(Qt::RightButton);
    w.move(QPoint(100, 50), true);

    QCOMPARE(w.dialogs.errors, QStringList{});
    QCOMPARE(w.snapshot(), before);
    QCOMPARE(w.main->state().ScaleX, scaleX);
    // Still 0 shows that no event led to a new scaling of the LCD image.
    QCOMPARE(w.main->state().Stretched, 0);
}

void TstRegionSelection::rightButtonActsLikeLeft()
{
    Window w;
    w.capture(1920, 1080);
    w.choose(CornerChoice::End);
    // Fills the mouse fields with 960, 540, from which the press then takes its point.
    w.move(QPoint(160, 90));
    w.press(Qt::RightButton);
    QCOMPARE(w.region(), (QStringList{"0", "0", "960", "540"}));
    QCOMPARE(w.lit(), QStringLiteral("end"));
}

void TstRegionSelection::pressOutsideOfflineModeDoesNothingButDragWorks()
{
    Window w;
    w.capture(1920, 1080);
    w.ui().RBConnect->setChecked(true);
    // The two radio buttons must exclude each other, otherwise the window would still be in
    // offline mode and the press would act.
    QVERIFY(!w.ui().RBOffline->isChecked());
    w.main->setPanelText(3, QStringLiteral("guidance before"));
    w.move(QPoint(160, 90));
    // Taken after the move, which rightly changes the mouse fields, so the comparison covers the
    // press alone.
    const QStringList before = w.snapshot();
    w.press();
    QCOMPARE(w.snapshot(), before);

    // No corner was chosen, so the form's initial choice, the start corner, is the one that
    // follows the drag: 20 * 6 = 120 and 10 * 6 = 60.
    w.move(QPoint(20, 10), true);
    QCOMPARE(w.region(), (QStringList{"120", "60", "100", "100"}));
    QCOMPARE(w.lit(), QStringLiteral("start"));
    QCOMPARE(w.main->state().Stretched, 1);
    QVERIFY(w.main->panelText(3) != QLatin1String("guidance before"));
}

void TstRegionSelection::realMouseEvents()
{
    Window w;
    w.capture(1920, 1080);
    w.main->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.main.get()));
    widgets::ImageArea* preview = w.ui().Source_Image;

    QTest::mouseMove(preview, QPoint(160, 90));
    // Waits for the position to be shown before pressing, because the press uses the fields and
    // not its own coordinates.
    QTRY_COMPARE(w.mouse(), (QStringList{"960", "540"}));
    QTest::mousePress(preview, Qt::LeftButton, {}, QPoint(160, 90));
    QCOMPARE(w.region(), (QStringList{"960", "540", "100", "100"}));

    // Moving with the button held drags the start corner along. A move goes through the
    // platform's cursor and may come at a later turn of the event loop (so under Wine).
    QTest::mouseMove(preview, QPoint(20, 10));
    QTRY_COMPARE(w.mouse(), (QStringList{"120", "60"}));
    QCOMPARE(w.region(), (QStringList{"120", "60", "100", "100"}));
    QTest::mouseRelease(preview, Qt::LeftButton, {}, QPoint(20, 10));
    QTest::mouseMove(preview, QPoint(40, 20));
    // After the release the position still follows the pointer, 40 * 6 = 240, while the region
    // keeps the last dragged corner.
    QTRY_COMPARE(w.mouse(), (QStringList{"240", "120"}));
    QCOMPARE(w.region(), (QStringList{"120", "60", "100", "100"}));
}

void TstRegionSelection::typedZoom_data()
{
    QTest::addColumn<bool>("returnKey");  // Return pressed after typing
    QTest::addColumn<int>("picked");      // item picked from the drop-down afterwards, -1: none
    QTest::addColumn<QStringList>("region");
    // LCD 240 x 320 from (120, 60) on a 1920 x 1080 capture.
    QTest::newRow("typed x2 over x8 gives factor 1") << false << -1 << QStringList{"120", "60", "360", "380"};
    QTest::newRow("typed x2 and Return gives factor 1") << true << -1 << QStringList{"120", "60", "360", "380"};
    // Picking an item restores a valid index, so its factor counts again: 120 + 240 * 2 = 600 and
    // 60 + 320 * 2 = 700.
    QTest::newRow("x2 picked after typing") << false << 1 << QStringList{"120", "60", "600", "700"};
}

void TstRegionSelection::typedZoom()
{
    QFETCH(bool, returnKey);
    QFETCH(int, picked);
    QFETCH(QStringList, region);
    Window w;
    w.capture(1920, 1080);
    w.choose(CornerChoice::StartWindow);
    w.ui().CBZoom->setCurrentIndex(4);  // "x8"
    w.main->show();
    w.main->activateWindow();
    // Key events need a window with keyboard focus, so typing must wait until it is active.
    QVERIFY(QTest::qWaitForWindowActive(w.main.get()));

    typeOver(w.ui().CBZoom, QStringLiteral("x2"));
    if (returnKey)
        QTest::keyClick(w.ui().CBZoom->lineEdit(), Qt::Key_Return);
    if (picked >= 0)
        QVERIFY(pickItem(w.ui().CBZoom, picked));
    widgets::ImageArea* preview = w.ui().Source_Image;
    QTest::mouseMove(preview, QPoint(1, 1));  // a move to where the pointer already is reports nothing
    QTest::mouseMove(preview, QPoint(20, 10));
    // The click takes its point from these fields, so the move must have arrived first.
    QTRY_COMPARE(w.mouse(), (QStringList{"120", "60"}));
    QTest::mouseClick(preview, Qt::LeftButton, {}, QPoint(20, 10));

    QCOMPARE(w.region(), region);
    // The typed text stays in the box even though it selects no factor.
    QCOMPARE(w.ui().CBZoom->currentText(), picked >= 0 ? w.ui().CBZoom->itemText(picked) : QStringLiteral("x2"));
}

void TstRegionSelection::displayChoice()
{
    Window w;
    // The design starts with the complete frame.
    QVERIFY(w.ui().RBComplete->isChecked());
    QVERIFY(w.ui().Source_Image->proportional());
    w.capture(1920, 1080);
    w.move(QPoint(160, 90));
    w.ui().RB1to1->setChecked(true);
    QVERIFY(!w.ui().Source_Image->proportional());
    QCOMPARE(w.mouse(), (QStringList{"0", "0"}));
    w.ui().RBComplete->setChecked(true);
    QVERIFY(w.ui().Source_Image->proportional());
    QCOMPARE(w.mouse(), (QStringList{"0", "0"}));  // until the next move
    w.move(QPoint(160, 90));
    QCOMPARE(w.mouse(), (QStringList{"960", "540"}));
}

void TstRegionSelection::invalidLcdSize()
{
    Window w;
    w.capture(1920, 1080);
    w.choose(CornerChoice::StartWindow);
    // The start window needs the LCD size to derive its end, so the bad text is met only when a
    // corner is set; the plain move below reports nothing.
    w.ui().LCD_w->setText("abc");
    w.main->setPanelText(3, QStringLiteral("guidance before"));
    w.move(QPoint(20, 10));
    w.press();
    QCOMPARE(w.dialogs.errors, QStringList{"'abc' is not a valid integer value"});
    QCOMPARE(w.main->panelText(3), QStringLiteral("guidance before"));  // the handler stopped
    // Every move of a drag that reaches the parse reports it again.
    w.move(QPoint(21, 10), true);
    w.move(QPoint(22, 10), true);
    // One error from the press and one from each of the two drag moves.
    QCOMPARE(w.dialogs.errors.size(), 3);
}

// Supplies main() with a QApplication, which the widget tests need. The moc file is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TstRegionSelection)
#include "tst_region_selection.moc"

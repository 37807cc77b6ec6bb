/*
 * Drives the project's small widgets as real windows and checks two things: which parts they
 * repaint after a change, and which pixels they end up showing. The repaint tests share an order:
 * show the widget, wait until it is exposed, let its first paints die down, install a PaintLog as
 * event filter, make the change, then wait for a paint and look at the logged region. Pixel checks
 * grab() the widget and compare it with colours or pixels worked out here, or with a second
 * ImageArea that was simply given the finished picture. The tests of fittedSize() and
 * displayedHint() need no window, as they compare plain return values.
 */
#include <QElapsedTimer>
#include <QGroupBox>
#include <QSignalSpy>
#include <QPaintEvent>
#include <QTest>

#include <cstring>
#include <vector>

#include "TestPictures.h"
#include "widgets/HintDisplay.h"
#include "widgets/ImageArea.h"
#include "widgets/LedCheck.h"

// Qt Test runs each private slot as a test, except that a slot named like another plus _data only
// supplies the rows for it. The two names must stay in step, or QFETCH finds no data.
class TstWidgets : public QObject {
    Q_OBJECT
private slots:
    void ledIgnoresClicks();
    void ledLightingRepaintsOnlyTheLamp();
    void fittedSize_data();
    void fittedSize();
    void imageAreaKeepsItsOwnCopy();
    void imageAreaExchangeSwapsBuffers();
    void imageAreaReportsMouseInItsPixels();
    void imageAreaRepaintsOnlyWhatChanged_data();
    void imageAreaRepaintsOnlyWhatChanged();
    void imageAreaShowsThePicturesPixels_data();
    void imageAreaShowsThePicturesPixels();
    void imageAreaShowsRawPixelsAndCompletesLater();
    void imageAreaShowsAReductionMadeElsewhere_data();
    void imageAreaShowsAReductionMadeElsewhere();
    void imageAreaRepaintsItsBackgroundOnlyWhenNeeded();
    void displayedHint_data();
    void displayedHint();
};

void TstWidgets::ledIgnoresClicks()
{
    widgets::LedCheck led;
    led.resize(90, 21);
    led.show();
    // Without a position the click goes to the middle of the widget, so the resize above decides
    // what is hit. Both states are tried, since a click that could only clear or only set the
    // state would pass one half.
    QTest::mouseClick(&led, Qt::LeftButton);
    QVERIFY(!led.isChecked());
    led.setChecked(true);
    QTest::mouseClick(&led, Qt::LeftButton);
    QVERIFY(led.isChecked());
}

void TstWidgets::fittedSize_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("shown");
    QTest::newRow("wide") << QSize(1920, 1080) << QSize(320, 180);
    QTest::newRow("tall") << QSize(1080, 1920) << QSize(180, 320);
    QTest::newRow("square") << QSize(640, 640) << QSize(320, 320);
    // 320 * 333 / 1000 is 106.56, so this row pins rounding down; rounding to nearest would give
    // 107.
    QTest::newRow("truncated") << QSize(1000, 333) << QSize(320, 106);
    QTest::newRow("small stays") << QSize(200, 100) << QSize(200, 100);
    QTest::newRow("exact fit stays") << QSize(320, 320) << QSize(320, 320);
    // Only the width exceeds the box, yet the height shrinks with it: 100 * 320 / 400 = 80.
    QTest::newRow("only wider") << QSize(400, 100) << QSize(320, 80);
}

void TstWidgets::fittedSize()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, shown);
    // The box is 320 x 320 for all rows. A picture is only ever shrunk into it, by the side that
    // exceeds it most, and one that already fits keeps its size.
    QCOMPARE(widgets::ImageArea::fittedSize(picture, QSize(320, 320)), shown);
}

void TstWidgets::imageAreaKeepsItsOwnCopy()
{
    widgets::ImageArea area;
    QImage picture(4, 3, QImage::Format_BGR888);
    picture.fill(Qt::red);
    area.setPicture(picture);
    // The address is kept to tell later whether the second setPicture() wrote into this buffer or
    // allocated another.
    const uchar* buffer = area.picture().constBits();
    picture.fill(Qt::blue);
    QCOMPARE(area.picture().pixelColor(0, 0), QColor(Qt::red));
    // Same size again: copied into the same buffer.
    area.setPicture(picture);
    QCOMPARE(area.picture().pixelColor(3, 2), QColor(Qt::blue));
    QCOMPARE(area.picture().constBits(), buffer);
}

void TstWidgets::imageAreaExchangeSwapsBuffers()
{
    widgets::ImageArea area;
    QImage first(2, 2, QImage::Format_BGR888);
    first.fill(Qt::green);
    // The area holds no picture yet, so the caller gets a null image back in exchange for its own.
    area.exchangePicture(first);
    QVERIFY(first.isNull());
    QImage second(2, 2, QImage::Format_BGR888);
    second.fill(Qt::white);
    area.exchangePicture(second);
    QCOMPARE(area.picture().pixelColor(1, 1), QColor(Qt::white));
    // The second exchange hands back the buffer of the first one, still green. A caller can
    // therefore draw its next picture into what it gets back, but must not expect its own pixels
    // there.
    QCOMPARE(second.pixelColor(0, 0), QColor(Qt::green));
}

void TstWidgets::imageAreaReportsMouseInItsPixels()
{
    widgets::ImageArea area;
    area.resize(320, 320);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QSignalSpy moved(&area, &widgets::ImageArea::mouseMoved);
    QSignalSpy pressed(&area, &widgets::ImageArea::mousePressed);
    QTest::mousePress(&area, Qt::RightButton, {}, QPoint(17, 23));
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(pressed.at(0).at(0).value<Qt::MouseButton>(), Qt::RightButton);
    QCOMPARE(pressed.at(0).at(1).toInt(), 17);
    QCOMPARE(pressed.at(0).at(2).toInt(), 23);
    QTest::mouseRelease(&area, Qt::RightButton, {}, QPoint(17, 23));
    QTest::mousePress(&area, Qt::LeftButton, {}, QPoint(5, 5));
    // The right button was released above, so the left one is the only button held during this
    // move; that is what the third argument of mouseMoved reports as true.
    QTest::mouseMove(&area, QPoint(40, 50));
    // The move may arrive only through the event loop and in more than one event, hence the wait
    // and the look at the last signal rather than the first.
    QTRY_VERIFY(!moved.isEmpty());
    const QList<QVariant> last = moved.last();
    QCOMPARE(last.at(0).toInt(), 40);
    QCOMPARE(last.at(1).toInt(), 50);
    QCOMPARE(last.at(2).toBool(), true);
    QTest::mouseRelease(&area, Qt::LeftButton, {}, QPoint(40, 50));
}

namespace {

// Collects the rectangles an area is asked to paint.
struct PaintLog : QObject {
    // A region rather than one rectangle, so that separate paints stay separate and a test can
    // subtract them from an area to see what was missed.
    QRegion painted;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->rect();
        // False lets the event go on to the widget, which still paints as usual while it is being
        // logged.
        return false;
    }
};

using testpictures::bgrxOf;
using testpictures::noise;

// Returns once `widget` has gone 100 ms without a paint (at most 3 s): a window system may paint a
// window just shown more than once (Wine does), and such a paint is none of a test's changes.
void waitForPaintsToSettle(QWidget& widget)
{
    PaintLog log;
    widget.installEventFilter(&log);
    QElapsedTimer total;
    total.start();
    for (;;) {
        // Cleared on each round, so that only paints of the last 100 ms count. A single paint in
        // that time starts another round.
        log.painted = QRegion();
        QTest::qWait(100);
        // The limit is looked at after a wait, and reaching it is no failure: the function then
        // returns although paints may still be coming.
        if (log.painted.isEmpty() || total.elapsed() > 3000)
            break;
    }
    widget.removeEventFilter(&log);
}

}  // namespace

void TstWidgets::ledLightingRepaintsOnlyTheLamp()
{
    // Lit and put out with every frame sent: neither its caption nor the group box under the
    // indicator is painted again, and the lamp shows each state.
    QGroupBox box(QStringLiteral("Transmission"));
    box.resize(200, 80);
    // The box is the parent and deletes the LedCheck, so the box must outlive each use of `led`
    // and `lamp` below.
    auto* led = new widgets::LedCheck(&box);
    led->setCaption(QStringLiteral("TX"));
    led->setGeometry(20, 30, 90, 21);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    waitForPaintsToSettle(box);
    // The lamp is a child widget of its own, which is why it can be repainted without its parent.
    // It is found by type alone, so another child widget in LedCheck could be picked up here
    // instead.
    auto* lamp = led->findChild<QWidget*>();
    QVERIFY(lamp);
    // The lamp's geometry is relative to the LedCheck, while the pixels are read from a grab of
    // the box. With the LedCheck at 20,30, a lamp at x,y is found at 20 + x, 30 + y.
    const QRect lampInBox(led->mapTo(&box, lamp->geometry().topLeft()), lamp->size());
    QCOMPARE(lampInBox.size(), QSize(13, 13));
    // The LedCheck starts unchecked, so each of the three steps is a real change of state that
    // needs a paint.
    for (const bool lit : {true, false, true}) {
        PaintLog boxPaints, ledPaints, lampPaints;
        box.installEventFilter(&boxPaints);
        led->installEventFilter(&ledPaints);
        lamp->installEventFilter(&lampPaints);
        led->setChecked(lit);
        // Waiting for the lamp's paint comes first. Before it, the two logs checked next would be
        // empty merely because nothing had been painted yet.
        QTRY_VERIFY(!lampPaints.painted.isEmpty());
        QVERIFY(boxPaints.painted.isEmpty());
        QVERIFY(ledPaints.painted.isEmpty());
        box.removeEventFilter(&boxPaints);
        led->removeEventFilter(&ledPaints);
        lamp->removeEventFilter(&lampPaints);
        // grab() makes the box and its children paint again, so it has to follow the checks of the
        // logs.
        const QImage shown = box.grab().toImage();
        const QColor want = lit ? widgets::LedCheck::litColor() : widgets::LedCheck::unlitColor();
        QCOMPARE(shown.pixel(lampInBox.center()), want.rgb());
        // The corners show the sunken or raised edge, light at the top left and dark at the bottom
        // right, which must survive in both states. bottomRight() of a QRect is the last pixel
        // inside it.
        QCOMPARE(shown.pixel(lampInBox.topLeft()), box.palette().color(QPalette::Light).rgb());
        QCOMPARE(shown.pixel(lampInBox.bottomRight()), box.palette().color(QPalette::Dark).rgb());
    }
    // The caption is still drawn beside the lamp.
    const QImage shown = led->grab().toImage();
    // Looks for one dark pixel right of the lamp. The search starts a few pixels beyond the lamp's
    // last column, so that its dark edge is not taken for the caption.
    bool inked = false;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = lamp->geometry().right() + 6; x < shown.width(); ++x)
            inked = inked || qGray(shown.pixel(x, y)) < 100;
    QVERIFY(inked);
}

void TstWidgets::imageAreaRepaintsOnlyWhatChanged_data()
{
    QTest::addColumn<bool>("proportional");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("changed");
    QTest::addColumn<bool>("copied");  // given as a copy (setPicture), else exchanged
    const QRect inside(100, 60, 50, 30);
    QTest::newRow("shrunk to fit") << true << QSize(1000, 600) << inside << false;
    QTest::newRow("one to one, cut at the edge") << false << QSize(500, 400) << inside << false;
    QTest::newRow("shrunk to fit, copied") << true << QSize(1000, 600) << inside << true;
    QTest::newRow("one to one, copied") << false << QSize(500, 400) << inside << true;
    // Of columns 290 to 349 and rows 300 to 349 the 320 x 320 area shows only 30 x 20 pixels, so
    // the changed rectangle has to be cut at the area's edge.
    QTest::newRow("one to one, copied across the edge") << false << QSize(500, 400) << QRect(290, 300, 60, 50) << true;
    QTest::newRow("one to one, all shown, copied") << false << QSize(240, 320) << QRect(10, 100, 80, 40) << true;
}

void TstWidgets::imageAreaRepaintsOnlyWhatChanged()
{
    // A picture that differs only inside a rectangle: the display is right and only the part
    // showing that rectangle is repainted; while hidden nothing is painted at all.
    QFETCH(bool, proportional);
    QFETCH(QSize, size);
    QFETCH(QRect, changed);
    QFETCH(bool, copied);
    widgets::ImageArea area;
    area.setProportional(proportional);
    area.resize(320, 320);
    QImage first = noise(size.width(), size.height());
    // An exchange takes `first` away, so the pixels needed to build the next picture are kept
    // under a second name.
    QImage kept = first;
    if (copied)
        area.setPicture(first);
    else
        area.exchangePicture(first);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    waitForPaintsToSettle(area);
    PaintLog log;
    area.installEventFilter(&log);
    QImage next = kept.copy();
    // bottom() is the last row inside the rectangle, hence <=. The pictures have three bytes a
    // pixel, which gives both the offset and the length.
    for (int y = changed.top(); y <= changed.bottom(); ++y)
        std::memset(next.scanLine(y) + 3 * changed.left(), 0xEE, std::size_t(3 * changed.width()));
    // Copied before the picture is handed over, because after an exchange `next` no longer holds
    // these pixels.
    const QImage wanted = next.copy();
    if (copied)
        area.setPicture(next, changed);
    else
        area.exchangePicture(next, changed);
    QTRY_VERIFY(!log.painted.isEmpty());
    const QRect bound = log.painted.boundingRect();
    // The limit leaves room for rounding and a margin, yet is far below the whole display. The 50
    // x 30 change covers about 16 x 10 pixels when 1000 x 600 is shrunk to 320 x 192, and 50 x 30
    // when shown one to one.
    QVERIFY2(bound.width() < 100 && bound.height() < 100,
             qPrintable(QString("painted %1x%2").arg(bound.width()).arg(bound.height())));
    widgets::ImageArea fresh;
    fresh.setProportional(proportional);
    fresh.resize(320, 320);
    fresh.setPicture(wanted);
    QCOMPARE(area.grab().toImage(), fresh.grab().toImage());
    QCOMPARE(area.picture(), wanted);

    area.hide();
    log.painted = QRegion();
    QImage third = wanted.copy();
    third.fill(Qt::cyan);
    if (copied)
        area.setPicture(third, QRect(QPoint(0, 0), size));
    else
        area.exchangePicture(third, QRect(QPoint(0, 0), size));
    // Gives a paint that was wrongly queued the time to arrive before the log is checked.
    QTest::qWait(20);
    QVERIFY(log.painted.isEmpty());
    area.show();
    fresh.setPicture(area.picture());
    // The picture given while hidden must not be lost: once shown again, the area has to display
    // it in full.
    QCOMPARE(area.grab().toImage(), fresh.grab().toImage());
}

void TstWidgets::imageAreaShowsThePicturesPixels_data()
{
    QTest::addColumn<bool>("proportional");
    QTest::addColumn<QSize>("size");
    QTest::newRow("shrunk to fit") << true << QSize(1000, 600);
    // Rows without padding, and the last row's last pixel is one of those shown.
    QTest::newRow("shrunk, the very last pixel shown") << true << QSize(400, 300);
    // The display is larger than the area here, so only the first 320 x 320 pixels can be
    // compared.
    QTest::newRow("one to one, cut at the edge") << false << QSize(500, 400);
    // 37 pixels take 111 bytes, which QImage pads to 112, so reading rows as if they were packed
    // would drift from the second row on.
    QTest::newRow("one to one, odd width") << false << QSize(37, 5);
}

void TstWidgets::imageAreaShowsThePicturesPixels()
{
    // Each shown pixel is the picture's pixel at the centre of its span, opaque.
    QFETCH(bool, proportional);
    QFETCH(QSize, size);
    widgets::ImageArea area;
    area.setProportional(proportional);
    area.resize(320, 320);
    area.setPicture(noise(size.width(), size.height()));
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    const QImage shown = area.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage& picture = area.picture();
    const QSize drawn = area.displaySize().boundedTo(area.size());
    const QSize full = area.displaySize();
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            // Twice the position plus one, over twice the size, is the centre in whole numbers.
            // For 400 pixels shown as 320, x = 319 gives 639 * 400 / 640 = 399, the last pixel;
            // one to one it gives x itself. The division is by the full display size, not the part
            // drawn, or a cut picture would seem scaled.
            const int sx = int((2LL * x + 1) * size.width() / (2LL * full.width()));
            const int sy = int((2LL * y + 1) * size.height() / (2LL * full.height()));
            const QRgb want = picture.pixel(sx, sy);
            if (shown.pixel(x, y) != want)
                QFAIL(qPrintable(QString("pixel %1,%2 shows %3, picture %4,%5 holds %6")
                                     .arg(x).arg(y).arg(shown.pixel(x, y), 8, 16).arg(sx).arg(sy).arg(want, 8, 16)));
        }
}

void TstWidgets::imageAreaShowsRawPixelsAndCompletesLater()
{
    // The display comes from the raw 32-bit pixels while the picture itself still lacks them;
    // a later rebuild for another geometry completes the picture first.
    const QImage full = noise(600, 400);
    const std::vector<uchar> raw = bgrxOf(full);
    widgets::ImageArea area;
    area.setProportional(true);
    area.resize(320, 320);
    int completions = 0;
    // The owner fills in what the picture lacks with pixels it keeps; the area never does.
    QImage lacking(600, 400, QImage::Format_BGR888);
    // Taken before the exchange, which moves the buffer into the area without copying; the handler
    // below checks that it is still the same one.
    const uchar* held = lacking.constBits();
    // The handler runs inside the area's emit, so the pixels are there when the area goes on to
    // read them. It must call markComplete() once they are written. A failing QCOMPARE in it
    // returns from the lambda only, before anything is written.
    QObject::connect(&area, &widgets::ImageArea::wholePictureWanted, &area, [&] {
        ++completions;
        QCOMPARE(area.picture().constBits(), held);
        for (int y = 0; y < 400; ++y)
            std::memcpy(const_cast<uchar*>(held) + y * area.picture().bytesPerLine(), full.constScanLine(y), 3 * 600);
        area.markComplete();
    });
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    lacking.fill(Qt::black);
    // The rectangle says the whole picture changed, and Raw describes the same 600 x 400 pixels at
    // four bytes each, 2400 bytes a row. The picture itself is black, so a display sampled from it
    // would differ from `fresh`.
    area.exchangePicture(lacking, QRect(0, 0, 600, 400), widgets::ImageArea::Raw{raw.data(), 0, 0, 600, 400, 600 * 4});
    QVERIFY(!area.pictureComplete());
    widgets::ImageArea fresh;
    fresh.setProportional(true);
    fresh.resize(320, 320);
    fresh.setPicture(full);
    QCOMPARE(area.grab().toImage(), fresh.grab().toImage());
    QCOMPARE(completions, 0);
    // The display goes from 320 x 213 to 250 x 166, so the earlier reduction no longer serves and
    // the area has to sample the picture itself. That is what makes it ask for the missing pixels,
    // once.
    area.resize(250, 250);
    fresh.resize(250, 250);
    QCOMPARE(area.grab().toImage(), fresh.grab().toImage());
    QCOMPARE(completions, 1);
    QVERIFY(area.pictureComplete());
    QCOMPARE(area.picture(), full);
}

void TstWidgets::imageAreaShowsAReductionMadeElsewhere_data()
{
    QTest::addColumn<QSize>("reduced");  // the size of the reduction handed over
    QTest::addColumn<bool>("used");
    // 320 x 213 is 600 x 400 fitted into 320 x 320, as 400 * 320 / 600 is 213.3.
    QTest::newRow("the display's size") << QSize(320, 213) << true;
    QTest::newRow("another size") << QSize(300, 200) << false;
}

void TstWidgets::imageAreaShowsAReductionMadeElsewhere()
{
    // A reduction of the display's size, made by the window system, is shown as it is; one of
    // another size is not, and the display samples the raw pixels itself.
    QFETCH(QSize, reduced);
    QFETCH(bool, used);
    const QImage full = noise(600, 400);
    const std::vector<uchar> raw = bgrxOf(full);
    // Pixels no sampling of the picture gives: the reduction's own.
    const QImage other = noise(reduced.width(), reduced.height()).convertToFormat(QImage::Format_RGB32);
    widgets::ImageArea area;
    area.setProportional(true);
    area.resize(320, 320);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QImage lacking(600, 400, QImage::Format_BGR888);
    lacking.fill(Qt::black);
    area.exchangePicture(lacking, QRect(0, 0, 600, 400),
                         widgets::ImageArea::Raw{raw.data(), 0, 0, 600, 400, 600 * 4, other.constBits(), reduced.width(),
                                                 reduced.height(), other.bytesPerLine()});
    widgets::ImageArea fresh;
    fresh.setProportional(true);
    fresh.resize(320, 320);
    fresh.setPicture(full);
    const QImage shown = area.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(area.displaySize(), QSize(320, 213));
    // The grab covers the whole 320 x 320 area, so the background below the picture is cut off
    // before comparing.
    const QImage sampled = fresh.grab().toImage().convertToFormat(QImage::Format_RGB32).copy(0, 0, 320, 213);
    // Makes sure the two outcomes can be told apart; if both images were equal, the checks below
    // would prove nothing. For the 300 x 200 row copy() fills what lies outside the image, so the
    // sizes still agree.
    QVERIFY(sampled != other.copy(0, 0, 320, 213));
    if (used)
        QCOMPARE(shown.copy(0, 0, 320, 213), other);
    else
        QCOMPARE(area.grab().toImage(), fresh.grab().toImage());
}

void TstWidgets::imageAreaRepaintsItsBackgroundOnlyWhenNeeded()
{
    // A new picture of the same size repaints only the picture; a smaller one also the
    // background where the larger one was.
    widgets::ImageArea area;
    area.resize(320, 320);
    area.setPicture(noise(200, 100));
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    waitForPaintsToSettle(area);
    PaintLog log;
    area.installEventFilter(&log);
    QImage other = noise(200, 100);
    other.fill(Qt::darkCyan);
    area.setPicture(other);
    QTRY_VERIFY(!log.painted.isEmpty());
    // Exact, not just an upper bound: the unchanged background around the picture must not be
    // painted.
    QCOMPARE(log.painted.boundingRect(), QRect(0, 0, 200, 100));
    log.painted = QRegion();
    area.setPicture(noise(120, 60));
    QTRY_VERIFY(!log.painted.isEmpty());
    // The smaller picture covers only 120 x 60, so without repainting the rest, columns 120 to 199
    // and rows 60 to 99 would keep the old one. Painting more than this is accepted.
    QVERIFY((QRegion(0, 0, 200, 100) - log.painted).isEmpty());  // all of where it was
}

void TstWidgets::displayedHint_data()
{
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("shown");
    QTest::newRow("LF CR") << "a=1 ms\n\rb=2 ms\n\rc" << "a=1 ms\nb=2 ms\nc";
    QTest::newRow("CR LF") << "a\r\nb" << "a\nb";
    QTest::newRow("lone CR") << "a\rb" << "a\nb";
    // Two LF CR pairs read from the left give two line breaks. Replacing CR LF first would pair
    // the middle characters and leave three, so the order of matching matters.
    QTest::newRow("empty line kept") << "a\n\r\n\rb" << "a\n\nb";
    QTest::newRow("one line") << "0" << "0";
}

void TstWidgets::displayedHint()
{
    QFETCH(QString, hint);
    QFETCH(QString, shown);
    QCOMPARE(widgets::displayedHint(hint), shown);
}

QTEST_MAIN(TstWidgets)
#include "tst_widgets.moc"

// A capture's own rules, without a window system: which of the window system's pixels it takes,
// and whether its picture holds what the scaling reads before it is completed.
#include <QTest>

#include <vector>

#include "widgets/CapturedFrame.h"
#include "widgets/ImageArea.h"

namespace {

// A 640 x 480 picture, shown shrunk to 320 x 240 by a preview of 320 x 320 on the screen.
constexpr QSize kPicture(640, 480);
constexpr QSize kShrunk(320, 240);
// The region the scaling reads, as its fields give it: (100, 60) .. (340, 380).
const imaging::Region kRegion{100, 60, 340, 380};
const QRect kRegionRect(QPoint(100, 60), QPoint(339, 379));

struct Capture {
    widgets::ImageArea preview;
    widgets::CapturedFrame frame;
    QImage picture{kPicture, QImage::Format_BGR888};
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(std::size_t(4 * kPicture.width() * kPicture.height()));

    bool exposed = false;

    // A capture of window 1 that draws at once only the preview's rows and the region; shown
    // false: the preview is not on the screen, and shows no row.
    explicit Capture(bool shown = true)
    {
        preview.setProportional(true);
        preview.resize(320, 320);
        if (shown) {
            preview.show();
            exposed = QTest::qWaitForWindowExposed(&preview);
        }
        frame.startCapture(1, preview);
        frame.want(preview, kPicture, kRegion);
    }
    // The window system's pixels of `r`, with a reduction of size `shrunk` (`reduced` false:
    // its size given, its pixels not).
    capture::RawPixels raw(const QRect& r, QSize shrunk = QSize(), bool reduced = true) const
    {
        if (shrunk.isEmpty())
            return {pixels.data(), r.left(), r.top(), r.width(), r.height(), 4 * kPicture.width()};
        return {pixels.data(), r.left(), r.top(), r.width(), r.height(), 4 * kPicture.width(),
                reduced ? pixels.data() : nullptr, shrunk.width(), shrunk.height(), 4 * shrunk.width()};
    }
};

}  // namespace

class TstCapturedFrame : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void takesRawPixelsItCanRead_data();
    void takesRawPixelsItCanRead();
    void holdsOnlyWhatWasDrawn_data();
    void holdsOnlyWhatWasDrawn();
};

void TstCapturedFrame::initTestCase()
{
    Capture c;
    QVERIFY(c.exposed);
    QCOMPARE(c.preview.shrunkSize(kPicture), kShrunk);
}

void TstCapturedFrame::takesRawPixelsItCanRead_data()
{
    QTest::addColumn<QRect>("held");
    QTest::addColumn<QSize>("shrunk");
    QTest::addColumn<bool>("reduced");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<bool>("shown");  // the preview on the screen
    const QRect whole(QPoint(0, 0), kPicture);
    QTest::newRow("the whole picture") << whole << QSize() << false << true << true;
    QTest::newRow("the region with the preview's reduction") << kRegionRect << kShrunk << true << true << true;
    QTest::newRow("the region without a reduction") << kRegionRect << QSize() << false << false << true;
    QTest::newRow("the region, its reduction's size only") << kRegionRect << kShrunk << false << false << true;
    QTest::newRow("the region, reduced to another size") << kRegionRect << QSize(160, 120) << true << false << true;
    QTest::newRow("another rectangle") << kRegionRect.adjusted(0, 0, 1, 0) << kShrunk << true << false << true;
    // Nobody sees the preview's rows: the region alone is all the capture needs at once.
    QTest::newRow("preview not shown, the region without a reduction") << kRegionRect << QSize() << false << true
                                                                       << false;
    QTest::newRow("preview not shown, another rectangle")
        << kRegionRect.adjusted(0, 0, 1, 0) << QSize() << false << false << false;
    QTest::newRow("preview not shown, the whole picture") << whole << QSize() << false << true << false;
}

void TstCapturedFrame::takesRawPixelsItCanRead()
{
    QFETCH(QRect, held);
    QFETCH(QSize, shrunk);
    QFETCH(bool, reduced);
    QFETCH(bool, taken);
    QFETCH(bool, shown);
    Capture c(shown);
    QCOMPARE(c.exposed, shown);
    QVERIFY(c.frame.wantsRaw());
    QCOMPARE(c.frame.takeRaw(c.raw(held, shrunk, reduced), kPicture, c.preview), taken);
    QCOMPARE(c.frame.raw().bits != nullptr, taken);
    // No pixels at all: nothing to complete either.
    QVERIFY(c.frame.takeRaw({}, kPicture, c.preview));
    QVERIFY(!c.frame.raw().bits);
}

void TstCapturedFrame::holdsOnlyWhatWasDrawn_data()
{
    QTest::addColumn<QRect>("read");
    QTest::addColumn<bool>("holds");
    QTest::newRow("the region") << kRegionRect << true;
    QTest::newRow("inside it") << kRegionRect.adjusted(10, 10, -10, -10) << true;
    QTest::newRow("overlapping it") << kRegionRect.translated(50, 0) << false;
    QTest::newRow("apart from it") << QRect(400, 400, 40, 40) << false;
    QTest::newRow("outside the picture") << QRect(700, 500, 40, 40) << true;
    QTest::newRow("the region and beyond the picture") << QRect(QPoint(100, 60), QPoint(339, 600)) << false;
}

void TstCapturedFrame::holdsOnlyWhatWasDrawn()
{
    QFETCH(QRect, read);
    QFETCH(bool, holds);
    Capture c;
    QVERIFY(c.exposed);
    QCOMPARE(c.frame.holds(c.picture, read), holds);
    // Completed, it holds everything; raw pixels of the whole picture stand in for it.
    c.frame.completed();
    QVERIFY(c.frame.holds(c.picture, read));
    Capture withRaw;
    QVERIFY(withRaw.frame.takeRaw(withRaw.raw(QRect(QPoint(0, 0), kPicture)), kPicture, withRaw.preview));
    QPoint origin;
    QVERIFY(withRaw.frame.rawView(withRaw.picture, read, origin).data);
    QCOMPARE(origin, QPoint());
}

QTEST_MAIN(TstCapturedFrame)
#include "tst_captured_frame.moc"

// The captured window's pictures through the main window, on a scripted window system: its pixels,
// failures that keep the last picture or go to the log, new sizes, the end corner, buffers reused,
// and frames redone in rows that match whole ones.
#include <QLineEdit>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTest>

#include "CaptureFixture.h"
#include "base/Log.h"
#include "imaging/AreaResampler.h"
#include "imaging/Rgb565.h"

using namespace capturetest;

namespace {

// Compares a picture with a function of x and y, byte by byte in blue, green, red order.
bool samePixels(const QImage& picture, int width, int height, Bgr (*pixel)(int, int))
{
    // Checking size and format first keeps the reads below within the rows and makes three bytes
    // per pixel true.
    if (picture.size() != QSize(width, height) || picture.format() != QImage::Format_BGR888)
        return false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Going through the scan line respects row padding: a row of 33 pixels holds 99 bytes,
            // which QImage by default pads to 100.
            const uchar* p = picture.constScanLine(y) + 3 * x;
            const Bgr c = pixel(x, y);
            if (p[0] != c.b || p[1] != c.g || p[2] != c.r)
                return false;
        }
    return true;
}

}  // namespace

// Each test builds its own Fixture, so captures, fields and fake failures don't carry over. The
// logging filter is the exception: it holds for the whole process. Slots ending in _data supply
// the rows for which the slot of the same name is run again.
class TestCapturePictures : public QObject {
    Q_OBJECT
private slots:
    void successShowsWindowPixels();
    void failedRepeatedCaptureKeepsPicture_data();
    void failedRepeatedCaptureKeepsPicture();
    void silentFailuresGoToTheLog_data();
    void silentFailuresGoToTheLog();
    void repeatedCaptureLeavesStatusWord();
    void repeatedCaptureReusesBuffers();
    void captureFollowsNewSize();
    void endCornerClamped_data();
    void endCornerClamped();
    void framesRedoneInRowsMatchWholeOnes_data();
    void framesRedoneInRowsMatchWholeOnes();
};

void TestCapturePictures::successShowsWindowPixels()
{
    Fixture f;
    f.search("Google");
    QCOMPARE(f.ui().HandlNr->text(), QString("OK"));
    QVERIFY(samePixels(f.preview(), 200, 150, gradient));
}

void TestCapturePictures::failedRepeatedCaptureKeepsPicture_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("word");
    QTest::newRow("window gone: rectangle query fails") << RectThrows << "error2";
    QTest::newRow("render fails") << RenderThrows << "error2";
    QTest::newRow("connection lost") << NotConnected << "error3";
    QTest::newRow("rendering unavailable") << CannotRender << "error4";
    // Nothing fails in the fake here; the test body recognises NoFailure and gives the window an
    // empty rectangle instead.
    QTest::newRow("window shrunk to nothing") << NoFailure << "error5";
}

void TestCapturePictures::failedRepeatedCaptureKeepsPicture()
{
    QFETCH(Failure, failure);
    QFETCH(QString, word);

    Fixture f;
    f.search("Google");
    QCOMPARE(f.state().Captured, 1);
    // A deep copy, so the reference shares no buffer with the picture that later captures may
    // write to.
    const QImage before = f.preview().copy();

    FakeWindow* w = f.fake->find(0x22);
    // The window changes colour after the good capture, so a frame let through by mistake would
    // differ from the saved one.
    w->pixel = [](int, int) { return Bgr{1, 2, 3}; };
    f.fake->isConnected = failure != NotConnected;
    f.fake->canRenderAtAll = failure != CannotRender;
    f.fake->rectThrows = failure == RectThrows;
    f.fake->renderThrows = failure == RenderThrows;
    // Left and right are both 10, so the width is 0 while the height stays 170 - 20 = 150.
    if (failure == NoFailure)
        w->rect = {10, 20, 10, 170};

    // Captures again without a new search, so the handle found by the first search is the one
    // used.
    f.main->CaptureWindow(f.state().TargetWindow);

    QCOMPARE(f.ui().HandlNr->text(), word);
    QCOMPARE(f.state().Captured, 1);  // an earlier success stays recorded
    QCOMPARE(f.state().TargetWindow, WindowHandle(0x22));
    QCOMPARE(f.preview(), before);
    QVERIFY(f.dialogs.errors.isEmpty());
}

void TestCapturePictures::silentFailuresGoToTheLog_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("logged");
    QTest::newRow("enumeration fails: error1") << EnumThrows << "error1" << "window search: fake: enumeration failed";
    QTest::newRow("window gone: error2") << RectThrows << "error2" << "capture: fake: no such window";
    QTest::newRow("render fails: error2") << RenderThrows << "error2" << "capture: fake: cannot render";
    QTest::newRow("end corner not a number: error2") << BadEndCorner << "OK" << "capture: 'x' is not a valid integer value";
}

void TestCapturePictures::silentFailuresGoToTheLog()
{
    QFETCH(Failure, failure);
    QFETCH(QString, word);
    QFETCH(QString, logged);
    // Off unless the user turns it on.
    QVERIFY(!base::lcErrors().isInfoEnabled());
    // The rules apply to the whole process, so they are set only after the default has been
    // checked, and before anything is logged.
    QLoggingCategory::setFilterRules(QStringLiteral("lumatrak.errors.info=true"));
    Fixture f;
    f.fake->enumThrows = failure == EnumThrows;
    f.fake->rectThrows = failure == RectThrows;
    f.fake->renderThrows = failure == RenderThrows;
    // This failure comes from a field's text, not from the fake, and must be in place before the
    // search, which also captures.
    if (failure == BadEndCorner)
        f.ui().Stretch_xe->setText(QStringLiteral("x"));
    // Must come before the search: it announces the exact text expected, and Qt Test fails the
    // test if that message never arrives.
    QTest::ignoreMessage(QtInfoMsg, qPrintable(logged));
    f.search("Google");
    // Switched off before the comparisons, because a failing QCOMPARE returns at once and would
    // leave the category on for the next row, whose first check would then fail.
    QLoggingCategory::setFilterRules(QStringLiteral("lumatrak.errors.info=false"));
    QCOMPARE(f.ui().HandlNr->text(), word);
    QVERIFY(f.dialogs.errors.isEmpty());
}

void TestCapturePictures::repeatedCaptureLeavesStatusWord()
{
    Fixture f;
    f.search("Google");
    f.fake->renderThrows = true;
    f.main->CaptureWindow(f.state().TargetWindow);
    QCOMPARE(f.ui().HandlNr->text(), QString("error2"));
    f.fake->renderThrows = false;
    f.fake->find(0x22)->pixel = [](int x, int) { return Bgr{9, 8, std::uint8_t(x)}; };
    f.main->CaptureWindow(f.state().TargetWindow);
    QCOMPARE(f.ui().HandlNr->text(), QString("error2"));  // only a search writes "OK"
    // The window gives blue 9, green 8 and red x, so at x = 7 the colour is red 7, green 8, blue
    // 9. The picture is renewed although the status word still tells of the earlier failure.
    QCOMPARE(f.preview().pixelColor(7, 3), QColor(7, 8, 9));
}

void TestCapturePictures::repeatedCaptureReusesBuffers()
{
    Fixture f;
    f.search("Google");
    std::uint8_t shade = 0;
    f.fake->find(0x22)->pixel = [&shade](int, int) { return Bgr{shade, shade, shade}; };
    // Two buffers take turns between the capture bitmap and the preview.
    const uchar* shown = nullptr;
    // Both addresses are read with constBits(), since bits() would detach a shared image and so
    // change the very buffers being followed.
    const uchar* spare = nullptr;
    for (int i = 0; i < 4; ++i) {
        // A new shade each round (10, 20, 30, 40) proves that the frame is fresh even when its
        // address is an old one.
        shade = std::uint8_t(10 * (i + 1));
        f.main->CaptureWindow(f.state().TargetWindow);
        QCOMPARE(f.preview().pixelColor(100, 75), QColor(shade, shade, shade));
        // The first two rounds may still allocate. From the third on the roles must swap: if A was
        // shown and B spare, the capture fills B, shows it and leaves A as the bitmap.
        if (i >= 2) {
            QCOMPARE(f.preview().constBits(), spare);
            QCOMPARE(f.state().CaptureBitmap.constBits(), shown);
        }
        shown = f.preview().constBits();
        spare = f.state().CaptureBitmap.constBits();
    }
    QCOMPARE(f.state().CaptureBitmap.format(), QImage::Format_BGR888);
}

void TestCapturePictures::captureFollowsNewSize()
{
    Fixture f;
    f.search("Google");
    // Smaller in both directions, and with a width whose rows need padding, so an old size or row
    // length would show up in the pixels.
    f.fake->find(0x22)->rect = {0, 0, 33, 17};
    f.main->CaptureWindow(f.state().TargetWindow);
    QCOMPARE(f.ui().Source_w->text(), QString("33"));
    QCOMPARE(f.ui().Source_h->text(), QString("17"));
    QVERIFY(samePixels(f.preview(), 33, 17, gradient));
}

void TestCapturePictures::endCornerClamped_data()
{
    QTest::addColumn<QString>("xs");
    QTest::addColumn<QString>("ys");
    QTest::addColumn<QString>("xe");
    QTest::addColumn<QString>("ye");
    QTest::addColumn<QString>("wantXe");
    QTest::addColumn<QString>("wantYe");
    // The window is 200 x 150.
    QTest::newRow("end beyond both sides, start beyond too")
        << "500" << "400" << "600" << "700" << "200" << "150";
    QTest::newRow("end beyond the width only") << "0" << "0" << "201" << "150" << "200" << "150";
    QTest::newRow("end beyond the height only") << "0" << "0" << "10" << "151" << "10" << "150";
    QTest::newRow("end exactly at the size is kept") << "0" << "0" << "200" << "150" << "200" << "150";
    // Text within the limits must not be rewritten: putting the parsed number back would lose the
    // leading blank of " 100".
    QTest::newRow("unchanged fields keep their text") << "0" << "0" << " 100" << "$10" << " 100" << "$10";
    QTest::newRow("no lower bound") << "0" << "0" << "-5" << "-7" << "-5" << "-7";
}

void TestCapturePictures::endCornerClamped()
{
    QFETCH(QString, xs);
    QFETCH(QString, ys);
    QFETCH(QString, xe);
    QFETCH(QString, ye);
    QFETCH(QString, wantXe);
    QFETCH(QString, wantYe);

    // The fields are filled before the search because its capture does the clamping. Only the end
    // corner may change; the start corner and the LCD size are compared with their earlier text.
    Fixture f;
    f.ui().Stretch_xs->setText(xs);
    f.ui().Stretch_ys->setText(ys);
    f.ui().Stretch_xe->setText(xe);
    f.ui().Stretch_ye->setText(ye);
    const QString lcdW = f.ui().LCD_w->text(), lcdH = f.ui().LCD_h->text();
    f.search("Google");
    QCOMPARE(f.ui().HandlNr->text(), QString("OK"));
    QCOMPARE(f.ui().Stretch_xe->text(), wantXe);
    QCOMPARE(f.ui().Stretch_ye->text(), wantYe);
    QCOMPARE(f.ui().Stretch_xs->text(), xs);
    QCOMPARE(f.ui().Stretch_ys->text(), ys);
    QCOMPARE(f.ui().LCD_w->text(), lcdW);
    QCOMPARE(f.ui().LCD_h->text(), lcdH);
}

void TestCapturePictures::framesRedoneInRowsMatchWholeOnes_data()
{
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<bool>("mirrored");  // the region's end corner above its start
    QTest::addColumn<int>("regionRows");
    // 90 to 40 reduces to 9 to 4, so the way source rows fall on LCD rows repeats every 9 source
    // rows. 60 gives 3 to 2 and 80 gives 2 to 1, while 97 shares no factor with 40 and repeats
    // only after the full height.
    QTest::newRow("portrait, 90 rows onto 40") << false << false << 90;
    QTest::newRow("landscape, 90 rows onto 40") << true << false << 90;
    QTest::newRow("portrait, mirrored, 60 rows onto 40") << false << true << 60;
    QTest::newRow("landscape, mirrored, 80 rows onto 40") << true << true << 80;
    QTest::newRow("97 rows onto 40: no shorter period") << false << false << 97;
}

void TestCapturePictures::framesRedoneInRowsMatchWholeOnes()
{
    // Pictures that change in a few rows only: every frame is byte for byte the frame a whole
    // stretch and encoding of the same picture gives.
    QFETCH(bool, landscape);
    QFETCH(bool, mirrored);
    QFETCH(int, regionRows);
    int version = 0, band0 = 0, band1 = 0;
    FakeWindow w = window(0x22, "rows change", {0, 0, 200, 150});
    // Captures by reference, so the loop below repaints the window just by changing the three
    // variables. While both band limits are 0 the band is empty, and the search sees the plain
    // gradient.
    w.pixel = [&](int x, int y) {
        if (y >= band0 && y < band1)
            return Bgr{std::uint8_t(x * 7 + version * 31), std::uint8_t(y * 3 + version), std::uint8_t(x ^ y ^ version)};
        return gradient(x, y);
    };
    Fixture f({w});
    // Mirroring swaps the two y values and covers the same rows: 60 rows run from 80 up to 20
    // instead of 20 down to 80.
    const imaging::Region region{10, mirrored ? 20 + regionRows : 20, 130, mirrored ? 20 : 20 + regionRows};
    f.ui().Stretch_xs->setText(QString::number(region.xs));
    f.ui().Stretch_ys->setText(QString::number(region.ys));
    f.ui().Stretch_xe->setText(QString::number(region.xe));
    f.ui().Stretch_ye->setText(QString::number(region.ye));
    f.ui().LCD_w->setText("60");
    f.ui().LCD_h->setText("40");
    (landscape ? f.ui().RBLandscape : f.ui().RBPortrait)->setChecked(true);
    f.search("rows change");
    QCOMPARE(f.ui().HandlNr->text(), QString("OK"));
    // A fixed seed gives the same bands on every run, so a failing step can be repeated.
    QRandomGenerator rng(7);
    for (int step = 0; step < 12; ++step) {
        // The rows of the last band go back to the gradient: they change too.
        const int last0 = band0, last1 = band1;
        ++version;
        band0 = 20 + int(rng.bounded(regionRows));
        // The band is 1 to 12 rows high, cut at the region's end and never empty: with 90 rows, a
        // start at 109 always ends at 110.
        band1 = std::min(20 + regionRows, band0 + 1 + int(rng.bounded(12)));
        // One span covers the old and the new band. After rows 30..35, a band 60..66 gives top 30
        // and height 36, including the untouched rows between.
        const int top = std::min(band0, last0), bottom = std::max(band1, last1);
        // The first step passes a default RenderChange; later ones name the changed rectangle at
        // full window width. It must include the old band, or rows that went back to the gradient
        // would go unreported.
        f.fake->change = step == 0 ? capture::RenderChange{} : capture::RenderChange{false, 0, top, 200, bottom - top};
        f.main->BtnSendOneClick();
        const QImage& picture = f.preview();
        QImage lcd(60, 40, QImage::Format_BGR888);
        // A new resampler for each step, so the expected frame takes nothing over from earlier
        // pictures.
        imaging::AreaResampler resampler;
        resampler.resample({picture.constBits(), picture.width(), picture.height(), picture.bytesPerLine()}, region,
                           {lcd.bits(), lcd.width(), lcd.height(), lcd.bytesPerLine()});
        // Two bytes per pixel, 4800 in all; the frame buffer must hold at least that many for the
        // comparison below.
        QByteArray want(60 * 40 * 2, '\0');
        imaging::encodeRgb565({lcd.constBits(), lcd.width(), lcd.height(), lcd.bytesPerLine()}, 60, 40,
                              landscape ? imaging::RowOrder::BottomFirst : imaging::RowOrder::TopFirst,
                              reinterpret_cast<std::uint8_t*>(want.data()), std::size_t(want.size()));
        QVERIFY2(QByteArray(reinterpret_cast<const char*>(f.state().FrameBuffer.data()), want.size()) == want,
                 qPrintable(QString("picture %1, rows %2..%3").arg(step).arg(band0).arg(band1)));
        // The LCD preview is compared in picture order for both orientations; landscape reverses
        // the rows only in the encoded bytes.
        QVERIFY2(f.ui().LCD_Image->picture() == lcd, qPrintable(QString("LCD preview, picture %1").arg(step)));
    }
}

QTEST_MAIN(TestCapturePictures)
#include "tst_capture_pictures.moc"

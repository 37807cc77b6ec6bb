// The window's clamping, stretching and encoding handlers, driven through its fields.
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <algorithm>
#include <memory>

#include "MainWindowFixture.h"
#include "RecordingDialogs.h"
#include "capture/NullWindowSystem.h"
#include "imaging/AreaResampler.h"
#include "main_form/TMain.h"
#include "ui_MainForm.h"
#include "widgets/ImageArea.h"

#include "CountingNew.h"

namespace {

// Adds shortcuts to the fixture that write the fields and state the handlers read, so a test needs
// no real capture. S() returns a reference, so a change made through it acts on the window itself.
struct Window : MainWindowFixture {
    base::ProgramState& S() { return main->state(); }
    // What a capture leaves behind: the flag, the preview's picture and the size fields.
    void capture(const QImage& picture)
    {
        // CaptureBitmap and the region fields are left alone; a test that depends on a certain
        // region sets it itself.
        S().Captured = 1;
        ui().Source_Image->setPicture(picture);
        ui().Source_w->setText(QString::number(picture.width()));
        ui().Source_h->setText(QString::number(picture.height()));
    }
    void setRegion(int xs, int ys, int xe, int ye)
    {
        ui().Stretch_xs->setText(QString::number(xs));
        ui().Stretch_ys->setText(QString::number(ys));
        ui().Stretch_xe->setText(QString::number(xe));
        ui().Stretch_ye->setText(QString::number(ye));
    }
    // Takes text and not numbers, so that a test can also enter what a user might type, such as
    // blanks or a minus sign.
    void setLcd(const QString& w, const QString& h)
    {
        ui().LCD_w->setText(w);
        ui().LCD_h->setText(h);
    }
    QStringList regionTexts()
    {
        return {ui().Stretch_xs->text(), ui().Stretch_ys->text(), ui().Stretch_xe->text(), ui().Stretch_ye->text()};
    }
};

// Left half red, right half blue, a green bottom row.
QImage pattern(int w, int h)
{
    // The green row takes precedence over both halves. For an odd width w / 2 rounds down, which
    // makes the blue part one column wider.
    QImage image(w, h, QImage::Format_BGR888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, y == h - 1 ? qRgb(0, 255, 0) : x < w / 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    return image;
}

// Copies the bytes, so a result can be kept and compared after a later encoder call. n must not
// exceed the size of FrameBuffer.
QByteArray frameStart(const base::ProgramState& S, int n)
{
    return QByteArray(reinterpret_cast<const char*>(S.FrameBuffer.data()), n);
}

}  // namespace

class TestStretchForm : public QObject {
    Q_OBJECT
private slots:
    void clampBeforeAnyCapture();
    void clampLcdSize_data();
    void clampLcdSize();
    void clampKeepsCornerOrderAndFollowsNegativeCaptureSize();
    void clampStopsAtAnInvalidField();
    void stretchBeforeCaptureIsRefused();
    void stretchScalesThePreviewsPicture();
    void stretchIgnoresOrientation();
    void stretchReusesTheBitmap();
    void repeatedPictureAllocatesNothing();
    void stretchWithoutClampTakesCornersAsTyped();
    void stretchRefusesNegativeLcdSize_data();
    void stretchRefusesNegativeLcdSize();
    void stretchToZeroSizeGivesAnEmptyImage();
    void encodersThroughTheWindow();
    void encoderSizeLimitKeepsTheOldFrame();
    void encoderRefusesNegativeSize();
    void encoderWithZeroHeightGivesEmptyFrame();
};

void TestStretchForm::clampBeforeAnyCapture()
{
    Window w;
    QCOMPARE(w.ui().Source_w->text(), QStringLiteral("0"));
    // The click clamps first and stretches afterwards. With a source size of 0 the whole region
    // collapses to 0, and only then is the stretch refused for want of a capture.
    w.ui().BtnStretch->click();
    QCOMPARE(w.regionTexts(), (QStringList{"0", "0", "0", "0"}));
    QCOMPARE(w.ui().LCD_w->text(), QStringLiteral("240"));
    QCOMPARE(w.ui().LCD_h->text(), QStringLiteral("320"));
    QCOMPARE(w.main->panelText(4), QStringLiteral("Error : no Task aktiv"));
    QCOMPARE(w.S().Stretched, 0);
    // 10 x 10 is the size the bitmap has before any stretch, so finding it again means that
    // nothing was produced.
    QCOMPARE(w.S().LcdBitmap.size(), QSize(10, 10));
    QCOMPARE(w.main->panelText(3), QStringLiteral("please capture a Task"));
    // The refusal is reported in the panel alone, without opening a box.
    QVERIFY(w.dialogs.errors.isEmpty());
}

void TestStretchForm::clampLcdSize_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("clamped");
    // Each side is limited to 0..320 by itself. Clamping therefore lets 320 x 320 through,
    // although at 204800 bytes it is more than a frame can hold.
    QTest::newRow("400 becomes 320") << "400" << "320";
    QTest::newRow("-5 becomes 0") << "-5" << "0";
    QTest::newRow("320 stays") << "320" << "320";
    QTest::newRow("leading blanks rewritten") << "  240" << "240";
    // A leading $ marks hexadecimal: F0 is 15 * 16 = 240. The field is rewritten even though its
    // value was already in range.
    QTest::newRow("hexadecimal rewritten in decimal") << "$F0" << "240";
}

void TestStretchForm::clampLcdSize()
{
    QFETCH(QString, typed);
    QFETCH(QString, clamped);
    Window w;
    w.setLcd(typed, typed);
    w.main->ClampRegion();
    QCOMPARE(w.ui().LCD_w->text(), clamped);
    QCOMPARE(w.ui().LCD_h->text(), clamped);
}

void TestStretchForm::clampKeepsCornerOrderAndFollowsNegativeCaptureSize()
{
    Window w;
    w.ui().Source_w->setText("1920");
    w.ui().Source_h->setText("1080");
    w.setRegion(2000, 500, -7, 0x10);
    w.main->ClampRegion();
    // Horizontal values are held to 0..1920 and vertical ones to 0..1080, each on its own. The
    // corners are not swapped into order.
    QCOMPARE(w.regionTexts(), (QStringList{"1920", "500", "0", "16"}));  // start stays right of end

    w.ui().Source_w->setText("-1");
    w.ui().Source_h->setText("-1");
    w.setRegion(10, 0, 100, -3);
    w.main->ClampRegion();
    // The lower bound is applied before the upper one: -3 is raised to 0 and then cut to -1. The
    // other way round it would end as 0.
    QCOMPARE(w.regionTexts(), (QStringList{"-1", "-1", "-1", "-1"}));
}

void TestStretchForm::clampStopsAtAnInvalidField()
{
    Window w;
    w.ui().Source_w->setText("50");
    w.ui().Source_h->setText("50");
    w.setRegion(80, 80, 80, 80);
    w.ui().Stretch_ye->setText("1x");
    w.ui().LCD_w->setText("400");
    w.ui().BtnStretch->click();
    // Exactly one message is expected, so the failed conversion has to end the whole click and not
    // just the clamping of one field.
    QCOMPARE(w.dialogs.errors, (QStringList{"'1x' is not a valid integer value"}));
    // The start corner was written before the failure, the rest not.
    QCOMPARE(w.regionTexts(), (QStringList{"50", "50", "80", "1x"}));
    QCOMPARE(w.ui().LCD_w->text(), QStringLiteral("400"));
}

void TestStretchForm::stretchBeforeCaptureIsRefused()
{
    Window w;
    const QImage before = w.S().LcdBitmap;
    // Called directly, which shows that the refusal belongs to the stretch itself and does not
    // depend on the clamping before it.
    w.main->StretchToLcd();
    QCOMPARE(w.main->panelText(4), QStringLiteral("Error : no Task aktiv"));
    QCOMPARE(w.S().Stretched, 0);
    QCOMPARE(w.S().LcdBitmap.size(), QSize(10, 10));
    QCOMPARE(w.ui().LCD_Image->size(), QSize(320, 320));
}

void TestStretchForm::stretchScalesThePreviewsPicture()
{
    Window w;
    // Exactly twice the LCD size in both directions, so each LCD pixel averages a block of 2 x 2
    // and the expected colours can be worked out by hand.
    const QImage capture = pattern(480, 640);
    w.capture(capture);
    w.S().CaptureBitmap = QImage(5, 5, QImage::Format_BGR888);  // must not be the source
    w.S().CaptureBitmap.fill(Qt::yellow);
    w.setRegion(0, 0, 480, 640);
    w.ui().BtnStretch->click();

    QCOMPARE(w.S().Stretched, 1);
    QCOMPARE(w.main->panelText(4), QString());
    QCOMPARE(w.S().LcdBitmap.size(), QSize(240, 320));
    QCOMPARE(w.S().LcdBitmap.format(), QImage::Format_BGR888);
    QCOMPARE(w.ui().LCD_Image->size(), QSize(240, 320));
    QCOMPARE(w.ui().LCD_Image->picture(), w.S().LcdBitmap);
    QVERIFY(w.ui().LCD_Image->picture().constBits() != w.S().LcdBitmap.constBits());  // its own copy
    QCOMPARE(w.S().LcdBitmap.pixel(0, 0), qRgb(255, 0, 0));
    // LCD column 239 covers capture columns 478 and 479, both in the blue half.
    QCOMPARE(w.S().LcdBitmap.pixel(239, 0), qRgb(0, 0, 255));
    // The bottom LCD row averages a red/blue row with the green one.
    QCOMPARE(w.S().LcdBitmap.pixel(0, 319), qRgb(128, 128, 0));
    // Guidance ran: with a capture and an LCD image, the port is next.
    QCOMPARE(w.main->panelText(3), QStringLiteral("please open Comport"));
}

void TestStretchForm::stretchIgnoresOrientation()
{
    Window w;
    w.capture(pattern(100, 100));
    // Landscape is chosen, yet the result must keep the 240 x 320 of the size fields; width and
    // height are not exchanged.
    w.ui().RBLandscape->setChecked(true);
    w.ui().BtnStretch->click();
    QCOMPARE(w.S().LcdBitmap.size(), QSize(240, 320));
    QCOMPARE(w.ui().LCD_Image->size(), QSize(240, 320));
}

void TestStretchForm::stretchReusesTheBitmap()
{
    Window w;
    w.capture(pattern(200, 100));
    w.setRegion(0, 0, 200, 100);
    w.main->StretchToLcd();
    // constBits is used because bits() could detach a shared image and so change the very address
    // being compared. An equal address after the second stretch means the pixels were written into
    // the same buffer.
    const uchar* bits = w.S().LcdBitmap.constBits();
    const uchar* previewBits = w.ui().LCD_Image->picture().constBits();
    w.setRegion(100, 0, 200, 100);  // right half only: all blue
    w.main->StretchToLcd();
    QCOMPARE(w.S().LcdBitmap.constBits(), bits);
    QCOMPARE(w.ui().LCD_Image->picture().constBits(), previewBits);
    // The new colour proves that the kept buffer was really rewritten and not merely left as it
    // was.
    QCOMPARE(w.S().LcdBitmap.pixel(0, 0), qRgb(0, 0, 255));
    QCOMPARE(w.ui().LCD_Image->picture().pixel(0, 0), qRgb(0, 0, 255));
}

void TestStretchForm::repeatedPictureAllocatesNothing()
{
    Window w;
    w.capture(pattern(1920, 1080));
    // The region is 810 x 1080, the same 3:4 shape as the LCD image.
    w.setRegion(555, 0, 1365, 1080);
    // This first round may allocate, since the buffers have to reach their working size. The count
    // is taken only after it.
    w.main->StretchToLcd();
    w.main->EncodePortrait();
    const std::size_t before = allocations;
    for (int i = 0; i < 3; ++i) {
        w.main->StretchToLcd();
        w.main->EncodePortrait();
        // Landscape was not part of the first round, so even its first call must manage without
        // allocating.
        w.main->EncodeLandscape();
    }
    QCOMPARE(allocations, before);
    QCOMPARE(w.S().Encoded, 1);
}

void TestStretchForm::stretchWithoutClampTakesCornersAsTyped()
{
    // The click path does not clamp: a mirrored region reaching past the capture's right
    // edge. Left LCD half comes from beyond the picture (black), right half mirrored.
    Window w;
    w.capture(pattern(100, 50));
    // The 200 columns are spread over four LCD pixels from right to left: 150..199, 100..149,
    // 50..99 and 0..49. Ending at row 49 leaves out the green bottom row, which would otherwise
    // tint the result.
    w.setRegion(200, 0, 0, 49);
    w.setLcd("4", "1");
    w.main->StretchToLcd();
    QCOMPARE(w.S().Stretched, 1);
    QCOMPARE(w.regionTexts(), (QStringList{"200", "0", "0", "49"}));
    QCOMPARE(w.S().LcdBitmap.pixel(0, 0), qRgb(0, 0, 0));
    QCOMPARE(w.S().LcdBitmap.pixel(1, 0), qRgb(0, 0, 0));
    QCOMPARE(w.S().LcdBitmap.pixel(2, 0), qRgb(0, 0, 255));  // columns 50..99, blue
    QCOMPARE(w.S().LcdBitmap.pixel(3, 0), qRgb(255, 0, 0));  // columns 0..49, red
}

void TestStretchForm::stretchRefusesNegativeLcdSize_data()
{
    QTest::addColumn<QString>("lw");
    QTest::addColumn<QString>("lh");
    QTest::newRow("negative width") << "-1" << "320";
    QTest::newRow("negative height") << "240" << "-320";
    // The product of the two sides is positive, so only a test of each sign can catch this row.
    QTest::newRow("both negative") << "-240" << "-320";
}

void TestStretchForm::stretchRefusesNegativeLcdSize()
{
    QFETCH(QString, lw);
    QFETCH(QString, lh);
    Window w;
    w.capture(pattern(100, 100));
    // The test then calls StretchToLcd itself, because ClampRegion would first turn the negative
    // values into 0 and hide the case.
    w.setLcd(lw, lh);
    w.main->StretchToLcd();
    QCOMPARE(w.main->panelText(4), QStringLiteral("Error : LCD size negative"));
    QCOMPARE(w.S().Stretched, 0);
    QCOMPARE(w.S().LcdBitmap.size(), QSize(10, 10));
    QCOMPARE(w.ui().LCD_Image->size(), QSize(320, 320));
}

void TestStretchForm::stretchToZeroSizeGivesAnEmptyImage()
{
    Window w;
    w.capture(pattern(100, 100));
    w.setLcd("0", "320");
    w.main->StretchToLcd();
    QCOMPARE(w.S().Stretched, 1);
    // QImage cannot hold a picture with a zero side, so the empty result is a null image. It still
    // counts as stretched, and the preview takes the size 0 x 320.
    QVERIFY(w.S().LcdBitmap.isNull());
    QCOMPARE(w.ui().LCD_Image->size(), QSize(0, 320));
    // Back to a real size works again.
    w.setLcd("24", "32");
    w.main->StretchToLcd();
    QCOMPARE(w.S().LcdBitmap.size(), QSize(24, 32));
    // A null image has no usable format, so the bitmap must get BGR888 again when it is rebuilt.
    QCOMPARE(w.S().LcdBitmap.format(), QImage::Format_BGR888);
}

void TestStretchForm::encodersThroughTheWindow()
{
    Window w;
    QImage tiny(2, 2, QImage::Format_BGR888);
    tiny.setPixel(0, 0, qRgb(255, 0, 0));
    tiny.setPixel(1, 0, qRgb(0, 255, 0));
    tiny.setPixel(0, 1, qRgb(0, 0, 255));
    tiny.setPixel(1, 1, qRgb(255, 255, 255));
    w.capture(tiny);
    // Region and LCD size are equal, so each pixel maps to exactly one other and the colours stay
    // pure.
    w.setRegion(0, 0, 2, 2);
    w.setLcd("2", "2");
    w.main->StretchToLcd();
    QCOMPARE(w.S().LcdBitmap, tiny);  // unscaled copy

    w.main->EncodePortrait();
    QCOMPARE(w.S().Encoded, 1);
    QCOMPARE(frameStart(w.S(), 8), QByteArray("\xF8\x00\x07\xE0\x00\x1F\xFF\xFF", 8));
    // No new stretch is needed in between: encoding leaves LcdBitmap as it is, and the second
    // frame replaces the first in the same buffer.
    w.main->EncodeLandscape();
    QCOMPARE(frameStart(w.S(), 8), QByteArray("\x00\x1F\xFF\xFF\xF8\x00\x07\xE0", 8));
    QCOMPARE(w.main->panelText(4), QString());
}

void TestStretchForm::encoderSizeLimitKeepsTheOldFrame()
{
    Window w;
    QImage white(400, 400, QImage::Format_BGR888);
    white.fill(Qt::white);
    w.capture(white);
    w.setRegion(0, 0, 320, 240);
    w.setLcd("320", "240");
    w.main->StretchToLcd();
    w.main->EncodeLandscape();  // exactly 153600 bytes
    QCOMPARE(w.S().Encoded, 1);
    // The picture is all white, so a single byte other than 0xFF would show that the frame was not
    // filled to its end.
    QVERIFY(std::all_of(w.S().FrameBuffer.begin(), w.S().FrameBuffer.end(), [](std::uint8_t b) { return b == 0xFF; }));

    w.S().Encoded = 0;  // to see that a refusal does not set it
    w.setLcd("321", "240");
    // The stretch accepts 321 x 240; the limit of 153600 bytes applies only when encoding, where
    // this size would need 154080.
    w.main->StretchToLcd();
    // Black encodes to zeros, so any byte written by the refused call would stand out against the
    // 0xFF of the old frame.
    w.S().LcdBitmap.fill(Qt::black);
    w.main->EncodePortrait();
    QCOMPARE(w.main->panelText(4), QStringLiteral("Error : size to large"));
    QCOMPARE(w.S().Encoded, 0);
    QVERIFY(std::all_of(w.S().FrameBuffer.begin(), w.S().FrameBuffer.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

void TestStretchForm::encoderRefusesNegativeSize()
{
    Window w;
    w.capture(pattern(10, 10));
    w.main->StretchToLcd();  // 240 x 320 LCD image
    w.main->EncodePortrait();
    // The whole frame is copied before the refusal, so the last comparison covers every byte and
    // not only the start.
    const QByteArray frame = frameStart(w.S(), 153600);
    w.S().Encoded = 0;
    // As a product this is 153600 bytes, just what fits, so the size limit alone would let it
    // pass.
    w.setLcd("-240", "-320");  // product positive, below the limit
    w.main->EncodePortrait();
    QCOMPARE(w.main->panelText(4), QStringLiteral("Error : LCD size negative"));
    QCOMPARE(w.S().Encoded, 0);
    QCOMPARE(frameStart(w.S(), 153600), frame);
}

void TestStretchForm::encoderWithZeroHeightGivesEmptyFrame()
{
    Window w;
    w.capture(pattern(10, 10));
    w.setLcd("240", "0");
    w.main->StretchToLcd();
    w.main->EncodeLandscape();
    // An empty frame is a success and not a refusal: the flag is set and the error panel stays
    // blank.
    QCOMPARE(w.S().Encoded, 1);
    QCOMPARE(w.main->panelText(4), QString());
}

// Unlike the encoder's own tests these create widgets, which need the QApplication that QTEST_MAIN
// sets up.
QTEST_MAIN(TestStretchForm)
#include "tst_stretch_form.moc"

// Previews at a scale factor above 1 (QT_SCALE_FACTOR, set by the test's CTest entry): the
// capture and LCD previews show the screen's device pixels sampled from the pictures, not a
// logical-size picture enlarged; the mouse still maps logical positions as before.
#include <QMouseEvent>

#include "X11CaptureFixture.h"

using namespace x11test;

class TestCaptureX11HiDpi : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void previewsShowDevicePixels_data();
    void previewsShowDevicePixels();
};

namespace {

QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

// The area as the screen shows it, in device pixels.
QImage devicePixels(QWidget& area)
{
    const QImage image = area.grab().toImage().convertToFormat(QImage::Format_RGB32);
    return image;
}

}  // namespace

void TestCaptureX11HiDpi::initTestCase()
{
    X11_CAPTURE_NEEDS_DISPLAY();
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR"))
        QSKIP("set QT_SCALE_FACTOR (the CTest entries do)");
}

void TestCaptureX11HiDpi::previewsShowDevicePixels_data()
{
    // A window size as a multiple of the box's 320 logical pixels: at 1 (times the scale) the
    // preview's device pixels are the window's own, 1:1; larger, they are sampled from it.
    QTest::addColumn<double>("multiple");
    QTest::newRow("window one to one with the device pixels") << 1.0;
    QTest::newRow("window larger than the device box") << 1.7;
}

void TestCaptureX11HiDpi::previewsShowDevicePixels()
{
    QFETCH(double, multiple);
    Main m;
    m.main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m.main.get()));
    widgets::ImageArea& preview = *m.ui().Source_Image;
    const qreal scale = preview.devicePixelRatioF();
    QVERIFY2(scale > 1.0, "the scale factor did not reach the widgets");
    const int width = int(320 * scale * multiple), height = int(240 * scale * multiple);
    xwindow::TestWindow w(title("hidpi"), 0, 0, width, height);
    // Something in every pixel, so that a pixel shown from the wrong place shows.
    Painter painter(w.id());
    painter.noise(w.id(), width, height, 24, 7);
    m.setRegion({0, 0, width, height});
    m.search(title("hidpi"));
    QCOMPARE(m.ui().HandlNr->text(), QString("OK"));
    X11WindowSystem system;
    const QImage window = render(system, w.id());

    // The capture preview: 320 x 240 logical pixels, 320 x 240 times the scale on the screen.
    QTRY_VERIFY(!preview.picture().isNull());
    const QImage shown = devicePixels(preview);
    const int dw = qRound(320 * scale), dh = qRound(240 * scale);
    QVERIFY2(shown.width() >= dw && shown.height() >= dh, qPrintable(QString("%1 x %2").arg(shown.width()).arg(shown.height())));
    int differ = 0;
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            const int sx = imaging::nearestSample(x, width, dw), sy = imaging::nearestSample(y, height, dh);
            if (multiple == 1.0 && (sx != x || sy != y))
                QFAIL("a one-to-one preview samples another pixel");
            differ += at(shown, x, y) != at(window, sx, sy);
        }
    QCOMPARE(differ, 0);

    // The mouse maps logical positions exactly as at scale 1: the box's middle is the window's.
    QMouseEvent move(QEvent::MouseMove, QPointF(160, 120), preview.mapToGlobal(QPointF(160, 120)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&preview, &move);
    QCOMPARE(m.ui().Mouse_X->text(), QString::number(width / 2));
    QCOMPARE(m.ui().Mouse_Y->text(), QString::number(height / 2));

    // The LCD preview: the LCD image at its own logical size, each of its pixels on the device
    // pixels under it.
    m.ui().BtnStretch->click();
    widgets::ImageArea& lcd = *m.ui().LCD_Image;
    const QImage lcdPicture = lcd.picture();
    QVERIFY(!lcdPicture.isNull());
    const QImage lcdShown = devicePixels(lcd);
    const int lw = qRound(lcdPicture.width() * scale), lh = qRound(lcdPicture.height() * scale);
    differ = 0;
    for (int y = 0; y < lh; ++y)
        for (int x = 0; x < lw; ++x) {
            const int sx = int(x / scale), sy = int(y / scale);  // the LCD pixel under the device pixel
            differ += at(lcdShown, x, y) != at(lcdPicture, std::min(sx, lcdPicture.width() - 1),
                                               std::min(sy, lcdPicture.height() - 1));
        }
    // At a fractional scale a device pixel on an LCD pixel's edge may show its neighbour.
    QVERIFY2(differ <= (scale == 2.0 ? 0 : lw + lh) * 2, qPrintable(QString::number(differ)));
}

QTEST_MAIN(TestCaptureX11HiDpi)
#include "tst_capture_x11_hidpi.moc"

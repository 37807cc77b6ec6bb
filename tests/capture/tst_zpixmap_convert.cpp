// The X11 picture conversion: every pixel format the server may send, and rows of every width.
#include <QColor>
#include <QImage>
#include <QTest>

#include "capture/WindowSystem.h"
#include "capture/x11/ZPixmapConvert.h"

// Feeds hand-made X11 pixel rows to convertZPixmap and reads the result back through
// QImage::pixelColor. One data-driven test varies the pixel layout on a 2 x 2 picture, the other
// varies the row width at the default layout. Both pad the source rows with filler bytes and give
// the target spare room, so a wrong stride or an unpainted margin shows up as a wrong colour.
class TestZPixmapConvert : public QObject {
    Q_OBJECT
private slots:
    void zpixmapConversion_data();
    void zpixmapConversion();
    void zpixmapWideRows_data();
    void zpixmapWideRows();
};

void TestZPixmapConvert::zpixmapConversion_data()
{
    QTest::addColumn<int>("bitsPerPixel");
    QTest::addColumn<bool>("msbFirst");
    QTest::addColumn<QByteArray>("pixel");  // one source pixel
    QTest::addColumn<QColor>("colour");
    // With the least significant byte first, 30 20 10 is blue, green, red. The fourth byte, 0x80,
    // must not change the colour.
    QTest::newRow("32 bpp, alpha dropped")
        << 32 << false << QByteArray("\x30\x20\x10\x80", 4) << QColor(0x10, 0x20, 0x30);
    QTest::newRow("32 bpp, most significant byte first")
        << 32 << true << QByteArray("\x00\x10\x20\x30", 4) << QColor(0x10, 0x20, 0x30);
    QTest::newRow("24 bpp") << 24 << false << QByteArray("\x30\x20\x10", 3) << QColor(0x10, 0x20, 0x30);
    // The five-bit and six-bit maxima, 31 and 63, must both widen to 255. A plain left shift would
    // give 248 and 252.
    QTest::newRow("16 bpp, full scale") << 16 << false << QByteArray("\xff\xff", 2) << QColor(255, 255, 255);
    // The bytes 00 f8 read as 0xf800, exactly the red mask set in the test.
    QTest::newRow("16 bpp, pure red") << 16 << false << QByteArray("\x00\xf8", 2) << QColor(255, 0, 0);
}

void TestZPixmapConvert::zpixmapConversion()
{
    QFETCH(int, bitsPerPixel);
    QFETCH(bool, msbFirst);
    QFETCH(QByteArray, pixel);
    QFETCH(QColor, colour);

    capture::x11::ZPixmapLayout layout;
    layout.bitsPerPixel = bitsPerPixel;
    layout.msbFirst = msbFirst;
    if (bitsPerPixel == 16) {
        layout.redMask = 0xf800;
        layout.greenMask = 0x07e0;
        layout.blueMask = 0x001f;
    }
    // A 2 x 2 source with padded rows, drawn into a 3 x 3 target: the rest turns black.
    const int bytes = bitsPerPixel / 8;
    // At 24 bpp this is 2 * 3 + 4 = 10 bytes. A converter that computed the row length from the
    // width would read 0x55 filler in the second row.
    layout.stride = 2 * bytes + 4;
    QByteArray src(int(layout.stride) * 2, '\x55');
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            src.replace(int(y * layout.stride + x * bytes), bytes, pixel);
    QImage target(3, 3, QImage::Format_BGR888);
    // White is neither a tested margin colour nor the memory's default, so black outside the
    // picture proves that the converter wrote it.
    target.fill(Qt::white);
    capture::PixelTarget t{target.bits(), 3, 3, target.bytesPerLine()};
    capture::x11::convertZPixmap(reinterpret_cast<const std::uint8_t*>(src.constData()), 2, 2, layout, t);
    QCOMPARE(target.pixelColor(0, 0), colour);
    // Pixel (1, 1) depends on both the step between pixels and the step between rows.
    QCOMPARE(target.pixelColor(1, 1), colour);
    QCOMPARE(target.pixelColor(2, 0), QColor(Qt::black));
    QCOMPARE(target.pixelColor(0, 2), QColor(Qt::black));
}

void TestZPixmapConvert::zpixmapWideRows_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("one pixel") << 1;
    QTest::newRow("fifteen pixels") << 15;
    QTest::newRow("sixteen pixels") << 16;
    // 37 is 2 * 16 + 5.
    QTest::newRow("two blocks and a rest") << 37;
    QTest::newRow("full HD row") << 1920;
}

void TestZPixmapConvert::zpixmapWideRows()
{
    QFETCH(int, width);
    // Every pixel distinct, alpha set; the rows padded, the target rows longer than the picture.
    const int height = 3;
    capture::x11::ZPixmapLayout layout;
    // Only the stride is set. The bytes below are written as blue, green, red, unused, so the test
    // relies on the layout's defaults meaning 32 bpp, least significant byte first.
    layout.stride = 4 * width + 8;
    QByteArray src(int(layout.stride) * height, '\x77');
    // The masks wrap each channel into 0 .. 255. In the full HD row, pixel (40, 2) has red 282 &
    // 0xff = 26, green 520 & 0xff = 8 and blue 50.
    auto colourAt = [](int x, int y) { return QColor((x * 7 + y) & 0xff, (x * 13) & 0xff, (x + 5 * y) & 0xff); };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QColor c = colourAt(x, y);
            char* p = src.data() + y * layout.stride + 4 * x;
            p[0] = char(c.blue());
            p[1] = char(c.green());
            p[2] = char(c.red());
            p[3] = char(0xee);
        }
    // QImage aligns its rows to four bytes: at width 37 a row has 39 * 3 = 117 bytes of pixels but
    // takes 120. That is why bytesPerLine() is passed on.
    QImage target(width + 2, height, QImage::Format_BGR888);
    target.fill(Qt::white);
    capture::PixelTarget t{target.bits(), target.width(), height, target.bytesPerLine()};
    capture::x11::convertZPixmap(reinterpret_cast<const std::uint8_t*>(src.constData()), width, height, layout, t);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            if (target.pixelColor(x, y) != colourAt(x, y))
                QFAIL(qPrintable(QString("pixel (%1, %2) is %3").arg(x).arg(y).arg(target.pixelColor(x, y).name())));
        QCOMPARE(target.pixelColor(width, y), QColor(Qt::black));
        QCOMPARE(target.pixelColor(width + 1, y), QColor(Qt::black));
    }
}

QTEST_MAIN(TestZPixmapConvert)
#include "tst_zpixmap_convert.moc"

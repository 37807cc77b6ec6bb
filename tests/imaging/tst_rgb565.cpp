// The RGB565 encoders byte for byte: worked colours, every width in both row orders, the size
// limit, and what a refusal or a smaller frame leaves.
#include <QImage>
#include <QTest>

#include <algorithm>
#include <array>

#include "imaging/Rgb565.h"

#include "ImagingPictures.h"

using namespace imagingtest;

namespace {

// The pixel conversion written out independently of the encoder.
std::array<uchar, 2> expected565(uchar b, uchar g, uchar r)
{
    // Integer division drops the low bits and the multipliers put red in bits 11 to 15, green in 5
    // to 10 and blue in 0 to 4. For red 0x12, green 0x34, blue 0x56 this is 2 * 2048 + 13 * 32 +
    // 10 = 4522, or 0x11AA.
    const unsigned value = unsigned(r / 8) * 2048 + unsigned(g / 4) * 32 + unsigned(b / 8);
    // The high byte goes first whatever the byte order of the host, because it is taken by
    // shifting and not by copying memory.
    return {uchar(value >> 8), uchar(value & 255)};
}

// Takes the colours row by row from the top left. The iterator is not checked against the end of
// the list, so a caller must pass at least w * h colours.
QImage imageOf(int w, int h, std::initializer_list<QRgb> pixels)
{
    QImage image(w, h, QImage::Format_BGR888);
    auto it = pixels.begin();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, *it++);
    return image;
}

// Copies the first n bytes, zeros included, so that QCOMPARE can print a difference. n must not
// exceed 153600, because nothing here checks it.
QByteArray frameBytes(const std::array<std::uint8_t, 153600>& frame, std::size_t n)
{
    return QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(n));
}

}  // namespace

// QTest carries column values as meta-types, which addColumn and QFETCH need for these enums. The
// macro specialises a Qt template, so it has to stand at global scope, outside the anonymous
// namespace.
Q_DECLARE_METATYPE(imaging::RowOrder)
Q_DECLARE_METATYPE(imaging::EncodeStatus)

class TestRgb565 : public QObject {
    Q_OBJECT
private slots:
    // QTest calls a slot ending in _data to fill the table for the slot of the same name, then
    // runs that slot once per row. Renaming one of a pair without the other breaks the link.
    void encodesWorkedColours_data();
    void encodesWorkedColours();
    void encodesTwoByTwoFrames_data();
    void encodesTwoByTwoFrames();
    void encodesEveryWidthAndBothOrders_data();
    void encodesEveryWidthAndBothOrders();
    void landscapeStartsBottomLeft();
    void sizeLimit_data();
    void sizeLimit();
    void refusalsKeepTheFrame_data();
    void refusalsKeepTheFrame();
    void emptySidesGiveEmptyFrames();
    void smallerFrameOverwritesOnlyItsLength();
};

void TestRgb565::encodesWorkedColours_data()
{
    QTest::addColumn<QRgb>("colour");
    QTest::addColumn<QByteArray>("bytes");
    // The explicit length 2 is needed because a plain string constructor would stop at the zero
    // byte and lose it.
    QTest::newRow("red") << qRgb(0xFF, 0, 0) << QByteArray("\xF8\x00", 2);
    QTest::newRow("green") << qRgb(0, 0xFF, 0) << QByteArray("\x07\xE0", 2);
    QTest::newRow("blue") << qRgb(0, 0, 0xFF) << QByteArray("\x00\x1F", 2);
    QTest::newRow("white") << qRgb(0xFF, 0xFF, 0xFF) << QByteArray("\xFF\xFF", 2);
    QTest::newRow("black") << qRgb(0, 0, 0) << QByteArray("\x00\x00", 2);
    // 0x80 gives 16, 32 and 16 after the divisions: 32768 + 1024 + 16 = 33808, or 0x8410.
    QTest::newRow("grey") << qRgb(0x80, 0x80, 0x80) << QByteArray("\x84\x10", 2);
    // Three different channel values, so swapped channels or swapped output bytes would show,
    // which the grey row cannot reveal.
    QTest::newRow("mixed") << qRgb(0x12, 0x34, 0x56) << QByteArray("\x11\xAA", 2);
    // Truncation, never rounding.
    QTest::newRow("red 07 truncates to 0") << qRgb(0x07, 0, 0) << QByteArray("\x00\x00", 2);
    // Green keeps six bits and loses only two, so 3 is the largest value that vanishes, against 7
    // for red and blue.
    QTest::newRow("green 03 truncates to 0") << qRgb(0, 0x03, 0) << QByteArray("\x00\x00", 2);
    QTest::newRow("blue 07 truncates to 0") << qRgb(0, 0, 0x07) << QByteArray("\x00\x00", 2);
    QTest::newRow("red 0F keeps 1") << qRgb(0x0F, 0, 0) << QByteArray("\x08\x00", 2);
    QTest::newRow("green 07 keeps 1") << qRgb(0, 0x07, 0) << QByteArray("\x00\x20", 2);
    QTest::newRow("blue 0F keeps 1") << qRgb(0, 0, 0x0F) << QByteArray("\x00\x01", 2);
}

void TestRgb565::encodesWorkedColours()
{
    QFETCH(QRgb, colour);
    QFETCH(QByteArray, bytes);
    // In a 1-pixel image and as every pixel of a 40-pixel row (the wide path).
    for (int w : {1, 40}) {
        QImage image(w, 1, QImage::Format_BGR888);
        image.fill(QColor::fromRgb(colour));
        std::array<std::uint8_t, 153600> frame{};
        const auto result = imaging::encodeRgb565(viewOf(image), w, 1, imaging::RowOrder::TopFirst, frame.data(),
                                                  frame.size());
        QCOMPARE(result.status, imaging::EncodeStatus::Ok);
        // Two bytes per pixel: 2 for the single pixel, 80 for the row of 40.
        QCOMPARE(result.length, std::size_t(2 * w));
        QCOMPARE(frameBytes(frame, result.length), bytes.repeated(w));
    }
}

void TestRgb565::encodesTwoByTwoFrames_data()
{
    QTest::addColumn<imaging::RowOrder>("order");
    QTest::addColumn<QByteArray>("bytes");
    // The picture is red, green above blue, white. Both orders keep the pixels of a row from left
    // to right; only the sequence of the rows changes, so this is a flip and not a rotation.
    QTest::newRow("portrait: top row first") << imaging::RowOrder::TopFirst
                                             << QByteArray("\xF8\x00\x07\xE0\x00\x1F\xFF\xFF", 8);
    QTest::newRow("landscape: bottom row first") << imaging::RowOrder::BottomFirst
                                                 << QByteArray("\x00\x1F\xFF\xFF\xF8\x00\x07\xE0", 8);
}

void TestRgb565::encodesTwoByTwoFrames()
{
    QFETCH(imaging::RowOrder, order);
    QFETCH(QByteArray, bytes);
    const QImage image = imageOf(2, 2, {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)});
    std::array<std::uint8_t, 153600> frame{};
    const auto result = imaging::encodeRgb565(viewOf(image), 2, 2, order, frame.data(), frame.size());
    QCOMPARE(result.status, imaging::EncodeStatus::Ok);
    QCOMPARE(result.length, std::size_t(8));
    QCOMPARE(frameBytes(frame, 8), bytes);
}

void TestRgb565::encodesEveryWidthAndBothOrders_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    // The widths lie just below, on and just above 32 and 64, so that rows with different
    // remainders are encoded; 45, for example, leaves 13 pixels after one block of 32. Five rows
    // are enough to tell the two orders apart.
    for (int w : {1, 2, 3, 31, 32, 33, 45, 63, 64, 65, 240, 320})
        QTest::addRow("%d wide", w) << w << 5;
}

void TestRgb565::encodesEveryWidthAndBothOrders()
{
    QFETCH(int, w);
    QFETCH(int, h);
    // The picture is one column larger than encoded: the extra column must not be read.
    const QImage image = randomImage(w + 1, h, quint32(w));
    for (auto order : {imaging::RowOrder::TopFirst, imaging::RowOrder::BottomFirst}) {
        std::array<std::uint8_t, 153600> frame{};
        const auto result = imaging::encodeRgb565(viewOf(image), w, h, order, frame.data(), frame.size());
        QCOMPARE(result.status, imaging::EncodeStatus::Ok);
        QCOMPARE(result.length, std::size_t(w * h * 2));
        QByteArray want;
        for (int i = 0; i < h; ++i) {
            // With five rows, BottomFirst visits y = 4, 3, 2, 1, 0.
            const int y = order == imaging::RowOrder::TopFirst ? i : h - 1 - i;
            // Going through constScanLine respects the picture's own row stride, which can be
            // longer than three bytes per encoded pixel.
            const uchar* row = image.constScanLine(y);
            for (int x = 0; x < w; ++x) {
                // The bytes are passed in memory order, which for BGR888 is blue, green, red, the
                // order of expected565's parameters.
                const auto two = expected565(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
                want.append(char(two[0])).append(char(two[1]));
            }
        }
        QCOMPARE(frameBytes(frame, result.length), want);
    }
}

void TestRgb565::landscapeStartsBottomLeft()
{
    QImage image(320, 240, QImage::Format_BGR888);
    image.fill(Qt::black);
    image.setPixel(0, 239, qRgb(0x12, 0x34, 0x56));  // bottom left
    image.setPixel(0, 0, qRgb(0xFF, 0, 0));          // top left
    std::array<std::uint8_t, 153600> frame{};
    auto result = imaging::encodeRgb565(viewOf(image), 320, 240, imaging::RowOrder::BottomFirst, frame.data(),
                                        frame.size());
    QCOMPARE(result.length, std::size_t(153600));
    QCOMPARE(frameBytes(frame, 2), QByteArray("\x11\xAA", 2));
    // A row takes 320 * 2 = 640 bytes, so the top row, sent last, begins at 153600 - 640 = 152960.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(frame.data()) + 153600 - 640, 2), QByteArray("\xF8\x00", 2));
    // The same buffer is used again: the first two bytes must change from the bottom left colour
    // to the top left one.
    result = imaging::encodeRgb565(viewOf(image), 320, 240, imaging::RowOrder::TopFirst, frame.data(), frame.size());
    QCOMPARE(frameBytes(frame, 2), QByteArray("\xF8\x00", 2));
}

void TestRgb565::sizeLimit_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("240 x 320 = 153600 bytes, just fits") << 240 << 320 << true;
    QTest::newRow("320 x 240 = 153600 bytes, just fits") << 320 << 240 << true;
    QTest::newRow("321 x 240 = 154080 bytes, too large") << 321 << 240 << false;
    QTest::newRow("320 x 320, too large") << 320 << 320 << false;
    // 65536 * 32768 is 2^31 pixels, or 2^32 bytes. In 32-bit arithmetic that length would wrap to
    // 0 and look as if it fitted.
    QTest::newRow("product beyond 32 bits") << 65536 << 32768 << false;
}

void TestRgb565::sizeLimit()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(bool, accepted);
    // The picture is capped at 400 a side so that the huge case does not allocate gigabytes. There
    // it is smaller than the size asked for, yet TooLarge is expected, so the limit has to be
    // judged before the fit.
    QImage image(std::min(w, 400), std::min(h, 400), QImage::Format_BGR888);
    image.fill(Qt::white);
    std::array<std::uint8_t, 153600> frame{};
    const auto result = imaging::encodeRgb565(viewOf(image), w, h, imaging::RowOrder::BottomFirst, frame.data(),
                                              frame.size());
    QCOMPARE(result.status, accepted ? imaging::EncodeStatus::Ok : imaging::EncodeStatus::TooLarge);
    QCOMPARE(result.length, accepted ? std::size_t(153600) : std::size_t(0));
    // The last byte shows both outcomes: white reaches the very end of a full frame, while a
    // refusal leaves the initial zero.
    QCOMPARE(frame[153599], accepted ? std::uint8_t(0xFF) : std::uint8_t(0));
}

void TestRgb565::refusalsKeepTheFrame_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<imaging::EncodeStatus>("status");
    // This size also exceeds the 10 x 10 picture, so the row fixes which of the two refusals wins.
    QTest::newRow("too large") << 321 << 240 << imaging::EncodeStatus::TooLarge;
    QTest::newRow("negative width") << -1 << 10 << imaging::EncodeStatus::NegativeSize;
    QTest::newRow("negative height") << 10 << -1 << imaging::EncodeStatus::NegativeSize;
    // 300 * 300 * 2 = 180000 bytes would be over the limit, so the sign must be tested before the
    // product is used.
    QTest::newRow("both negative, positive product") << -300 << -300 << imaging::EncodeStatus::NegativeSize;
    // 11 x 10 needs only 220 bytes, which leaves the picture's width as the sole reason to refuse.
    QTest::newRow("wider than the picture") << 11 << 10 << imaging::EncodeStatus::ImageTooSmall;
    QTest::newRow("taller than the picture") << 10 << 11 << imaging::EncodeStatus::ImageTooSmall;
}

void TestRgb565::refusalsKeepTheFrame()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(imaging::EncodeStatus, status);
    QImage image(10, 10, QImage::Format_BGR888);
    image.fill(Qt::white);
    std::array<std::uint8_t, 153600> frame;
    // 0x5A is neither the 0xFF that white encodes to nor a cleared zero, so both a partial write
    // and a wipe would be noticed.
    frame.fill(0x5A);
    const auto result = imaging::encodeRgb565(viewOf(image), w, h, imaging::RowOrder::TopFirst, frame.data(),
                                              frame.size());
    QCOMPARE(result.status, status);
    QCOMPARE(result.length, std::size_t(0));
    QVERIFY(std::all_of(frame.begin(), frame.end(), [](std::uint8_t b) { return b == 0x5A; }));
}

void TestRgb565::emptySidesGiveEmptyFrames()
{
    std::array<std::uint8_t, 153600> frame;
    frame.fill(0x5A);
    // No picture is needed for an empty frame: a null one is never read.
    for (auto [w, h] : {std::pair{0, 0}, std::pair{240, 0}, std::pair{0, 320}}) {
        const auto result = imaging::encodeRgb565(imaging::ConstBgrView{}, w, h, imaging::RowOrder::TopFirst,
                                                  frame.data(), frame.size());
        // One zero side is enough for success with length 0; the missing picture must not turn it
        // into ImageTooSmall.
        QCOMPARE(result.status, imaging::EncodeStatus::Ok);
        QCOMPARE(result.length, std::size_t(0));
    }
    QCOMPARE(frame[0], std::uint8_t(0x5A));
    QCOMPARE(imaging::rgb565FrameLength(-5, 10), std::int64_t(0));
    // The product of two negative sides is positive, so a plain multiplication would give 100 here
    // instead of 0.
    QCOMPARE(imaging::rgb565FrameLength(-5, -10), std::int64_t(0));
    QCOMPARE(imaging::rgb565FrameLength(240, 320), std::int64_t(153600));
}

void TestRgb565::smallerFrameOverwritesOnlyItsLength()
{
    std::array<std::uint8_t, 153600> frame{};
    QImage white(240, 320, QImage::Format_BGR888);
    // Filling the whole buffer with 0xFF first makes the untouched tail recognisable after the
    // small frame.
    white.fill(Qt::white);
    QCOMPARE(imaging::encodeRgb565(viewOf(white), 240, 320, imaging::RowOrder::TopFirst, frame.data(), frame.size())
                 .length,
             std::size_t(153600));
    QImage red(10, 5, QImage::Format_BGR888);
    red.fill(QColor(255, 0, 0));
    QCOMPARE(imaging::encodeRgb565(viewOf(red), 10, 5, imaging::RowOrder::TopFirst, frame.data(), frame.size()).length,
             std::size_t(100));
    // 10 * 5 pixels make 100 bytes, the two-byte red repeated 50 times.
    QCOMPARE(frameBytes(frame, 100), QByteArray("\xF8\x00", 2).repeated(50));
    QVERIFY(std::all_of(frame.begin() + 100, frame.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

// No application object is created; the cases work on QImage and plain buffers and need no event
// loop or widgets. The include below it supplies the meta-object code for a Q_OBJECT class defined
// in a .cpp file.
QTEST_APPLESS_MAIN(TestRgb565)
#include "tst_rgb565.moc"

// The area-average resampler against an exact reference, the RGB565 encoders byte for byte,
// and the clamp.
#include <QImage>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <vector>

#include "imaging/AreaResampler.h"
#include "imaging/Clamp.h"
#include "imaging/DisplayPixels.h"
#include "imaging/Rgb565.h"

#include "CountingNew.h"

using imaging::Region;
// Checks the scaler and the RGB565 encoder against slow, separately written calculations, and a
// few integer helpers against tables. Pictures are generated from fixed seeds, wrapped in views
// that borrow their memory, and scaled or encoded into buffers filled with a known value
// beforehand, so that missing or stray writes show. The scaler is compared with an average
// computed in doubles, the encoder with plain arithmetic on each pixel. Several tests call one
// resampler repeatedly on purpose, because it keeps tables between calls and these must suit the
// next request.
Q_DECLARE_METATYPE(imaging::Region)
Q_DECLARE_METATYPE(imaging::RowOrder)
Q_DECLARE_METATYPE(imaging::EncodeStatus)
Q_DECLARE_METATYPE(imaging::LcdSizeCheck)

namespace {

// The same size and seed give the same picture, so a failure can be repeated. Only the 3 * w pixel
// bytes of a row are set; its padding stays undefined and must be left out of comparisons.
QImage randomImage(int w, int h, quint32 seed)
{
    QImage image(w, h, QImage::Format_BGR888);
    QRandomGenerator rng(seed);
    for (int y = 0; y < h; ++y) {
        uchar* row = image.scanLine(y);
        for (int i = 0; i < 3 * w; ++i)
            row[i] = uchar(rng.bounded(256));
    }
    return image;
}

// The view only points into the picture, which must outlive it. The pixel size is not passed and
// keeps its default, whereas FourBytePicture passes 4.
imaging::ConstBgrView viewOf(const QImage& image)
{
    return {image.constBits(), image.width(), image.height(), image.bytesPerLine()};
}

// Chosen for pictures that are not const. Asking for writable bits makes a shared QImage take its
// own copy first, so writing through the view cannot change another image.
imaging::BgrView viewOf(QImage& image)
{
    return {image.bits(), image.width(), image.height(), image.bytesPerLine()};
}

// The pixels of a 24-bit picture as 4-byte pixels, the way a 32-bit server picture holds them:
// every fourth byte and the padding after each row random.
class FourBytePicture {
public:
    // Each row takes 4 bytes a pixel plus 12 of padding: 5 pixels need 32 bytes.
    FourBytePicture(const QImage& image, quint32 seed)
        : width_(image.width()), height_(image.height()), stride_(4 * std::ptrdiff_t(image.width()) + 12)
    {
        QRandomGenerator rng(seed);
        bytes_.resize(std::size_t(stride_) * std::size_t(height_) + 1);
        // Noise goes everywhere first and the colours are written over it. A scaler that mixed in
        // a fourth byte or the padding would then differ from its result for the 3-byte picture.
        for (uchar& b : bytes_)
            b = uchar(rng.bounded(256));
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                std::copy_n(image.constScanLine(y) + 3 * x, 3, bytes_.data() + y * stride_ + 4 * x);
    }
    // Points into bytes_, so the view is valid only while this object lives.
    imaging::ConstBgrView view() const { return {bytes_.data(), width_, height_, stride_, 4}; }

private:
    std::vector<uchar> bytes_;
    int width_, height_;
    std::ptrdiff_t stride_;
};

// The pixel bytes of a 24-bit picture, row padding left out.
QByteArray pixelBytes(const QImage& image)
{
    QByteArray bytes;
    // Goes row by row because QImage pads rows to a multiple of 4 bytes, and the padding would
    // make equal pictures compare unequal: 5 pixels are 15 bytes in a row of 16.
    for (int y = 0; y < image.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(image.constScanLine(y)), 3 * image.width());
    return bytes;
}

// Exact area average in doubles, straight from the definition: destination pixel (j, r)
// covers source x from xs + (xe - xs) j / w to xs + (xe - xs) (j + 1) / w (either way round),
// rows likewise; each source pixel counts with the area of it that is covered, pixels outside
// the picture as black.
std::vector<double> referenceScale(const QImage& src, Region g, int w, int h)
{
    std::vector<double> out(std::size_t(w) * std::size_t(h) * 3, 0.0);
    // An empty region has area 0, which would be divided by below; the zeros already in place are
    // the black expected for it.
    if (g.xe == g.xs || g.ye == g.ys)
        return out;
    // Length shared by the span a to b and pixel i, which reaches from i to i + 1. For the span 0
    // to 2.5, pixels 0, 1 and 2 give 1, 1 and 0.5.
    auto overlap = [](double a, double b, int i) { return std::max(0.0, std::min(b, i + 1.0) - std::max(a, double(i))); };
    for (int r = 0; r < h; ++r) {
        // The corners become doubles before they are subtracted, as the difference of extreme
        // corners does not fit an int. With corners 3 and 0 onto 2 rows, row 0 runs from 3 to 1.5
        // and the swap below puts that in order.
        double y0 = g.ys + (double(g.ye) - g.ys) * r / h, y1 = g.ys + (double(g.ye) - g.ys) * (r + 1) / h;
        if (y0 > y1)
            std::swap(y0, y1);
        for (int j = 0; j < w; ++j) {
            double x0 = g.xs + (double(g.xe) - g.xs) * j / w, x1 = g.xs + (double(g.xe) - g.xs) * (j + 1) / w;
            if (x0 > x1)
                std::swap(x0, x1);
            double sum[3] = {0, 0, 0};
            // Pixels outside the picture add nothing: only those inside are visited.
            const int yFrom = int(std::max(std::floor(y0), 0.0)), yTo = int(std::min(std::ceil(y1), double(src.height())));
            // For a region wholly to the right, the start lies beyond the end and the loop does
            // not run, which leaves the sum at 0.
            const int xFrom = int(std::max(std::floor(x0), 0.0)), xTo = int(std::min(std::ceil(x1), double(src.width())));
            for (int y = yFrom; y < yTo; ++y) {
                const double fy = overlap(y0, y1, y);
                for (int x = xFrom; x < xTo; ++x) {
                    const double fx = overlap(x0, x1, x);
                    const uchar* p = src.constScanLine(y) + 3 * x;
                    for (int c = 0; c < 3; ++c)
                        sum[c] += fx * fy * p[c];
                }
            }
            // The full covered area, including what lies outside the picture, so pixels at the
            // border get darker instead of being averaged over the inside part alone.
            const double area = (x1 - x0) * (y1 - y0);
            for (int c = 0; c < 3; ++c)
                out[(std::size_t(r) * w + j) * 3 + c] = sum[c] / area;
        }
    }
    return out;
}

// Half a step, and what the reference's own double arithmetic may be off.
constexpr double kHalf = 0.5 + 1e-9;

// Largest difference over the colour bytes of the picture. The reference has no row padding, so
// its index is built from the width while the picture goes through constScanLine.
double maxError(const QImage& got, const std::vector<double>& want)
{
    double worst = 0;
    for (int y = 0; y < got.height(); ++y)
        for (int i = 0; i < 3 * got.width(); ++i)
            worst = std::max(worst, std::abs(got.constScanLine(y)[i] - want[std::size_t(y) * got.width() * 3 + i]));
    return worst;
}

// The pixel conversion written out independently of the encoder.
std::array<uchar, 2> expected565(uchar b, uchar g, uchar r)
{
    // Dividing drops the low bits, 3 of red and blue and 2 of green. Red 0x12, green 0x34 and blue
    // 0x56 become 2, 13 and 10, and 2 * 2048 + 13 * 32 + 10 = 4522, which is 0x11AA.
    const unsigned value = unsigned(r / 8) * 2048 + unsigned(g / 4) * 32 + unsigned(b / 8);
    // The high byte goes first, whatever the byte order of the machine.
    return {uchar(value >> 8), uchar(value & 255)};
}

// Takes the colours row by row from the top left. The list must hold at least w * h of them, since
// the iterator is not checked against its end.
QImage imageOf(int w, int h, std::initializer_list<QRgb> pixels)
{
    QImage image(w, h, QImage::Format_BGR888);
    auto it = pixels.begin();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, *it++);
    return image;
}

// Copies the first n bytes of the frame; n must not exceed the 153600 the array holds.
QByteArray frameBytes(const std::array<std::uint8_t, 153600>& frame, std::size_t n)
{
    return QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(n));
}

}  // namespace

// Qt Test finds the tests through the private slots and runs them in the order declared here. Each
// test builds its own pictures and resampler, so none depends on an earlier one.
class TestImaging : public QObject {
    Q_OBJECT
private slots:
    void scaleMatchesExactAverage_data();
    void scaleMatchesExactAverage();
    void scaleRoundsToNearestOverRandomGeometry_data();
    void scaleRoundsToNearestOverRandomGeometry();
    void flatColourStaysExact();
    void wholeBlocksRoundExactly_data();
    void wholeBlocksRoundExactly();
    void emptyRegionGivesBlack();
    void regionOutsideThePictureIsBlack();
    void destinationRowPaddingIsLeftAlone();
    void sameGeometryAgainAllocatesNothing();
    void unsupportedRequestsAreRefused_data();
    void unsupportedRequestsAreRefused();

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

    void clamp_data();
    void clamp();
    void regionEnd_data();
    void regionEnd();
    void lcdSizeCheck_data();
    void lcdSizeCheck();

    void previewSamplesUnderEachCentre();
};

void TestImaging::scaleMatchesExactAverage_data()
{
    QTest::addColumn<int>("srcW");
    QTest::addColumn<int>("srcH");
    QTest::addColumn<Region>("region");
    QTest::addColumn<int>("dstW");
    QTest::addColumn<int>("dstH");
    QTest::newRow("5x3 to 2x2, fractional") << 5 << 3 << Region{0, 0, 5, 3} << 2 << 2;
    QTest::newRow("3x7 to 4x2, up across, down along") << 3 << 7 << Region{0, 0, 3, 7} << 4 << 2;
    QTest::newRow("offset fractional region") << 9 << 8 << Region{1, 2, 8, 7} << 3 << 4;
    QTest::newRow("integer ratio 2") << 16 << 12 << Region{0, 0, 16, 12} << 8 << 6;
    // 26 columns onto 13 and 14 rows onto 7: exact 2 x 2 blocks that start at odd coordinates.
    QTest::newRow("integer ratio 2, odd widths, offset") << 40 << 30 << Region{3, 5, 29, 19} << 13 << 7;
    QTest::newRow("integer ratio 2, one pixel") << 4 << 4 << Region{1, 1, 3, 3} << 1 << 1;
    QTest::newRow("integer ratio 2, wide rows") << 220 << 10 << Region{7, 1, 207, 9} << 100 << 4;
    QTest::newRow("integer ratio 3 by 2") << 18 << 8 << Region{0, 0, 18, 8} << 6 << 4;
    QTest::newRow("integer ratio 5 by 7") << 25 << 21 << Region{0, 0, 25, 21} << 5 << 3;
    QTest::newRow("integer ratio 1 by 200, sums past 16 bits") << 6 << 401 << Region{1, 0, 5, 400} << 4 << 2;
    QTest::newRow("unscaled copy") << 6 << 5 << Region{0, 0, 6, 5} << 6 << 5;
    QTest::newRow("upscaling 3x2 to 7x5") << 3 << 2 << Region{0, 0, 3, 2} << 7 << 5;
    QTest::newRow("upscaling by 4") << 4 << 3 << Region{0, 0, 4, 3} << 16 << 12;
    // The first destination column covers source columns 5 down to 2.5, so the middle column is
    // shared half and half, as in the upright case.
    QTest::newRow("mirrored left-right") << 5 << 3 << Region{5, 0, 0, 3} << 2 << 2;
    QTest::newRow("mirrored top-bottom") << 5 << 3 << Region{0, 3, 5, 0} << 2 << 2;
    QTest::newRow("mirrored both, ratio 2") << 8 << 6 << Region{8, 6, 0, 0} << 4 << 3;
    QTest::newRow("mirrored upscaling") << 3 << 4 << Region{3, 1, 0, 4} << 5 << 5;
    // The first destination pixel covers columns -2 to 1 and rows -1 to 1, an area of 6 with only
    // one source pixel in it. The result is a sixth of that pixel.
    QTest::newRow("reaching outside every side") << 5 << 3 << Region{-2, -1, 7, 5} << 3 << 3;
    // Destination columns 2 and 3 cover source columns 6 to 10, past the 6 columns of the picture,
    // and must come out black; the same goes for the rows.
    QTest::newRow("reaching outside, ratio 2") << 6 << 6 << Region{2, 2, 10, 10} << 4 << 4;
    QTest::newRow("long reduction, 400 columns to 3") << 400 << 3 << Region{0, 0, 400, 3} << 3 << 1;
    QTest::newRow("31 rows a pixel, still 16-bit sums") << 5 << 93 << Region{0, 0, 5, 93} << 2 << 3;
    // The width is 2^32 - 1, more than an int holds, so subtracting the corners in 32 bits would
    // go wrong. Five columns among some 2^31 weigh next to nothing, so the result is black.
    QTest::newRow("extreme corners") << 5 << 3 << Region{INT_MIN, -1, INT_MAX, 4} << 2 << 2;
    QTest::newRow("extreme corners, mirrored") << 5 << 3 << Region{INT_MAX, 3, -3, INT_MIN} << 3 << 2;
    // Sides with no common factor with the destination's: the area stays past 2^23.
    QTest::newRow("area past 2^23, inside the picture, mirrored") << 2900 << 2900 << Region{2899, 1, 3, 2900} << 3 << 2;
    QTest::newRow("long reduction, 300 rows to 2") << 4 << 300 << Region{0, 0, 4, 300} << 2 << 2;
    // 333 columns onto 37 are exactly 9 each, while 517 rows onto 320 do not divide evenly.
    QTest::newRow("sums past 16 bits, many columns a pixel") << 340 << 520 << Region{3, 2, 336, 519} << 37 << 320;
    // The two directions differ in kind: 8 whole columns a pixel, but 3.375 rows.
    QTest::newRow("capture to LCD, wide") << 192 << 108 << Region{0, 0, 192, 108} << 24 << 32;
    QTest::newRow("enlarging a 100 x 100 region to the LCD") << 120 << 120 << Region{10, 10, 110, 110} << 240 << 320;
    QTest::newRow("enlarging 7 x 5 to the LCD") << 40 << 30 << Region{31, 17, 38, 22} << 240 << 320;
    QTest::newRow("reducing across a wide region, enlarging down") << 600 << 10 << Region{0, 0, 600, 10} << 240 << 320;
    QTest::newRow("enlarging across, reducing down") << 50 << 400 << Region{0, 0, 50, 400} << 240 << 60;
    QTest::newRow("capture strip to LCD") << 192 << 108 << Region{55, 0, 136, 108} << 24 << 32;
}

void TestImaging::scaleMatchesExactAverage()
{
    QFETCH(int, srcW);
    QFETCH(int, srcH);
    QFETCH(Region, region);
    QFETCH(int, dstW);
    QFETCH(int, dstH);
    const QImage src = randomImage(srcW, srcH, quint32(srcW * 131 + srcH));
    QImage dst(dstW, dstH, QImage::Format_BGR888);
    // A pixel the scaler failed to write would stay magenta and be caught by the comparison.
    dst.fill(Qt::magenta);
    imaging::AreaResampler resampler;
    QVERIFY(resampler.resample(viewOf(src), region, viewOf(dst)));
    QCOMPARE_LE(maxError(dst, referenceScale(src, region, dstW, dstH)), kHalf);
    // A second picture through the same tables must come out as right.
    const QImage other = randomImage(srcW, srcH, 7);
    QVERIFY(resampler.resample(viewOf(other), region, viewOf(dst)));
    QCOMPARE_LE(maxError(dst, referenceScale(other, region, dstW, dstH)), kHalf);
    // The same pictures as 4-byte pixels: byte for byte the same result, in a fresh resampler
    // and in one whose tables were built for 3-byte pixels.
    imaging::AreaResampler fresh;
    for (const QImage* picture : {&src, &other}) {
        // In the second round this resampler was last used with 4-byte pixels, so the way back to
        // 3-byte ones is tested too.
        QVERIFY(resampler.resample(viewOf(*picture), region, viewOf(dst)));
        const QByteArray want = pixelBytes(dst);
        const FourBytePicture wide(*picture, quint32(srcW + 3 * srcH));
        for (imaging::AreaResampler* r : {&fresh, &resampler}) {
            // Cleared again so that the right bytes left by the previous call cannot pass for a
            // new result.
            dst.fill(Qt::magenta);
            QVERIFY(r->resample(wide.view(), region, viewOf(dst)));
            QCOMPARE(pixelBytes(dst), want);
        }
        // The picture now holds the result from 4-byte pixels, so that path is also measured
        // against the reference itself.
        QCOMPARE_LE(maxError(dst, referenceScale(*picture, region, dstW, dstH)), kHalf);
    }
}

void TestImaging::scaleRoundsToNearestOverRandomGeometry_data()
{
    QTest::addColumn<int>("largest");             // bound of the picture's sides
    QTest::addColumn<int>("largestDestination");  // and of the destination's
    QTest::addColumn<int>("cases");
    QTest::newRow("small pictures, any corners") << 40 << 40 << 400;
    QTest::newRow("LCD-sized pictures") << 330 << 330 << 40;
    QTest::newRow("large regions onto small pictures") << 700 << 60 << 30;
}

void TestImaging::scaleRoundsToNearestOverRandomGeometry()
{
    // Reductions, enlargements, mirrored and outside regions, every path: each value at most
    // 0.5 from the exact mean.
    QFETCH(int, largest);
    QFETCH(int, largestDestination);
    QFETCH(int, cases);
    QRandomGenerator rng(20261222u + quint32(largest));
    // One resampler serves the whole run, so tables left from one geometry must never leak into
    // the next.
    imaging::AreaResampler resampler;
    for (int i = 0; i < cases; ++i) {
        const int srcW = 1 + int(rng.bounded(largest)), srcH = 1 + int(rng.bounded(largest));
        const int dstW = 1 + int(rng.bounded(largestDestination)), dstH = 1 + int(rng.bounded(largestDestination));
        // bounded(side + 9) gives 0 to side + 8, so corners lie from -4 to side + 4. Two equal
        // corners can occur; the region is then empty and black is expected.
        auto corner = [&](int side) { return int(rng.bounded(side + 9)) - 4; };
        // Values in braces are evaluated from left to right, so the random sequence, and with it
        // the region, is the same with each compiler.
        Region region{corner(srcW), corner(srcH), corner(srcW), corner(srcH)};
        if (i % 4 == 0)  // whole blocks, the integer-ratio paths (2 x 2 included)
            region = Region{0, 0, dstW * (1 + i / 4 % 3), dstH * (1 + i / 12 % 2)};
        const QImage src = randomImage(srcW, srcH, quint32(i));
        QImage dst(dstW, dstH, QImage::Format_BGR888);
        QVERIFY(resampler.resample(viewOf(src), region, viewOf(dst)));
        const double error = maxError(dst, referenceScale(src, region, dstW, dstH));
        // Printed before the comparison, which leaves the function on failure and would report
        // only the size of the error.
        if (error > kHalf)
            qWarning("%dx%d region %d,%d-%d,%d to %dx%d", srcW, srcH, region.xs, region.ys, region.xe, region.ye,
                     dstW, dstH);
        QCOMPARE_LE(error, kHalf);
        // The same picture as 4-byte pixels gives the same bytes.
        const QByteArray want = pixelBytes(dst);
        // The temporary picture lives until the end of this statement, so its view is valid
        // throughout the call.
        QVERIFY(resampler.resample(FourBytePicture(src, quint32(~i)).view(), region, viewOf(dst)));
        if (pixelBytes(dst) != want)
            qWarning("4-byte pixels: %dx%d region %d,%d-%d,%d to %dx%d", srcW, srcH, region.xs, region.ys, region.xe,
                     region.ye, dstW, dstH);
        QCOMPARE(pixelBytes(dst), want);
    }
}

void TestImaging::flatColourStaysExact()
{
    // Weights add up exactly, so no rounding drift: fractional ratio and partial edge pixels.
    QImage src(37, 23, QImage::Format_BGR888);
    // The mean of equal values is that value, so the expected result needs no reference and no
    // tolerance.
    src.fill(QColor(201, 77, 3));
    QImage dst(11, 7, QImage::Format_BGR888);
    imaging::AreaResampler resampler;
    QVERIFY(resampler.resample(viewOf(src), Region{2, 1, 35, 22}, viewOf(dst)));
    for (int y = 0; y < dst.height(); ++y)
        for (int x = 0; x < dst.width(); ++x)
            QCOMPARE(dst.pixel(x, y), qRgb(201, 77, 3));
}

void TestImaging::wholeBlocksRoundExactly_data()
{
    QTest::addColumn<int>("rx");
    QTest::addColumn<int>("ry");
    QTest::addColumn<int>("dstW");
    QTest::addColumn<int>("dstH");
    QTest::newRow("2 x 2, 50 wide") << 2 << 2 << 50 << 3;
    QTest::newRow("2 x 2, 37 wide") << 2 << 2 << 37 << 2;
    QTest::newRow("2 x 2, 9 wide") << 2 << 2 << 9 << 2;
    QTest::newRow("3 x 2") << 3 << 2 << 20 << 3;
    QTest::newRow("1 x 1, a copy") << 1 << 1 << 33 << 2;
}

void TestImaging::wholeBlocksRoundExactly()
{
    // Whole blocks inside the picture: the mean rounded half up, exactly.
    QFETCH(int, rx);
    QFETCH(int, ry);
    QFETCH(int, dstW);
    QFETCH(int, dstH);
    // Leaves a border of 5 columns and 3 rows, so each block lies fully inside and reading from
    // the wrong start would show.
    const int x0 = 5, y0 = 3;
    const QImage src = randomImage(dstW * rx + 2 * x0, dstH * ry + 2 * y0, quint32(dstW * 7 + rx));
    QImage dst(dstW, dstH, QImage::Format_BGR888);
    imaging::AreaResampler resampler;
    QVERIFY(resampler.resample(viewOf(src), Region{x0, y0, x0 + dstW * rx, y0 + dstH * ry}, viewOf(dst)));
    // The largest block here has 6 pixels, so a channel's sum is at most 1530.
    const int area = rx * ry;
    for (int y = 0; y < dstH; ++y)
        for (int x = 0; x < dstW; ++x)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int v = 0; v < ry; ++v)
                    for (int u = 0; u < rx; ++u)
                        sum += src.constScanLine(y0 + y * ry + v)[3 * (x0 + x * rx + u) + c];
                // Stricter than the half-step limit used elsewhere, which accepts either neighbour
                // of a tie. A sum of 10 over 4 pixels is 2.5 and must become (10 + 2) / 4 = 3.
                // With one pixel a block the value is copied.
                QCOMPARE(int(dst.constScanLine(y)[3 * x + c]), (sum + area / 2) / area);
            }
}

void TestImaging::emptyRegionGivesBlack()
{
    const QImage src = randomImage(10, 10, 1);
    imaging::AreaResampler resampler;
    // No width first, then no height. Either one must be enough, and the call still counts as
    // successful.
    for (const Region& region : {Region{4, 0, 4, 10}, Region{0, 6, 10, 6}}) {
        QImage dst(3, 3, QImage::Format_BGR888);
        // Starts white so that black has to be written; leaving the destination alone would fail.
        dst.fill(Qt::white);
        QVERIFY(resampler.resample(viewOf(src), region, viewOf(dst)));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
                QCOMPARE(dst.pixel(x, y), qRgb(0, 0, 0));
    }
}

void TestImaging::regionOutsideThePictureIsBlack()
{
    QImage src(4, 4, QImage::Format_BGR888);
    src.fill(Qt::white);
    QImage dst(2, 1, QImage::Format_BGR888);
    imaging::AreaResampler resampler;
    // Left half of the region lies left of the picture.
    QVERIFY(resampler.resample(viewOf(src), Region{-4, 0, 4, 4}, viewOf(dst)));
    // Destination pixel 0 covers columns -4 to 0 and pixel 1 covers 0 to 4, so the picture's edge
    // falls exactly between them and nothing is blended.
    QCOMPARE(dst.pixel(0, 0), qRgb(0, 0, 0));
    QCOMPARE(dst.pixel(1, 0), qRgb(255, 255, 255));
    // Entirely beyond the picture; a picture without pixels at all.
    QVERIFY(resampler.resample(viewOf(src), Region{10, 10, 20, 20}, viewOf(dst)));
    // This pixel was white after the previous call, so reading black shows it was overwritten.
    QCOMPARE(dst.pixel(1, 0), qRgb(0, 0, 0));
    dst.fill(Qt::white);
    QVERIFY(resampler.resample(imaging::ConstBgrView{}, Region{0, 0, 4, 4}, viewOf(dst)));
    QCOMPARE(dst.pixel(0, 0), qRgb(0, 0, 0));
}

void TestImaging::destinationRowPaddingIsLeftAlone()
{
    // 5 pixels of 3 bytes: QImage pads each row to 16 bytes.
    const QImage src = randomImage(20, 8, 3);
    // The first region gives exact 2 x 2 blocks, the second 2.6 by 3.5 source pixels for each
    // result, so both kinds of ratio are tried.
    for (const Region& region : {Region{0, 0, 10, 4}, Region{0, 0, 13, 7}}) {
        QImage dst(5, 2, QImage::Format_BGR888);
        // The marker below sits in byte 15, the only padding byte; this check fails first if the
        // row layout differs.
        QCOMPARE(dst.bytesPerLine(), 16);
        for (int y = 0; y < 2; ++y)
            dst.scanLine(y)[15] = 0xA5;
        imaging::AreaResampler resampler;
        QVERIFY(resampler.resample(viewOf(src), region, viewOf(dst)));
        QCOMPARE(dst.constScanLine(0)[15], uchar(0xA5));
        QCOMPARE(dst.constScanLine(1)[15], uchar(0xA5));
    }
}

void TestImaging::sameGeometryAgainAllocatesNothing()
{
    const QImage a = randomImage(192, 108, 4), b = randomImage(192, 108, 5);
    const FourBytePicture wideA(a, 6), wideB(b, 7);
    QImage dst(24, 32, QImage::Format_BGR888);
    imaging::AreaResampler resampler;
    // Reducing (whole blocks, fractional) and enlarging, from 3-byte and from 4-byte pixels.
    for (const Region& region : {Region{0, 0, 192, 108}, Region{20, 10, 68, 74}, Region{0, 0, 48, 64},
                                 Region{5, 5, 15, 12}}) {
        // The pixel size changes between the two pairs while the region stays the same; views are
        // copied here, not the pictures.
        for (const auto& [first, second] : {std::pair{viewOf(a), viewOf(b)}, std::pair{wideA.view(), wideB.view()}}) {
            // The first call for a geometry may allocate, so it stays outside the count. The two
            // calls after it change only the pixels and must leave the counter where it was.
            resampler.resample(first, region, viewOf(dst));
            const std::size_t before = allocations;
            resampler.resample(second, region, viewOf(dst));
            resampler.resample(first, region, viewOf(dst));
            QCOMPARE(allocations, before);
        }
    }
}

void TestImaging::unsupportedRequestsAreRefused_data()
{
    QTest::addColumn<int>("dstW");
    QTest::addColumn<int>("pixelBytes");
    // Taken from the class, so the row below stays one past the limit if that limit changes.
    const int max = imaging::AreaResampler::MaxDestinationSide;
    QTest::newRow("destination too wide") << max + 1 << 3;
    QTest::newRow("2-byte source pixels") << 1 << 2;
    QTest::newRow("5-byte source pixels") << 1 << 5;
    QTest::newRow("no source pixel size") << 1 << 0;
}

void TestImaging::unsupportedRequestsAreRefused()
{
    // Refused before anything is written.
    QFETCH(int, dstW);
    QFETCH(int, pixelBytes);
    imaging::AreaResampler resampler;
    // Two rows of 20 bytes, more than 2 pixels need at any size in the table, so a pixel size that
    // was wrongly accepted would still read inside the array.
    std::array<std::uint8_t, 40> source;
    source.fill(200);
    std::array<std::uint8_t, 3> pixel{7, 7, 7};
    // The view claims dstW pixels but there is room for only one. The refusal therefore has to
    // come before any write, and the bytes compared at the end show that it did.
    const imaging::BgrView destination{pixel.data(), dstW, 1, 0};
    QVERIFY(!resampler.resample(imaging::ConstBgrView{source.data(), 2, 2, 20, pixelBytes}, Region{0, 0, 2, 2},
                                destination));
    QCOMPARE(pixel, (std::array<std::uint8_t, 3>{7, 7, 7}));
}

void TestImaging::encodesWorkedColours_data()
{
    QTest::addColumn<QRgb>("colour");
    QTest::addColumn<QByteArray>("bytes");
    // The length is given because the second byte is 0, which would otherwise end the string
    // early.
    QTest::newRow("red") << qRgb(0xFF, 0, 0) << QByteArray("\xF8\x00", 2);
    QTest::newRow("green") << qRgb(0, 0xFF, 0) << QByteArray("\x07\xE0", 2);
    QTest::newRow("blue") << qRgb(0, 0, 0xFF) << QByteArray("\x00\x1F", 2);
    QTest::newRow("white") << qRgb(0xFF, 0xFF, 0xFF) << QByteArray("\xFF\xFF", 2);
    QTest::newRow("black") << qRgb(0, 0, 0) << QByteArray("\x00\x00", 2);
    // 0x80 gives 16, 32 and 16 for red, green and blue: 16 * 2048 + 32 * 32 + 16 = 33808, which is
    // 0x8410.
    QTest::newRow("grey") << qRgb(0x80, 0x80, 0x80) << QByteArray("\x84\x10", 2);
    QTest::newRow("mixed") << qRgb(0x12, 0x34, 0x56) << QByteArray("\x11\xAA", 2);
    // Truncation, never rounding.
    QTest::newRow("red 07 truncates to 0") << qRgb(0x07, 0, 0) << QByteArray("\x00\x00", 2);
    QTest::newRow("green 03 truncates to 0") << qRgb(0, 0x03, 0) << QByteArray("\x00\x00", 2);
    QTest::newRow("blue 07 truncates to 0") << qRgb(0, 0, 0x07) << QByteArray("\x00\x00", 2);
    // 0x0F is the largest red that still gives 1; it lands in the lowest red bit, value 2048 or
    // 0x0800.
    QTest::newRow("red 0F keeps 1") << qRgb(0x0F, 0, 0) << QByteArray("\x08\x00", 2);
    QTest::newRow("green 07 keeps 1") << qRgb(0, 0x07, 0) << QByteArray("\x00\x20", 2);
    QTest::newRow("blue 0F keeps 1") << qRgb(0, 0, 0x0F) << QByteArray("\x00\x01", 2);
}

void TestImaging::encodesWorkedColours()
{
    QFETCH(QRgb, colour);
    QFETCH(QByteArray, bytes);
    // In a 1-pixel image and as every pixel of a 40-pixel row (the wide path).
    for (int w : {1, 40}) {
        QImage image(w, 1, QImage::Format_BGR888);
        image.fill(QColor::fromRgb(colour));
        // 153600 bytes is one frame of 240 x 320 pixels at 2 bytes each, the capacity handed to
        // the encoder throughout these tests.
        std::array<std::uint8_t, 153600> frame{};
        const auto result = imaging::encodeRgb565(viewOf(image), w, 1, imaging::RowOrder::TopFirst, frame.data(),
                                                  frame.size());
        QCOMPARE(result.status, imaging::EncodeStatus::Ok);
        QCOMPARE(result.length, std::size_t(2 * w));
        // Each pixel of the row must match, so a mistake at the end of a wide row shows as well.
        QCOMPARE(frameBytes(frame, result.length), bytes.repeated(w));
    }
}

void TestImaging::encodesTwoByTwoFrames_data()
{
    QTest::addColumn<imaging::RowOrder>("order");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("portrait: top row first") << imaging::RowOrder::TopFirst
                                             << QByteArray("\xF8\x00\x07\xE0\x00\x1F\xFF\xFF", 8);
    // Only the order of the rows is reversed: blue and white come before red and green, and each
    // row still runs from left to right.
    QTest::newRow("landscape: bottom row first") << imaging::RowOrder::BottomFirst
                                                 << QByteArray("\x00\x1F\xFF\xFF\xF8\x00\x07\xE0", 8);
}

void TestImaging::encodesTwoByTwoFrames()
{
    QFETCH(imaging::RowOrder, order);
    QFETCH(QByteArray, bytes);
    // Red and green on top, blue and white below: four different colours, so a swap of rows or
    // columns cannot go unnoticed.
    const QImage image = imageOf(2, 2, {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)});
    std::array<std::uint8_t, 153600> frame{};
    const auto result = imaging::encodeRgb565(viewOf(image), 2, 2, order, frame.data(), frame.size());
    QCOMPARE(result.status, imaging::EncodeStatus::Ok);
    QCOMPARE(result.length, std::size_t(8));
    QCOMPARE(frameBytes(frame, 8), bytes);
}

void TestImaging::encodesEveryWidthAndBothOrders_data()
{
    QTest::addColumn<int>("w");
    // Widths one below, at and one above 32 and 64 test rows handled in groups of pixels together
    // with the few left over; 45 leaves 13 after 32.
    QTest::addColumn<int>("h");
    for (int w : {1, 2, 3, 31, 32, 33, 45, 63, 64, 65, 240, 320})
        QTest::addRow("%d wide", w) << w << 5;
}

void TestImaging::encodesEveryWidthAndBothOrders()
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
            // Source row for output row i. Of 5 rows, bottom first, output row 0 takes row 4 and
            // output row 4 takes row 0.
            const int y = order == imaging::RowOrder::TopFirst ? i : h - 1 - i;
            const uchar* row = image.constScanLine(y);
            for (int x = 0; x < w; ++x) {
                const auto two = expected565(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
                want.append(char(two[0])).append(char(two[1]));
            }
        }
        QCOMPARE(frameBytes(frame, result.length), want);
    }
}

void TestImaging::landscapeStartsBottomLeft()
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
    // The last output row starts 320 * 2 = 640 bytes before the end, and bottom first it holds the
    // top row of the picture, so its first pixel is the red one.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(frame.data()) + 153600 - 640, 2), QByteArray("\xF8\x00", 2));
    result = imaging::encodeRgb565(viewOf(image), 320, 240, imaging::RowOrder::TopFirst, frame.data(), frame.size());
    QCOMPARE(frameBytes(frame, 2), QByteArray("\xF8\x00", 2));
}

void TestImaging::sizeLimit_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("240 x 320 = 153600 bytes, just fits") << 240 << 320 << true;
    QTest::newRow("320 x 240 = 153600 bytes, just fits") << 320 << 240 << true;
    QTest::newRow("321 x 240 = 154080 bytes, too large") << 321 << 240 << false;
    QTest::newRow("320 x 320, too large") << 320 << 320 << false;
    // 65536 * 32768 * 2 is 2^32, which becomes 0 in 32-bit arithmetic and would seem to fit.
    QTest::newRow("product beyond 32 bits") << 65536 << 32768 << false;
}

void TestImaging::sizeLimit()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(bool, accepted);
    // Capped at 400 to save memory, so in the last row the picture is smaller than the size asked
    // for. TooLarge is still expected, which means the frame limit is tested before the picture's
    // size.
    QImage image(std::min(w, 400), std::min(h, 400), QImage::Format_BGR888);
    image.fill(Qt::white);
    std::array<std::uint8_t, 153600> frame{};
    const auto result = imaging::encodeRgb565(viewOf(image), w, h, imaging::RowOrder::BottomFirst, frame.data(),
                                              frame.size());
    QCOMPARE(result.status, accepted ? imaging::EncodeStatus::Ok : imaging::EncodeStatus::TooLarge);
    QCOMPARE(result.length, accepted ? std::size_t(153600) : std::size_t(0));
    // White encodes to 0xFF bytes, so the last byte tells a frame written to its end from one left
    // at its initial zeros.
    QCOMPARE(frame[153599], accepted ? std::uint8_t(0xFF) : std::uint8_t(0));
}

void TestImaging::refusalsKeepTheFrame_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<imaging::EncodeStatus>("status");
    // The picture is only 10 x 10, so this request breaks two rules; the frame limit must be the
    // one reported.
    QTest::newRow("too large") << 321 << 240 << imaging::EncodeStatus::TooLarge;
    QTest::newRow("negative width") << -1 << 10 << imaging::EncodeStatus::NegativeSize;
    QTest::newRow("negative height") << 10 << -1 << imaging::EncodeStatus::NegativeSize;
    // The product 90000 is positive, so looking only at the product would miss the signs. At 2
    // bytes each it also exceeds the frame, yet the negative size has to be reported first.
    QTest::newRow("both negative, positive product") << -300 << -300 << imaging::EncodeStatus::NegativeSize;
    QTest::newRow("wider than the picture") << 11 << 10 << imaging::EncodeStatus::ImageTooSmall;
    QTest::newRow("taller than the picture") << 10 << 11 << imaging::EncodeStatus::ImageTooSmall;
}

void TestImaging::refusalsKeepTheFrame()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(imaging::EncodeStatus, status);
    QImage image(10, 10, QImage::Format_BGR888);
    image.fill(Qt::white);
    std::array<std::uint8_t, 153600> frame;
    // Neither black nor white contains this byte, so any write from the white picture would be
    // seen.
    frame.fill(0x5A);
    const auto result = imaging::encodeRgb565(viewOf(image), w, h, imaging::RowOrder::TopFirst, frame.data(),
                                              frame.size());
    QCOMPARE(result.status, status);
    QCOMPARE(result.length, std::size_t(0));
    QVERIFY(std::all_of(frame.begin(), frame.end(), [](std::uint8_t b) { return b == 0x5A; }));
}

void TestImaging::emptySidesGiveEmptyFrames()
{
    std::array<std::uint8_t, 153600> frame;
    frame.fill(0x5A);
    // No picture is needed for an empty frame: a null one is never read.
    for (auto [w, h] : {std::pair{0, 0}, std::pair{240, 0}, std::pair{0, 320}}) {
        const auto result = imaging::encodeRgb565(imaging::ConstBgrView{}, w, h, imaging::RowOrder::TopFirst,
                                                  frame.data(), frame.size());
        QCOMPARE(result.status, imaging::EncodeStatus::Ok);
        QCOMPARE(result.length, std::size_t(0));
    }
    QCOMPARE(frame[0], std::uint8_t(0x5A));
    // A negative side gives length 0, even where two of them would multiply to a positive 50.
    QCOMPARE(imaging::rgb565FrameLength(-5, 10), std::int64_t(0));
    QCOMPARE(imaging::rgb565FrameLength(-5, -10), std::int64_t(0));
    QCOMPARE(imaging::rgb565FrameLength(240, 320), std::int64_t(153600));
}

void TestImaging::smallerFrameOverwritesOnlyItsLength()
{
    std::array<std::uint8_t, 153600> frame{};
    QImage white(240, 320, QImage::Format_BGR888);
    white.fill(Qt::white);
    QCOMPARE(imaging::encodeRgb565(viewOf(white), 240, 320, imaging::RowOrder::TopFirst, frame.data(), frame.size())
                 .length,
             std::size_t(153600));
    QImage red(10, 5, QImage::Format_BGR888);
    red.fill(QColor(255, 0, 0));
    // 10 x 5 pixels take 100 bytes. The rest of the buffer still holds the white frame, so whoever
    // uses the frame must go by the returned length.
    QCOMPARE(imaging::encodeRgb565(viewOf(red), 10, 5, imaging::RowOrder::TopFirst, frame.data(), frame.size()).length,
             std::size_t(100));
    QCOMPARE(frameBytes(frame, 100), QByteArray("\xF8\x00", 2).repeated(50));
    QVERIFY(std::all_of(frame.begin() + 100, frame.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

void TestImaging::clamp_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("hi");
    QTest::addColumn<int>("clamped");
    QTest::newRow("inside stays") << 100 << 320 << 100;
    QTest::newRow("above becomes the bound") << 400 << 320 << 320;
    QTest::newRow("negative becomes 0") << -5 << 320 << 0;
    QTest::newRow("bound itself stays") << 320 << 320 << 320;
    // With a bound of 0 the only result in range is 0, so no special case is needed for an empty
    // capture.
    QTest::newRow("no capture: 100 becomes 0") << 100 << 0 << 0;
    QTest::newRow("negative capture size wins") << 50 << -3 << -3;
    QTest::newRow("negative value, negative bound") << -50 << -3 << -3;
    QTest::newRow("minus 1 becomes 0") << -1 << 320 << 0;
    QTest::newRow("0 stays") << 0 << 320 << 0;
    QTest::newRow("1 stays") << 1 << 320 << 1;
    QTest::newRow("minus 1, bound 0") << -1 << 0 << 0;
    // The value meets the lower limit but not the bound of -1, and the bound decides: the result
    // may be negative when the bound is.
    QTest::newRow("0, bound minus 1") << 0 << -1 << -1;
    QTest::newRow("minus 1, bound minus 1") << -1 << -1 << -1;
}

void TestImaging::regionEnd_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("xe");
    QTest::addColumn<int>("ye");
    QTest::addColumn<int>("newXe");
    QTest::addColumn<int>("newYe");
    QTest::addColumn<bool>("xeChanged");
    QTest::addColumn<bool>("yeChanged");
    QTest::newRow("inside untouched") << 200 << 150 << 100 << 100 << 100 << 100 << false << false;
    QTest::newRow("on the edge untouched") << 200 << 150 << 200 << 150 << 200 << 150 << false << false;
    QTest::newRow("beyond pulled back") << 200 << 150 << 201 << 400 << 200 << 150 << true << true;
    // Each axis is limited by its own size and has its own flag: 100 is cut to 80 across, while
    // 100 down is within 150.
    QTest::newRow("only x beyond") << 80 << 150 << 100 << 100 << 80 << 100 << true << false;
    QTest::newRow("no lower bound") << 200 << 150 << -7 << -1 << -7 << -1 << false << false;
    // The size is used as it is, even below zero: 0 becomes -3 and is reported as changed.
    QTest::newRow("negative capture size") << -3 << 0 << 0 << 1 << -3 << 0 << true << true;
}

void TestImaging::regionEnd()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, xe);
    QFETCH(int, ye);
    QFETCH(int, newXe);
    QFETCH(int, newYe);
    QFETCH(bool, xeChanged);
    QFETCH(bool, yeChanged);
    const imaging::RegionEnd end = imaging::clampRegionEnd(w, h, xe, ye);
    QCOMPARE(end.xe, newXe);
    QCOMPARE(end.ye, newYe);
    QCOMPARE(end.xeChanged, xeChanged);
    QCOMPARE(end.yeChanged, yeChanged);
}

void TestImaging::lcdSizeCheck_data()
{
    QTest::addColumn<int>("lw");
    QTest::addColumn<int>("lh");
    QTest::addColumn<imaging::LcdSizeCheck>("check");
    const int max = imaging::AreaResampler::MaxDestinationSide;
    QTest::newRow("default 240 x 320") << 240 << 320 << imaging::LcdSizeCheck::Ok;
    QTest::newRow("empty is fine") << 0 << 0 << imaging::LcdSizeCheck::Ok;
    QTest::newRow("width minus 1") << -1 << 320 << imaging::LcdSizeCheck::Negative;
    QTest::newRow("height minus 1") << 240 << -1 << imaging::LcdSizeCheck::Negative;
    // The width is negative and the height too large; the answer must not depend on which side is
    // looked at first.
    QTest::newRow("negative before too large") << -1 << max + 1 << imaging::LcdSizeCheck::Negative;
    QTest::newRow("largest side") << max << 1 << imaging::LcdSizeCheck::Ok;
    QTest::newRow("width past the scaler") << max + 1 << 1 << imaging::LcdSizeCheck::TooLarge;
    QTest::newRow("height past the scaler") << 1 << max + 1 << imaging::LcdSizeCheck::TooLarge;
}

void TestImaging::lcdSizeCheck()
{
    QFETCH(int, lw);
    QFETCH(int, lh);
    QFETCH(imaging::LcdSizeCheck, check);
    // The limit is the scaler's own, so a size reported as Ok is one whose sides do not exceed
    // what the resampler takes.
    QCOMPARE(imaging::checkLcdSize(lw, lh, imaging::AreaResampler::MaxDestinationSide), check);
}

void TestImaging::clamp()
{
    QFETCH(int, value);
    QFETCH(int, hi);
    QFETCH(int, clamped);
    QCOMPARE(imaging::clampTo(value, hi), clamped);
}

void TestImaging::previewSamplesUnderEachCentre()
{
    // Over random reductions: each display pixel takes a source pixel inside its own span,
    // left to right; where the step is exact in 16.16, the one under the span's centre.
    QRandomGenerator rng(4242u);
    for (int round = 0; round < 2000; ++round) {
        const int source = 2 + int(rng.bounded(4000));
        // Between 1 and source - 1, so each round is a true reduction; the strict left-to-right
        // check below relies on that.
        const int shown = 1 + int(rng.bounded(quint32(source - 1)));
        // True if the step, source / shown in units of 1/65536, has no remainder. Otherwise the
        // step is rounded and only the looser span check applies.
        const bool exact = ((std::int64_t(source) << 16) % shown) == 0;
        // One below the first index, so that pixel 0 may take source pixel 0.
        int before = -1;
        for (int i = 0; i < shown; ++i) {
            const int at = imaging::nearestSample(i, source, shown);
            // For 5 onto 2, pixel 0 may take 0 to 2 and pixel 1 may take 2 to 4: the start is
            // rounded down and the end up, so the shared middle pixel is allowed to either.
            const std::int64_t spanStart = std::int64_t(i) * source / shown;
            const std::int64_t spanEnd = (std::int64_t(i + 1) * source + shown - 1) / shown;  // past the last
            if (at < spanStart || at >= spanEnd || at <= before)
                QFAIL(qPrintable(QString("%1 onto %2: pixel %3 takes %4").arg(source).arg(shown).arg(i).arg(at)));
            // The centre of span i is (i + 0.5) * source / shown, doubled here to stay in
            // integers. For 5 onto 2 the centres 1.25 and 3.75 lie in source pixels 1 and 3.
            if (exact && at != int((2 * std::int64_t(i) + 1) * source / (2 * std::int64_t(shown))))
                QFAIL(qPrintable(QString("%1 onto %2: pixel %3 is off the centre").arg(source).arg(shown).arg(i)));
            before = at;
        }
    }
}

// QImage and the code under test work without an application object, so none is created.
QTEST_APPLESS_MAIN(TestImaging)
#include "tst_imaging.moc"

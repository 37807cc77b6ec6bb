// The area-average resampler against an exact reference: rounding, flat colours, whole blocks,
// regions outside the picture, row padding, no allocation on a repeat, and refused requests.
#include <QImage>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <vector>

#include "imaging/AreaResampler.h"

#include "CountingNew.h"
#include "ImagingPictures.h"

using namespace imagingtest;

namespace {

using imaging::Region;

// The pixels of a 24-bit picture as 4-byte pixels, the way a 32-bit server picture holds them:
// every fourth byte and the padding after each row random.
class FourBytePicture {
public:
    // Fills the whole buffer with random bytes, then lays the colour bytes over them, so the
    // fourth bytes and the padding stay random and a resampler that let them into its sums would
    // give a different picture. A picture 5 wide gets rows of 4 x 5 + 12 = 32 bytes, the last 12
    // of them padding.
    FourBytePicture(const QImage& image, quint32 seed)
        : width_(image.width()), height_(image.height()), stride_(4 * std::ptrdiff_t(image.width()) + 12)
    {
        QRandomGenerator rng(seed);
        // The extra byte keeps the buffer from being empty even for a picture without rows.
        bytes_.resize(std::size_t(stride_) * std::size_t(height_) + 1);
        for (uchar& b : bytes_)
            b = uchar(rng.bounded(256));
        // Pixel x moves from byte 3x of its row to byte 4x; byte 4x + 3 keeps its random value.
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                std::copy_n(image.constScanLine(y) + 3 * x, 3, bytes_.data() + y * stride_ + 4 * x);
    }
    // The view only points into bytes_, so it must not outlive this object. The final 4 is the
    // size of a pixel in bytes.
    imaging::ConstBgrView view() const { return {bytes_.data(), width_, height_, stride_, 4}; }

private:
    std::vector<uchar> bytes_;
    int width_, height_;
    std::ptrdiff_t stride_;
};

// The pixel bytes of a 24-bit picture, row padding left out.
QByteArray pixelBytes(const QImage& image)
{
    // QImage rows may end in padding whose content means nothing, so comparing whole rows could
    // fail on equal pictures. A row 5 pixels wide gives 15 bytes here, not 16.
    QByteArray bytes;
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
    // Starts out as zeros, so the early return for an empty region already is the black picture,
    // and the division by the area further down never meets a zero.
    std::vector<double> out(std::size_t(w) * std::size_t(h) * 3, 0.0);
    if (g.xe == g.xs || g.ye == g.ys)
        return out;
    // Length that the span a..b shares with pixel i, which reaches from i to i + 1. For the span
    // 2.5..5, pixel 2 gives 3 - 2.5 = 0.5, pixel 3 gives 1, and pixel 5 gives 0.
    auto overlap = [](double a, double b, int i) { return std::max(0.0, std::min(b, i + 1.0) - std::max(a, double(i))); };
    for (int r = 0; r < h; ++r) {
        // The corners become doubles before they are subtracted, because rows with corners near
        // INT_MIN and INT_MAX have a difference that does not fit an int.
        double y0 = g.ys + (double(g.ye) - g.ys) * r / h, y1 = g.ys + (double(g.ye) - g.ys) * (r + 1) / h;
        // In a mirrored region the span runs backwards. Only its order is turned round; r still
        // decides which rows it covers, so the mirroring is kept.
        if (y0 > y1)
            std::swap(y0, y1);
        for (int j = 0; j < w; ++j) {
            // Five columns onto two give the spans 0..2.5 and 2.5..5. Mirrored, from 5 to 0,
            // column 0 gets 5..2.5, which the swap turns into 2.5..5.
            double x0 = g.xs + (double(g.xe) - g.xs) * j / w, x1 = g.xs + (double(g.xe) - g.xs) * (j + 1) / w;
            if (x0 > x1)
                std::swap(x0, x1);
            double sum[3] = {0, 0, 0};
            // Pixels outside the picture add nothing: only those inside are visited.
            const int yFrom = int(std::max(std::floor(y0), 0.0)), yTo = int(std::min(std::ceil(y1), double(src.height())));
            // Without these limits the rows with extreme corners would walk through billions of
            // columns. A span wholly outside leaves nothing to visit: 10..20 in a picture 4 wide
            // gives xFrom 10 and xTo 4.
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
            // The area of the full span, including what lies outside the picture. That is how
            // outside pixels count as black: a white picture covering half the span gives 127.5,
            // not 255.
            const double area = (x1 - x0) * (y1 - y0);
            for (int c = 0; c < 3; ++c)
                out[(std::size_t(r) * w + j) * 3 + c] = sum[c] / area;
        }
    }
    return out;
}

// Half a step, and what the reference's own double arithmetic may be off.
constexpr double kHalf = 0.5 + 1e-9;

double maxError(const QImage& got, const std::vector<double>& want)
{
    double worst = 0;
    for (int y = 0; y < got.height(); ++y)
        for (int i = 0; i < 3 * got.width(); ++i)
            worst = std::max(worst, std::abs(got.constScanLine(y)[i] - want[std::size_t(y) * got.width() * 3 + i]));
    return worst;
}

}  // namespace

// Needed for the Region column of the data table, which passes through a QVariant.
Q_DECLARE_METATYPE(imaging::Region)

class TestAreaResampler : public QObject {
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
};

void TestAreaResampler::scaleMatchesExactAverage_data()
{
    QTest::addColumn<int>("srcW");
    QTest::addColumn<int>("srcH");
    QTest::addColumn<Region>("region");
    QTest::addColumn<int>("dstW");
    QTest::addColumn<int>("dstH");
    // Each destination pixel covers 2.5 columns and 1.5 rows, so the middle column and the middle
    // row are split between two pixels.
    QTest::newRow("5x3 to 2x2, fractional") << 5 << 3 << Region{0, 0, 5, 3} << 2 << 2;
    QTest::newRow("3x7 to 4x2, up across, down along") << 3 << 7 << Region{0, 0, 3, 7} << 4 << 2;
    QTest::newRow("offset fractional region") << 9 << 8 << Region{1, 2, 8, 7} << 3 << 4;
    QTest::newRow("integer ratio 2") << 16 << 12 << Region{0, 0, 16, 12} << 8 << 6;
    QTest::newRow("integer ratio 2, odd widths, offset") << 40 << 30 << Region{3, 5, 29, 19} << 13 << 7;
    QTest::newRow("integer ratio 2, one pixel") << 4 << 4 << Region{1, 1, 3, 3} << 1 << 1;
    QTest::newRow("integer ratio 2, wide rows") << 220 << 10 << Region{7, 1, 207, 9} << 100 << 4;
    QTest::newRow("integer ratio 3 by 2") << 18 << 8 << Region{0, 0, 18, 8} << 6 << 4;
    QTest::newRow("integer ratio 5 by 7") << 25 << 21 << Region{0, 0, 25, 21} << 5 << 3;
    QTest::newRow("integer ratio 1 by 200, sums past 16 bits") << 6 << 401 << Region{1, 0, 5, 400} << 4 << 2;
    QTest::newRow("unscaled copy") << 6 << 5 << Region{0, 0, 6, 5} << 6 << 5;
    QTest::newRow("upscaling 3x2 to 7x5") << 3 << 2 << Region{0, 0, 3, 2} << 7 << 5;
    QTest::newRow("upscaling by 4") << 4 << 3 << Region{0, 0, 4, 3} << 16 << 12;
    QTest::newRow("mirrored left-right") << 5 << 3 << Region{5, 0, 0, 3} << 2 << 2;
    QTest::newRow("mirrored top-bottom") << 5 << 3 << Region{0, 3, 5, 0} << 2 << 2;
    QTest::newRow("mirrored both, ratio 2") << 8 << 6 << Region{8, 6, 0, 0} << 4 << 3;
    QTest::newRow("mirrored upscaling") << 3 << 4 << Region{3, 1, 0, 4} << 5 << 5;
    // Nine columns onto three: the first destination column covers -2..1, so only one of its three
    // source columns holds picture.
    QTest::newRow("reaching outside every side") << 5 << 3 << Region{-2, -1, 7, 5} << 3 << 3;
    QTest::newRow("reaching outside, ratio 2") << 6 << 6 << Region{2, 2, 10, 10} << 4 << 4;
    QTest::newRow("long reduction, 400 columns to 3") << 400 << 3 << Region{0, 0, 400, 3} << 3 << 1;
    QTest::newRow("31 rows a pixel, still 16-bit sums") << 5 << 93 << Region{0, 0, 5, 93} << 2 << 3;
    // The width here is 2^32 - 1, which an int cannot hold, so a resampler that subtracted the
    // corners as ints would overflow.
    QTest::newRow("extreme corners") << 5 << 3 << Region{INT_MIN, -1, INT_MAX, 4} << 2 << 2;
    QTest::newRow("extreme corners, mirrored") << 5 << 3 << Region{INT_MAX, 3, -3, INT_MIN} << 3 << 2;
    // Sides with no common factor with the destination's: the area stays past 2^23.
    QTest::newRow("area past 2^23, inside the picture, mirrored") << 2900 << 2900 << Region{2899, 1, 3, 2900} << 3 << 2;
    QTest::newRow("long reduction, 300 rows to 2") << 4 << 300 << Region{0, 0, 4, 300} << 2 << 2;
    QTest::newRow("sums past 16 bits, many columns a pixel") << 340 << 520 << Region{3, 2, 336, 519} << 37 << 320;
    QTest::newRow("capture to LCD, wide") << 192 << 108 << Region{0, 0, 192, 108} << 24 << 32;
    QTest::newRow("enlarging a 100 x 100 region to the LCD") << 120 << 120 << Region{10, 10, 110, 110} << 240 << 320;
    QTest::newRow("enlarging 7 x 5 to the LCD") << 40 << 30 << Region{31, 17, 38, 22} << 240 << 320;
    QTest::newRow("reducing across a wide region, enlarging down") << 600 << 10 << Region{0, 0, 600, 10} << 240 << 320;
    // The two directions differ: 50 columns spread over 240, while 400 rows shrink to 60, which is
    // 20/3 rows a pixel.
    QTest::newRow("enlarging across, reducing down") << 50 << 400 << Region{0, 0, 50, 400} << 240 << 60;
    QTest::newRow("capture strip to LCD") << 192 << 108 << Region{55, 0, 136, 108} << 24 << 32;
    // Two to one across, a fraction down: one pass per row; small and larger divisors.
    QTest::newRow("480 x 480 region to the LCD") << 500 << 500 << Region{10, 7, 490, 487} << 240 << 320;
    // 26 columns onto 13 is 2 : 1, and 1080 rows onto 320 is 27 : 8.
    QTest::newRow("2 : 1 across, 27 : 8 down, odd width") << 60 << 1100 << Region{3, 10, 29, 1090} << 13 << 320;
    // 42 rows onto 28 is 3 : 2, with six rows above the picture and six below it counted as black.
    QTest::newRow("2 : 1 across, 3 : 2 down, reaching outside") << 40 << 30 << Region{4, -6, 28, 36} << 12 << 28;
}

void TestAreaResampler::scaleMatchesExactAverage()
{
    QFETCH(int, srcW);
    QFETCH(int, srcH);
    QFETCH(Region, region);
    QFETCH(int, dstW);
    QFETCH(int, dstH);
    // The seed comes from the size, so a failing row gives the same picture on every run.
    const QImage src = randomImage(srcW, srcH, quint32(srcW * 131 + srcH));
    QImage dst(dstW, dstH, QImage::Format_BGR888);
    // The colour makes pixels that the resampler leaves unwritten stand out against the reference.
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
    // The second round switches the same resampler back from 4-byte to 3-byte pixels, so tables
    // left over from either size must not spoil the other.
    for (const QImage* picture : {&src, &other}) {
        QVERIFY(resampler.resample(viewOf(*picture), region, viewOf(dst)));
        const QByteArray want = pixelBytes(dst);
        const FourBytePicture wide(*picture, quint32(srcW + 3 * srcH));
        for (imaging::AreaResampler* r : {&fresh, &resampler}) {
            // Wipes the previous result, which is the expected one; otherwise a call that wrote
            // nothing would pass.
            dst.fill(Qt::magenta);
            QVERIFY(r->resample(wide.view(), region, viewOf(dst)));
            QCOMPARE(pixelBytes(dst), want);
        }
        // dst now holds the last 4-byte result, so this measures that path against the reference
        // as well.
        QCOMPARE_LE(maxError(dst, referenceScale(*picture, region, dstW, dstH)), kHalf);
    }
}

void TestAreaResampler::scaleRoundsToNearestOverRandomGeometry_data()
{
    QTest::addColumn<int>("largest");             // bound of the picture's sides
    QTest::addColumn<int>("largestDestination");  // and of the destination's
    QTest::addColumn<int>("cases");
    // The three numbers are the largest picture side, the largest destination side and how many
    // geometries are drawn; sides start at 1.
    QTest::newRow("small pictures, any corners") << 40 << 40 << 400;
    QTest::newRow("LCD-sized pictures") << 330 << 330 << 40;
    QTest::newRow("large regions onto small pictures") << 700 << 60 << 30;
}

void TestAreaResampler::scaleRoundsToNearestOverRandomGeometry()
{
    // Reductions, enlargements, mirrored and outside regions, every path: each value at most
    // 0.5 from the exact mean.
    QFETCH(int, largest);
    QFETCH(int, largestDestination);
    QFETCH(int, cases);
    // A fixed seed repeats the same geometries on every run, and adding the bound gives each row a
    // sequence of its own.
    QRandomGenerator rng(20261222u + quint32(largest));
    // One resampler serves all the cases, so tables that were not rebuilt after a change of
    // geometry would show up as a wrong picture.
    imaging::AreaResampler resampler;
    for (int i = 0; i < cases; ++i) {
        const int srcW = 1 + int(rng.bounded(largest)), srcH = 1 + int(rng.bounded(largest));
        const int dstW = 1 + int(rng.bounded(largestDestination)), dstH = 1 + int(rng.bounded(largestDestination));
        // Yields -4 to side + 4, for instance -4 to 44 for a side of 40. The two ends may come out
        // swapped, which mirrors, or equal, which makes the region empty and the expected picture
        // black.
        auto corner = [&](int side) { return int(rng.bounded(side + 9)) - 4; };
        // Braces evaluate their entries from left to right, so the random numbers go to the same
        // corners with every compiler.
        Region region{corner(srcW), corner(srcH), corner(srcW), corner(srcH)};
        // Every fourth case runs through the block sizes 1 to 3 across and 1 or 2 down, repeating
        // after 24. With i = 16, 16 / 4 % 3 = 1 and 16 / 12 % 2 = 1 give blocks of 2 x 2. The
        // picture's size is drawn independently, so such a region may also reach past its right or
        // lower edge.
        if (i % 4 == 0)  // whole blocks, the integer-ratio paths (2 x 2 included)
            region = Region{0, 0, dstW * (1 + i / 4 % 3), dstH * (1 + i / 12 % 2)};
        const QImage src = randomImage(srcW, srcH, quint32(i));
        QImage dst(dstW, dstH, QImage::Format_BGR888);
        QVERIFY(resampler.resample(viewOf(src), region, viewOf(dst)));
        // Kept in a variable so that the geometry can be printed before the failing comparison
        // leaves the test.
        const double error = maxError(dst, referenceScale(src, region, dstW, dstH));
        if (error > kHalf)
            qWarning("%dx%d region %d,%d-%d,%d to %dx%d", srcW, srcH, region.xs, region.ys, region.xe, region.ye,
                     dstW, dstH);
        QCOMPARE_LE(error, kHalf);
        // The same picture as 4-byte pixels gives the same bytes.
        const QByteArray want = pixelBytes(dst);
        // The temporary picture lives until the whole call has ended, so its view stays valid. Its
        // filler bytes use a different seed from the picture's own.
        QVERIFY(resampler.resample(FourBytePicture(src, quint32(~i)).view(), region, viewOf(dst)));
        if (pixelBytes(dst) != want)
            qWarning("4-byte pixels: %dx%d region %d,%d-%d,%d to %dx%d", srcW, srcH, region.xs, region.ys, region.xe,
                     region.ye, dstW, dstH);
        QCOMPARE(pixelBytes(dst), want);
    }
}

void TestAreaResampler::flatColourStaysExact()
{
    // Weights add up exactly, so no rounding drift: fractional ratio and partial edge pixels.
    QImage src(37, 23, QImage::Format_BGR888);
    src.fill(QColor(201, 77, 3));
    QImage dst(11, 7, QImage::Format_BGR888);
    imaging::AreaResampler resampler;
    QVERIFY(resampler.resample(viewOf(src), Region{2, 1, 35, 22}, viewOf(dst)));
    // Equality is asked for here, not the half-step bound: the mean of equal values is that value,
    // so a red of 200 or 202 would fail.
    for (int y = 0; y < dst.height(); ++y)
        for (int x = 0; x < dst.width(); ++x)
            QCOMPARE(dst.pixel(x, y), qRgb(201, 77, 3));
}

void TestAreaResampler::wholeBlocksRoundExactly_data()
{
    QTest::addColumn<int>("rx");
    QTest::addColumn<int>("ry");
    QTest::addColumn<int>("dstW");
    QTest::addColumn<int>("dstH");
    QTest::newRow("2 x 2, 50 wide") << 2 << 2 << 50 << 3;
    QTest::newRow("2 x 2, 37 wide") << 2 << 2 << 37 << 2;
    QTest::newRow("2 x 2, 9 wide") << 2 << 2 << 9 << 2;
    QTest::newRow("3 x 2") << 3 << 2 << 20 << 3;
    // With blocks of one pixel the mean is the pixel itself, so the expected picture is a plain
    // crop.
    QTest::newRow("1 x 1, a copy") << 1 << 1 << 33 << 2;
}

void TestAreaResampler::wholeBlocksRoundExactly()
{
    // Whole blocks inside the picture: the mean rounded half up, exactly.
    QFETCH(int, rx);
    QFETCH(int, ry);
    QFETCH(int, dstW);
    QFETCH(int, dstH);
    // Margins on every side give the region an offset, so blocks taken from a wrong start would
    // mix in other random pixels. For 9 pixels of 2 columns the picture is 28 wide and the region
    // runs from 5 to 23.
    const int x0 = 5, y0 = 3;
    const QImage src = randomImage(dstW * rx + 2 * x0, dstH * ry + 2 * y0, quint32(dstW * 7 + rx));
    QImage dst(dstW, dstH, QImage::Format_BGR888);
    imaging::AreaResampler resampler;
    QVERIFY(resampler.resample(viewOf(src), Region{x0, y0, x0 + dstW * rx, y0 + dstH * ry}, viewOf(dst)));
    const int area = rx * ry;
    for (int y = 0; y < dstH; ++y)
        for (int x = 0; x < dstW; ++x)
            for (int c = 0; c < 3; ++c) {
                // An int holds the sum easily: the largest block here has six pixels, at most 6 x
                // 255 = 1530.
                int sum = 0;
                for (int v = 0; v < ry; ++v)
                    for (int u = 0; u < rx; ++u)
                        sum += src.constScanLine(y0 + y * ry + v)[3 * (x0 + x * rx + u) + c];
                // Stricter than the half-step bound, since a tie has to go up. For a 2 x 2 block
                // with the sum 510 the mean is 127.5, and (510 + 2) / 4 gives 128. In a 3 x 2
                // block a sum of 9 gives (9 + 3) / 6 = 2. For one pixel, area / 2 is 0 and the
                // value stays as it is.
                QCOMPARE(int(dst.constScanLine(y)[3 * x + c]), (sum + area / 2) / area);
            }
}

void TestAreaResampler::emptyRegionGivesBlack()
{
    const QImage src = randomImage(10, 10, 1);
    imaging::AreaResampler resampler;
    // One region has no width and the other no height. Both count as valid requests: the call
    // returns true and has to replace the white with black.
    for (const Region& region : {Region{4, 0, 4, 10}, Region{0, 6, 10, 6}}) {
        QImage dst(3, 3, QImage::Format_BGR888);
        dst.fill(Qt::white);
        QVERIFY(resampler.resample(viewOf(src), region, viewOf(dst)));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
                QCOMPARE(dst.pixel(x, y), qRgb(0, 0, 0));
    }
}

void TestAreaResampler::regionOutsideThePictureIsBlack()
{
    QImage src(4, 4, QImage::Format_BGR888);
    src.fill(Qt::white);
    QImage dst(2, 1, QImage::Format_BGR888);
    imaging::AreaResampler resampler;
    // Left half of the region lies left of the picture.
    QVERIFY(resampler.resample(viewOf(src), Region{-4, 0, 4, 4}, viewOf(dst)));
    // Eight columns onto two pixels: the first covers -4..0, all outside, and the second 0..4, the
    // whole white picture.
    QCOMPARE(dst.pixel(0, 0), qRgb(0, 0, 0));
    QCOMPARE(dst.pixel(1, 0), qRgb(255, 255, 255));
    // Entirely beyond the picture; a picture without pixels at all.
    QVERIFY(resampler.resample(viewOf(src), Region{10, 10, 20, 20}, viewOf(dst)));
    // This pixel was white after the call before, so black here proves that it was written again.
    QCOMPARE(dst.pixel(1, 0), qRgb(0, 0, 0));
    // The last call left the picture black, which would hide a resampler that wrote nothing.
    dst.fill(Qt::white);
    QVERIFY(resampler.resample(imaging::ConstBgrView{}, Region{0, 0, 4, 4}, viewOf(dst)));
    QCOMPARE(dst.pixel(0, 0), qRgb(0, 0, 0));
}

void TestAreaResampler::destinationRowPaddingIsLeftAlone()
{
    // 5 pixels of 3 bytes: QImage pads each row to 16 bytes.
    const QImage src = randomImage(20, 8, 3);
    // The first region gives whole blocks of 2 x 2; the second gives 13 / 5 columns and 7 / 2 rows
    // a pixel, so both kinds of ratio are tried at the row's end.
    for (const Region& region : {Region{0, 0, 10, 4}, Region{0, 0, 13, 7}}) {
        QImage dst(5, 2, QImage::Format_BGR888);
        // Makes sure that byte 15, marked below, exists and is the padding: the pixels take bytes
        // 0 to 14.
        QCOMPARE(dst.bytesPerLine(), 16);
        for (int y = 0; y < 2; ++y)
            dst.scanLine(y)[15] = 0xA5;
        // A new resampler for each region, so neither case depends on tables from the other.
        imaging::AreaResampler resampler;
        QVERIFY(resampler.resample(viewOf(src), region, viewOf(dst)));
        QCOMPARE(dst.constScanLine(0)[15], uchar(0xA5));
        QCOMPARE(dst.constScanLine(1)[15], uchar(0xA5));
    }
}

void TestAreaResampler::sameGeometryAgainAllocatesNothing()
{
    const QImage a = randomImage(192, 108, 4), b = randomImage(192, 108, 5);
    // Built before the counting starts, because the vectors inside allocate through operator new.
    const FourBytePicture wideA(a, 6), wideB(b, 7);
    QImage dst(24, 32, QImage::Format_BGR888);
    imaging::AreaResampler resampler;
    // Reducing (whole blocks, fractional) and enlarging, from 3-byte and from 4-byte pixels.
    for (const Region& region : {Region{0, 0, 192, 108}, Region{20, 10, 68, 74}, Region{0, 0, 48, 64},
                                 Region{5, 5, 15, 12}}) {
        // Both views of a pair have the same size, stride and pixel size, so only the pixel values
        // change between the calls.
        for (const auto& [first, second] : {std::pair{viewOf(a), viewOf(b)}, std::pair{wideA.view(), wideB.view()}}) {
            // The first call for a geometry may allocate while it sets itself up, so it stays
            // outside the count.
            resampler.resample(first, region, viewOf(dst));
            // Only the two calls that follow lie between the readings. The counter sees what goes
            // through the replaced operator new; memory taken directly from malloc is not counted.
            const std::size_t before = allocations;
            resampler.resample(second, region, viewOf(dst));
            resampler.resample(first, region, viewOf(dst));
            QCOMPARE(allocations, before);
        }
    }
}

void TestAreaResampler::unsupportedRequestsAreRefused_data()
{
    QTest::addColumn<int>("dstW");
    QTest::addColumn<int>("pixelBytes");
    const int max = imaging::AreaResampler::MaxDestinationSide;
    // The narrowest width over the limit, with a valid pixel size, so the width is the only reason
    // for refusing.
    QTest::newRow("destination too wide") << max + 1 << 3;
    // From here on the destination is one pixel wide, which leaves the pixel size as the only
    // thing wrong.
    QTest::newRow("2-byte source pixels") << 1 << 2;
    QTest::newRow("5-byte source pixels") << 1 << 5;
    QTest::newRow("no source pixel size") << 1 << 0;
}

void TestAreaResampler::unsupportedRequestsAreRefused()
{
    // Refused before anything is written.
    QFETCH(int, dstW);
    QFETCH(int, pixelBytes);
    imaging::AreaResampler resampler;
    // Two rows of 20 bytes, enough for two pixels even at 5 bytes each. The value 200 differs from
    // the destination's 7, so a copied pixel would be noticed.
    std::array<std::uint8_t, 40> source;
    source.fill(200);
    std::array<std::uint8_t, 3> pixel{7, 7, 7};
    // The view claims dstW pixels but only one lies behind it, so the refusal has to come before
    // the first write. A stride of 0 is enough for a single row.
    const imaging::BgrView destination{pixel.data(), dstW, 1, 0};
    QVERIFY(!resampler.resample(imaging::ConstBgrView{source.data(), 2, 2, 20, pixelBytes}, Region{0, 0, 2, 2},
                                destination));
    // Returning false is not enough; the one real pixel must also be untouched.
    QCOMPARE(pixel, (std::array<std::uint8_t, 3>{7, 7, 7}));
}

// No application object is created: the tests only work on pictures in memory and need no event
// loop.
QTEST_APPLESS_MAIN(TestAreaResampler)
#include "tst_area_resampler.moc"

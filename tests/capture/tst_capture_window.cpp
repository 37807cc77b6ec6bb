// One capture on plain values: a scripted window system, a bitmap in a vector, no window.
#include <QTest>

#include <new>
#include <vector>

#include "FakeWindowSystem.h"
#include "capture/CaptureWindow.h"

using capture::CaptureStatus;
using fake::FakeWindow;
using fake::FakeWindowSystem;

// Checks captureWindow() against a FakeWindowSystem, with a VectorBitmap to receive the pixels.
// Most cases come from a table: each row names a rectangle and one Fault, which outcome() turns
// into switches on the two fakes before a single capture, then compares status, size and number of
// render calls. The other tests cover the status words, when the bitmap is made anew, and where
// each colour byte lands. The metatype declarations let the types be used as table columns.
Q_DECLARE_METATYPE(capture::CaptureStatus)
Q_DECLARE_METATYPE(capture::WindowRect)

namespace {

// A 24-bit bitmap in a vector that counts its resizes; `refuse` makes a resize fail.
struct VectorBitmap final : capture::CaptureBitmap {
    // Three bytes a pixel and rows without padding, so a row of 3 pixels takes 9 bytes. Empty
    // means there is no bitmap yet.
    std::vector<std::uint8_t> pixels;
    int width = 0, height = 0;
    int resizes = 0;
    bool refuse = false;

    capture::PixelTarget current() override
    {
        if (pixels.empty())
            return {};
        return {pixels.data(), width, height, std::ptrdiff_t(width) * 3};
    }
    capture::PixelTarget resize(int w, int h) override
    {
        // Counted before the refusal, so a failed attempt counts too. The throw comes before any
        // member changes, which leaves the previous bitmap whole.
        ++resizes;
        if (refuse)
            throw std::bad_alloc();
        width = w;
        height = h;
        // Widened before multiplying, so the product is not computed in int. The assignment may
        // move the storage, so pointers from an earlier current() must not be kept across a
        // resize.
        pixels.assign(std::size_t(w) * std::size_t(h) * 3, 0);
        return current();
    }
};

// One fault per row, so an unexpected status points to a single cause.
enum class Fault { None, NoConnection, CannotRender, RectThrows, RenderThrows, ResizeFails };

}  // namespace

Q_DECLARE_METATYPE(Fault)

class TstCaptureWindow : public QObject {
    Q_OBJECT
private slots:
    void outcome_data();
    void outcome();
    void statusWords();
    void bitmapReusedWhileTheSizeStays();
    void pixelsComeFromTheWindow();
};

void TstCaptureWindow::outcome_data()
{
    QTest::addColumn<capture::WindowRect>("rect");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<CaptureStatus>("status");
    QTest::addColumn<bool>("sizeKnown");
    // 64 bits, because a side is the difference of two int corners and can exceed an int:
    // extreme_corners gives 2147483647 - (-2147483648) = 4294967295.
    QTest::addColumn<qint64>("width");
    QTest::addColumn<qint64>("height");
    QTest::addColumn<int>("renders");
    // Left, top, right, bottom: 210 - 10 = 200 wide and 170 - 20 = 150 high.
    const capture::WindowRect normal{10, 20, 210, 170};
    QTest::newRow("rendered") << normal << Fault::None << CaptureStatus::Rendered << true << qint64(200) << qint64(150) << 1;
    QTest::newRow("no_connection") << normal << Fault::NoConnection << CaptureStatus::NoConnection << false << qint64(0) << qint64(0) << 0;
    QTest::newRow("cannot_render") << normal << Fault::CannotRender << CaptureStatus::CannotRender << false << qint64(0) << qint64(0) << 0;
    // Reading the rectangle itself throws, so no size is known, unlike the two failures below,
    // which come after it was read.
    QTest::newRow("window_gone") << normal << Fault::RectThrows << CaptureStatus::Failed << false << qint64(0) << qint64(0) << 0;
    // The render call is made and then throws, so it counts as 1; in the next row the bitmap fails
    // first and rendering is never reached.
    QTest::newRow("render_fails") << normal << Fault::RenderThrows << CaptureStatus::Failed << true << qint64(200) << qint64(150) << 1;
    QTest::newRow("no_memory") << normal << Fault::ResizeFails << CaptureStatus::Failed << true << qint64(200) << qint64(150) << 0;
    // Empty sizes are reported as computed, not clamped: 5 - 5 = 0 here, 10 - 40 = -30 in the next
    // row.
    QTest::newRow("zero_width") << capture::WindowRect{5, 5, 5, 50} << Fault::None << CaptureStatus::EmptyRect << true << qint64(0) << qint64(45) << 0;
    QTest::newRow("negative_height") << capture::WindowRect{0, 40, 30, 10} << Fault::None << CaptureStatus::EmptyRect << true << qint64(30) << qint64(-30) << 0;
    // 2^28 pixels is the most taken; one row more is refused before any bitmap is made.
    QTest::newRow("pixel_limit_just_over") << capture::WindowRect{0, 0, 16384, 16385} << Fault::None << CaptureStatus::Failed << true << qint64(16384) << qint64(16385) << 0;
    // The lowest int is written as a subtraction because the literal 2147483648 does not fit an
    // int.
    QTest::newRow("extreme_corners") << capture::WindowRect{-2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647} << Fault::None
                                     << CaptureStatus::Failed << true << qint64(4294967295) << qint64(4294967295) << 0;
}

void TstCaptureWindow::outcome()
{
    QFETCH(capture::WindowRect, rect);
    QFETCH(Fault, fault);
    QFETCH(CaptureStatus, status);
    QFETCH(bool, sizeKnown);
    QFETCH(qint64, width);
    QFETCH(qint64, height);
    QFETCH(int, renders);
    FakeWindow w;
    w.handle = 7;
    w.rect = rect;
    FakeWindowSystem windows({w});
    windows.isConnected = fault != Fault::NoConnection;
    windows.canRenderAtAll = fault != Fault::CannotRender;
    windows.rectThrows = fault == Fault::RectThrows;
    windows.renderThrows = fault == Fault::RenderThrows;
    VectorBitmap bitmap;
    bitmap.refuse = fault == Fault::ResizeFails;

    const capture::CaptureOutcome o = capture::captureWindow(windows, 7, bitmap);
    QCOMPARE(o.status, status);
    QCOMPARE(o.sizeKnown, sizeKnown);
    if (sizeKnown) {
        QCOMPARE(qint64(o.width), width);
        QCOMPARE(qint64(o.height), height);
    }
    QCOMPARE(windows.renderCalls, renders);
}

void TstCaptureWindow::statusWords()
{
    QCOMPARE(QString::fromLatin1(capture::statusWord(CaptureStatus::Rendered)), QString());
    QCOMPARE(QString::fromLatin1(capture::statusWord(CaptureStatus::Failed)), QStringLiteral("error2"));
    QCOMPARE(QString::fromLatin1(capture::statusWord(CaptureStatus::NoConnection)), QStringLiteral("error3"));
    QCOMPARE(QString::fromLatin1(capture::statusWord(CaptureStatus::CannotRender)), QStringLiteral("error4"));
    QCOMPARE(QString::fromLatin1(capture::statusWord(CaptureStatus::EmptyRect)), QStringLiteral("error5"));
}

void TstCaptureWindow::bitmapReusedWhileTheSizeStays()
{
    FakeWindow w;
    w.handle = 7;
    w.rect = {0, 0, 40, 30};
    FakeWindowSystem windows({w});
    VectorBitmap bitmap;
    QCOMPARE(capture::captureWindow(windows, 7, bitmap).status, CaptureStatus::Rendered);
    // An unchanged address after the second capture shows that the same storage was used again.
    const std::uint8_t* first = bitmap.pixels.data();
    QCOMPARE(capture::captureWindow(windows, 7, bitmap).status, CaptureStatus::Rendered);
    QCOMPARE(bitmap.resizes, 1);
    QCOMPARE(bitmap.pixels.data(), first);
    windows.windows[0].rect = {0, 0, 41, 30};  // one column wider
    QCOMPARE(capture::captureWindow(windows, 7, bitmap).status, CaptureStatus::Rendered);
    QCOMPARE(bitmap.resizes, 2);
    QCOMPARE(bitmap.width, 41);
    // The width stays at 41, so this catches a comparison that looks at the width alone.
    windows.windows[0].rect = {0, 0, 41, 31};  // one row taller
    QCOMPARE(capture::captureWindow(windows, 7, bitmap).status, CaptureStatus::Rendered);
    QCOMPARE(bitmap.resizes, 3);
    QCOMPARE(bitmap.height, 31);
}

void TstCaptureWindow::pixelsComeFromTheWindow()
{
    FakeWindow w;
    w.handle = 7;
    w.rect = {0, 0, 3, 2};
    // Blue carries the column and green the row, so swapped axes or channels would show in the
    // bytes.
    w.pixel = [](int x, int y) { return fake::Bgr{std::uint8_t(x), std::uint8_t(y), 9}; };
    FakeWindowSystem windows({w});
    VectorBitmap bitmap;
    QCOMPARE(capture::captureWindow(windows, 7, bitmap).status, CaptureStatus::Rendered);
    // Pixel (2, 1): blue 2, green 1, red 9.
    const std::size_t at = (1 * 3 + 2) * 3;
    // The index is 15, so these are the last three of 18 bytes. With rows padded to 12 bytes the
    // pixel would start at 18 instead.
    QCOMPARE(int(bitmap.pixels[at]), 2);
    QCOMPARE(int(bitmap.pixels[at + 1]), 1);
    QCOMPARE(int(bitmap.pixels[at + 2]), 9);
}


QTEST_GUILESS_MAIN(TstCaptureWindow)
#include "tst_capture_window.moc"

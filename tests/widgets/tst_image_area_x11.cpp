// The picture areas in a real X window that gets unmapped, as a window manager does when it
// minimises a window: the widget stays "visible" to Qt, but nobody sees it.
#include <QGuiApplication>
#include <QImage>
#include <QWindow>
#include <QtTest>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "TestPictures.h"
#include "widgets/ImageArea.h"

namespace {

// What the X server shows of a window, top-left w x h, as opaque 32-bit pixels.
QImage onServer(xcb_connection_t* c, xcb_window_t window, int w, int h)
{
    const xcb_get_image_cookie_t cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, std::uint16_t(w),
                                                        std::uint16_t(h), ~0u);
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(xcb_get_image_reply(c, cookie, nullptr),
                                                                       &std::free);
    if (!reply || xcb_get_image_data_length(reply.get()) < 4 * w * h)
        return {};
    QImage image(w, h, QImage::Format_RGB32);
    const uchar* data = xcb_get_image_data(reply.get());
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            std::uint32_t pixel;
            std::memcpy(&pixel, data + 4 * (std::size_t(y) * std::size_t(w) + std::size_t(x)), 4);
            row[x] = 0xff000000u | (pixel & 0x00ffffffu);
        }
    }
    return image;
}

// Another client of the same server, as a window manager is.
struct Manager {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ~Manager() { xcb_disconnect(c); }
    void unmap(xcb_window_t w)
    {
        xcb_unmap_window(c, w);
        xcb_flush(c);
    }
    void map(xcb_window_t w)
    {
        xcb_map_window(c, w);
        xcb_flush(c);
    }
};

// What an area of `size` showing `picture` paints, from one that was never shown.
QImage expectedDisplay(const QImage& picture, QSize size, bool proportional)
{
    widgets::ImageArea fresh;
    fresh.setProportional(proportional);
    fresh.resize(size);
    fresh.setPicture(picture);
    return fresh.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The previews' two cases: the LCD preview, one to one and changed in rows; the capture
// preview, shrunk, from the window system's pixels.
void previewCases()
{
    QTest::addColumn<bool>("proportional");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("raw");  // given as 32-bit pixels, the picture completed later
    QTest::newRow("one to one, rows changed") << false << QSize(240, 320) << false;
    QTest::newRow("shrunk, from raw pixels") << true << QSize(600, 400) << true;
}

template <class T>
T fetched(const char* name)
{
    return *static_cast<T*>(QTest::qData(name, qMetaTypeId<T>()));
}

// The case of previewCases() being run: an area of the previews' size with a noise picture of
// the case's size, not yet shown.
struct PreviewCase {
    const bool proportional = fetched<bool>("proportional");
    const QSize size = fetched<QSize>("size");
    const bool raw = fetched<bool>("raw");
    const QSize box{320, 320};
    QImage picture = testpictures::noise(size.width(), size.height());
    widgets::ImageArea area;
    PreviewCase()
    {
        area.setProportional(proportional);
        area.resize(box);
        area.setPicture(picture);
    }
};

}  // namespace

class TstImageAreaX11 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void unmappedAreaAsksForNothingAndShowsTheLatestWhenMapped_data();
    void unmappedAreaAsksForNothingAndShowsTheLatestWhenMapped();
    void repaintsAtMostAsOftenAsTheScreenShows_data();
    void repaintsAtMostAsOftenAsTheScreenShows();
};

void TstImageAreaX11::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs the xcb platform on a real X display (QT_QPA_PLATFORM=xcb)");
}

void TstImageAreaX11::unmappedAreaAsksForNothingAndShowsTheLatestWhenMapped_data()
{
    previewCases();
}

void TstImageAreaX11::unmappedAreaAsksForNothingAndShowsTheLatestWhenMapped()
{
    PreviewCase c;
    const bool proportional = c.proportional, raw = c.raw;
    const QSize size = c.size, box = c.box;
    widgets::ImageArea& area = c.area;
    QImage& picture = c.picture;
    int completions = 0;
    QImage whole;  // what a completion fills in
    // The owner fills in what the picture lacks (as a window system writes into the buffer it
    // drew into), then says so.
    QObject::connect(&area, &widgets::ImageArea::wholePictureWanted, &area, [&] {
        ++completions;
        uchar* held = const_cast<uchar*>(area.picture().constBits());
        for (int y = 0; y < whole.height(); ++y)
            std::memcpy(held + y * area.picture().bytesPerLine(), whole.constScanLine(y), std::size_t(3 * whole.width()));
        area.markComplete();
    });
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    Manager manager;
    const xcb_window_t window = xcb_window_t(area.winId());
    QTRY_COMPARE(onServer(manager.c, window, box.width(), box.height()), expectedDisplay(picture, box, proportional));

    manager.unmap(window);
    QTRY_VERIFY(!area.windowHandle()->isExposed());
    QVERIFY(area.isVisible());  // to Qt it is still shown
    // Nothing of the next pictures is asked for, nor reduced for it.
    std::vector<std::uint8_t> rows(std::size_t(size.height()), 0);
    area.sampledRows(size, rows.data());
    QCOMPARE(std::count(rows.begin(), rows.end(), std::uint8_t(1)), 0);
    std::vector<int> columns(std::size_t(box.width()));
    QCOMPARE(area.sampledColumns(size, columns.data()), 0);
    QVERIFY(area.shrunkSize(size).isEmpty());

    // Two pictures while unmapped; the last is the one to see.
    for (int n = 1; n <= 2; ++n) {
        QImage next = picture.copy();
        const QRect changed(10 * n, 30 * n, size.width() / 2, 40);
        for (int y = changed.top(); y <= changed.bottom(); ++y)
            std::memset(next.scanLine(y) + 3 * changed.left(), 0x30 * n, std::size_t(3 * changed.width()));
        if (raw) {
            whole = next;
            const std::vector<uchar> bgrx = testpictures::bgrxOf(next);
            QImage lacking(size, QImage::Format_BGR888);
            lacking.fill(Qt::black);
            // The raw pixels last only for the exchange, as a capture's may.
            area.exchangePicture(lacking, changed,
                                 widgets::ImageArea::Raw{bgrx.data(), 0, 0, size.width(), size.height(), size.width() * 4});
        } else {
            area.setPicture(next, changed);
        }
        picture = next;
    }
    QCOMPARE(completions, 0);

    manager.map(window);
    QTRY_VERIFY(area.windowHandle()->isExposed());
    // The window system's own pixels, not a fresh rendering: the area was repainted with the
    // last picture, not left as it was before the unmap.
    QTRY_COMPARE(onServer(manager.c, window, box.width(), box.height()), expectedDisplay(picture, box, proportional));
    // The picture shown for the first time since it came was completed for it.
    QCOMPARE(completions, raw ? 1 : 0);
    QCOMPARE(area.picture(), picture);
    area.sampledRows(size, rows.data());
    QVERIFY(std::count(rows.begin(), rows.end(), std::uint8_t(1)) > 0);
}

void TstImageAreaX11::repaintsAtMostAsOftenAsTheScreenShows_data()
{
    previewCases();
}

// Pictures every millisecond or so, as automatic mode at a short period gives them: the area
// paints at most once a frame of the screen, only where the pictures changed, and the last
// picture is what the screen shows in the end.
void TstImageAreaX11::repaintsAtMostAsOftenAsTheScreenShows()
{
    PreviewCase c;
    c.area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&c.area));
    Manager manager;
    const xcb_window_t window = xcb_window_t(c.area.winId());
    QTRY_COMPARE(onServer(manager.c, window, c.box.width(), c.box.height()), expectedDisplay(c.picture, c.box, c.proportional));

    struct Paints : QObject {
        int count = 0;
        QRect painted;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint) {
                ++count;
                painted |= static_cast<QPaintEvent*>(event)->rect();
            }
            return false;
        }
    } paints;
    c.area.installEventFilter(&paints);
    const QRect changed(0, 0, c.size.width() / 2, c.size.height() / 4);  // the top left
    const qreal hz = c.area.screen()->refreshRate() > 1 ? c.area.screen()->refreshRate() : 60;
    QElapsedTimer clock;
    clock.start();
    int pictures = 0;
    QImage next = c.picture.copy();
    while (clock.elapsed() < 300) {
        ++pictures;
        for (int y = changed.top(); y <= changed.bottom(); ++y)
            std::memset(next.scanLine(y), pictures & 0xff, std::size_t(3 * changed.width()));
        if (c.raw) {
            const std::vector<uchar> bgrx = testpictures::bgrxOf(next);
            QImage lacking = next.copy();
            c.area.exchangePicture(lacking, changed,
                                 widgets::ImageArea::Raw{bgrx.data(), 0, 0, c.size.width(), c.size.height(), c.size.width() * 4});
        } else {
            c.area.setPicture(next, changed);
        }
        QCoreApplication::processEvents();
        QTest::qSleep(1);
    }
    const qint64 elapsed = clock.elapsed();
    QTRY_COMPARE(onServer(manager.c, window, c.box.width(), c.box.height()), expectedDisplay(next, c.box, c.proportional));
    // A paint for every picture would be near `pictures`; one a frame plus the last one's.
    QVERIFY2(pictures > 2 * (elapsed * hz / 1000 + 2), qPrintable(QString("only %1 pictures").arg(pictures)));
    QVERIFY2(paints.count <= elapsed * hz / 1000 + 2,
             qPrintable(QString("%1 paints for %2 pictures in %3 ms").arg(paints.count).arg(pictures).arg(elapsed)));
    const QRect shown = QRect(QPoint(0, 0), c.area.displaySize()).intersected(c.area.rect());
    const QSize scale(shown.width() * changed.width() / c.size.width() + 2, shown.height() * changed.height() / c.size.height() + 2);
    QVERIFY2(QRect(QPoint(0, 0), scale).contains(paints.painted),
             qPrintable(QString("painted %1,%2 %3x%4").arg(paints.painted.x()).arg(paints.painted.y())
                            .arg(paints.painted.width()).arg(paints.painted.height())));
}

QTEST_MAIN(TstImageAreaX11)
#include "tst_image_area_x11.moc"

// Partial pictures through the whole window: every picture, preview and frame equals one made from a fresh whole capture.
#include "X11CaptureFixture.h"

using namespace x11test;

class TestCaptureX11Pictures : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { X11_CAPTURE_NEEDS_DISPLAY(); }
    void picturesMatchFullCaptures_data();
    void picturesMatchFullCaptures();
    void afterAPictureOfTheRegionOnly_data();
    void afterAPictureOfTheRegionOnly();
    void regionOnlyWhileThePreviewsAreUnmapped();
};

void TestCaptureX11Pictures::picturesMatchFullCaptures_data()
{
    QTest::addColumn<bool>("useShm");
    QTest::addColumn<bool>("framed");  // inside the frame of a (fake) reparenting manager
    QTest::addColumn<bool>("shown");   // the main window (and so the previews) shown
    QTest::addColumn<QSize>("size");   // larger than 320 x 320: the preview shows it shrunk
    QTest::addColumn<bool>("useRender");  // the server may reduce the preview's picture
    QTest::addColumn<bool>("sharedPixmaps");  // ... straight into shared memory
    QTest::addColumn<bool>("repaint");  // every pixel of the window changes before most pictures
    QTest::newRow("MIT-SHM") << true << false << false << QSize(220, 140) << true << true << false;
    QTest::newRow("MIT-SHM, previews shown") << true << false << true << QSize(220, 140) << true << true << false;
    QTest::newRow("MIT-SHM, previews shown, shrunk")
        << true << false << true << QSize(600, 400) << true << true << false;
    // Steps that no 16.16 number holds exactly (683 / 320, 384 / 179).
    QTest::newRow("MIT-SHM, previews shown, shrunk by an odd step")
        << true << false << true << QSize(683, 384) << true << true << false;
    // As on a server without shared pixmaps: the reduction is copied out of the server's pixmap.
    QTest::newRow("MIT-SHM, previews shown, shrunk, reduction copied out")
        << true << false << true << QSize(600, 400) << true << false << false;
    // As on a server without RENDER: the preview samples the window's picture itself.
    QTest::newRow("MIT-SHM, previews shown, shrunk, no reduction by the server")
        << true << false << true << QSize(600, 400) << false << true << false;
    QTest::newRow("plain get-image") << false << false << false << QSize(220, 140) << true << true << false;
    QTest::newRow("MIT-SHM, client inside a frame")
        << true << true << false << QSize(220, 140) << true << true << false;
    // Most of the window damaged: every picture is a whole one.
    QTest::newRow("MIT-SHM, whole window repainted") << true << false << false << QSize(600, 400) << true << true
                                                     << true;
    QTest::newRow("MIT-SHM, previews shown, shrunk, whole window repainted")
        << true << false << true << QSize(600, 400) << true << true << true;
    QTest::newRow("plain get-image, previews shown, shrunk, whole window repainted")
        << false << false << true << QSize(600, 400) << true << true << true;
}

void TestCaptureX11Pictures::picturesMatchFullCaptures()
{
    // Random rectangles in random colours between pictures, some inside the region, some
    // outside, some pictures with no change; a resize and an unmap/map now and then. After every
    // picture the frame equals the one the whole pipeline makes from a fresh whole capture, and
    // the preview, whenever it is looked at, equals that capture byte for byte.
    QFETCH(bool, useShm);
    QFETCH(bool, framed);
    QFETCH(bool, shown);
    QFETCH(QSize, size);
    QFETCH(bool, useRender);
    QFETCH(bool, sharedPixmaps);
    QFETCH(bool, repaint);
    const bool managed = qEnvironmentVariableIsSet("LUMATRAK_EXPECT_WM");
    if (managed && framed)
        QSKIP("a real window manager frames every window itself");
    X11WindowSystem probe;
    if (managed)
        QVERIFY(managerReady(probe));
    xwindow::TestWindow w(title("changing"), 40, 30, size.width(), size.height());
    if (managed)
        QTRY_VERIFY_WITH_TIMEOUT(probe.frameOf(w.id()) != w.id(), 10000);
    std::unique_ptr<FakeWindowManager> wm;
    if (framed)
        wm = std::make_unique<FakeWindowManager>(w.id(), 300, 200, size.width(), size.height());
    Main m(X11Options{nullptr, useShm, 300, useRender, sharedPixmaps});
    if (shown) {
        m.main->show();
        QVERIFY(QTest::qWaitForWindowExposed(m.main.get()));
    }
    m.setRegion({30, 20, 150, 110});
    m.ui().LCD_w->setText("60");
    m.ui().LCD_h->setText("40");
    X11WindowSystem fresh(X11Options{nullptr, useShm, 300});
    auto freshCapture = [&] { return render(fresh, w.id()); };
    // A real manager frames the window and draws the frame in its own time (a new frame after
    // every map): wait until the window is framed and its picture holds still, so that both
    // captures of a step see the same.
    auto settle = [&] {
        if (!managed)
            return;
        QImage before;
        for (int i = 0; i < 100; ++i) {
            QTest::qWait(30);
            try {
                if (fresh.frameOf(w.id()) == w.id())
                    continue;
                const QImage now = freshCapture();
                if (!before.isNull() && sameBytes(before, now, true))
                    return;
                before = now;
            } catch (const std::exception&) {
                before = QImage();  // between two frames
            }
        }
    };
    // A capture while the manager is still busy with the window may fail; it is tried again.
    for (int attempt = 0; attempt < (managed ? 5 : 1); ++attempt) {
        settle();
        m.search(title("changing"));
        if (m.ui().HandlNr->text() == "OK")
            break;
    }
    QCOMPARE(m.ui().HandlNr->text(), QString("OK"));
    Painter painter(w.id());
    QRandomGenerator rng(20261222u + (useShm ? 1 : 0) + (framed ? 2 : 0));
    int reused = 0, unchanged = 0, reducedByServer = 0, reducedInShared = 0, narrowed = 0;
    for (int step = 0; step < 120; ++step) {
        bool change = true;
        if (step % 13 == 6) {
            // Both sides, the width alone, the height alone in turn.
            const int kind = step / 13 % 3;
            const int width = size.width() * 3 / 4 + int(rng.bounded(size.width() / 2));
            const int height = size.height() * 3 / 4 + int(rng.bounded(size.height() / 2));
            w.resize(kind == 2 ? w.width() : width, kind == 1 ? w.height() : height);
        } else if (step % 11 == 8) {
            w.hide();
            w.show();
        } else if (step % 17 == 9) {
            // The region moves: parts of rows the last region left out are now wanted.
            m.setRegion({5 + step, 3 + step / 2, 60 + 2 * step, 50 + step});
            change = false;
        } else if (step % 17 == 14) {
            // The region at the window's edges in turn: the top-left corner, the bottom-right
            // one, and past the right and bottom edges (clamped to the window by the capture).
            const int corner = step / 17 % 3;
            const int x0 = corner == 0 ? 0 : w.width() - 70, y0 = corner == 0 ? 0 : w.height() - 45;
            const int grow = corner == 2 ? 40 : 0;
            m.setRegion({x0, y0, x0 + 70 + grow, y0 + 45 + grow});
            change = false;
        } else if (repaint && step % 5 != 2) {
            painter.noise(w.id(), w.width(), w.height(), 24, 500u + std::uint32_t(step));
        } else {
            const int rects = int(rng.bounded(4));  // 0: nothing changes
            change = rects > 0;
            for (int i = 0; i < rects; ++i)
                painter.fill(w.id(), int(rng.bounded(w.width())) - 10, int(rng.bounded(w.height())) - 10,
                             1 + int(rng.bounded(60)), 1 + int(rng.bounded(40)), rng.generate() & 0xffffff);
        }
        settle();
        const std::uint64_t lcdBefore = m.ui().LCD_Image->pictureSerial();
        m.main->BtnSendOneClick();
        for (int attempt = 0; managed && attempt < 5 && m.ui().HandlNr->text() != "OK"; ++attempt) {
            settle();
            m.ui().HandlNr->setText("OK");  // a later capture that works does not say so itself
            m.main->BtnSendOneClick();
        }
        QCOMPARE(m.ui().HandlNr->text(), QString("OK"));
        // Only the region fetched (the shown rows come reduced by the server, or no row is
        // shown), not the window.
        const std::int64_t fetched = m.x11().pixelsFetched();
        const capture::RawPixels raw = m.main->windowSystem().lastRaw();
        const QImage full = freshCapture();
        const imaging::Region region{m.ui().Stretch_xs->text().toInt(), m.ui().Stretch_ys->text().toInt(),
                                     m.ui().Stretch_xe->text().toInt(), m.ui().Stretch_ye->text().toInt()};
        const bool regionOnly = raw.bits && (raw.shrunk || !shown) && fetched == std::int64_t(raw.width) * raw.height
                                && fetched < std::int64_t(full.width()) * full.height();
        if (regionOnly) {
            ++narrowed;
            // The region as the capture clamps it to the window.
            const QRect wanted(QPoint(std::min(region.xs, region.xe), std::min(region.ys, region.ye)),
                               QPoint(std::max(region.xs, region.xe) - 1, std::max(region.ys, region.ye) - 1));
            QCOMPARE(QRect(raw.left, raw.top, raw.width, raw.height), wanted.intersected(full.rect()));
        }
        reducedByServer += m.main->windowSystem().lastRaw().shrunk != nullptr;
        reducedInShared += m.x11().reducedInSharedPixmap();
        if (shown) {
            // What the preview shows (from the rows and columns it needs, or reduced by the
            // server) is that capture shown.
            widgets::ImageArea reference;
            reference.setProportional(m.ui().Source_Image->proportional());
            reference.resize(m.ui().Source_Image->size());
            reference.setPicture(full);
            QVERIFY2(m.ui().Source_Image->grab().toImage() == reference.grab().toImage(),
                     qPrintable(QString("preview display, picture %1").arg(step)));
        }
        // The whole picture is looked at after most pictures, not after every one.
        if (step % 3 != 1) {
            QVERIFY2(sameBytes(m.preview(), full), qPrintable(QString("picture %1").arg(step)));
            // Looked at, the rest of a picture of only the region is fetched: the window whole.
            if (regionOnly)
                QCOMPARE(m.x11().pixelsFetched(), fetched + std::int64_t(full.width()) * full.height());
        }
        const QByteArray want = fullPipelineFrame(full, region, 60, 40);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(m.state().FrameBuffer.data()), want.size()), want);
        // A window left alone reports no change (a repaint of its own that comes late, on a
        // busy machine, is a change like any other).
        if (!change && step > 0) {
            const capture::RenderChange last = m.main->windowSystem().lastChange();
            if (!last.all && last.width * last.height == 0)
                ++unchanged;
        }
        if (m.ui().LCD_Image->pictureSerial() == lcdBefore)
            ++reused;
    }
    QVERIFY(unchanged > 0);
    // A shrunk preview of a whole new picture is reduced by the server (Xvfb has RENDER).
    QCOMPARE(reducedByServer > 0, useShm && shown && size.width() > 320 && useRender);
    // A window changed almost everywhere, shown shrunk: only the region is fetched, where the
    // server reduces the preview's picture; never without that reduction while rows are shown.
    // With the previews not on the screen, the region is all that is wanted at once.
    const bool canNarrow = useShm && (!shown || (size.width() > 320 && useRender));
    if (repaint && canNarrow)
        QVERIFY(narrowed > 0);
    if (!canNarrow)
        QCOMPARE(narrowed, 0);
    // Into shared memory whenever it may (Xvfb has shared pixmaps).
    QCOMPARE(reducedInShared, sharedPixmaps ? reducedByServer : 0);
    // Pictures whose changes all missed the region sent the frame again without scaling it.
    QVERIFY(reused > 0);
}

namespace {

// A 600 x 400 window titled `name` found by the shown main window, whose region
// (30, 20) .. (150, 110) is scaled to 60 x 40.
bool regionOf600x400(Main& m, const std::string& name)
{
    m.main->show();
    if (!QTest::qWaitForWindowExposed(m.main.get()))
        return false;
    m.setRegion({30, 20, 150, 110});
    m.ui().LCD_w->setText("60");
    m.ui().LCD_h->setText("40");
    m.search(name);
    return m.ui().HandlNr->text() == "OK";
}

}  // namespace

enum class AfterRegionOnly { RegionMoved, Resized, PictureReplaced, UnmappedRegionMoved, NothingChanged };
Q_DECLARE_METATYPE(AfterRegionOnly)

void TestCaptureX11Pictures::afterAPictureOfTheRegionOnly_data()
{
    QTest::addColumn<AfterRegionOnly>("after");
    // Scaled again from another region: the whole picture is fetched first.
    QTest::newRow("region moved, scaled again") << AfterRegionOnly::RegionMoved;
    // The window resized but not yet reported to us: the picture's pixmap still shows it.
    QTest::newRow("window resized, then looked at") << AfterRegionOnly::Resized;
    // The resize reported, so the window has another pixmap: the picture's own is kept for it.
    // The next picture is whole.
    QTest::newRow("its pixmap replaced, then looked at") << AfterRegionOnly::PictureReplaced;
    // The next capture fails (the window unmapped) after it marked another region: the frame is
    // scaled from the last picture, made whole for it.
    QTest::newRow("window unmapped, region moved") << AfterRegionOnly::UnmappedRegionMoved;
    // Pictures with nothing changed fetch nothing and leave the buffers untouched, as long as
    // they want the same region: the same raw pixels are read again.
    QTest::newRow("nothing changed, then the region moved") << AfterRegionOnly::NothingChanged;
}

void TestCaptureX11Pictures::afterAPictureOfTheRegionOnly()
{
    QFETCH(AfterRegionOnly, after);
    if (qEnvironmentVariableIsSet("LUMATRAK_EXPECT_WM"))
        QSKIP("the window's size is the manager's to change");
    xwindow::TestWindow w(title("region only"), 40, 30, 600, 400);
    Main m;
    QVERIFY(regionOf600x400(m, title("region only")));
    Painter painter(w.id());
    painter.noise(w.id(), 600, 400, 24, 31u);
    m.main->BtnSendOneClick();
    QCOMPARE(m.x11().pixelsFetched(), std::int64_t(120) * 90);  // the region only
    X11WindowSystem fresh;
    const QImage full = render(fresh, w.id());
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(m.state().FrameBuffer.data()), 60 * 40 * 2),
             fullPipelineFrame(full, {30, 20, 150, 110}, 60, 40));
    switch (after) {
    case AfterRegionOnly::RegionMoved: {
        m.setRegion({400, 300, 280, 210});
        m.main->BtnStretchClick();
        m.main->EncodePortrait();
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(m.state().FrameBuffer.data()), 60 * 40 * 2),
                 fullPipelineFrame(full, {400, 300, 280, 210}, 60, 40));
        QVERIFY(sameBytes(m.preview(), full));
        break;
    }
    case AfterRegionOnly::UnmappedRegionMoved:
        w.hide();
        m.setRegion({400, 300, 280, 210});
        m.main->BtnSendOneClick();
        QCOMPARE(m.ui().HandlNr->text(), QString("error2"));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(m.state().FrameBuffer.data()), 60 * 40 * 2),
                 fullPipelineFrame(full, {400, 300, 280, 210}, 60, 40));
        QVERIFY(sameBytes(m.preview(), full));
        break;
    case AfterRegionOnly::NothingChanged: {
        for (int again = 0; again < 3; ++again) {  // into the other buffer, then into the first
            m.main->BtnSendOneClick();
            QCOMPARE(m.ui().HandlNr->text(), QString("OK"));
            QCOMPARE(m.x11().pixelsFetched(), std::int64_t(0));
            const capture::RawPixels raw = m.main->windowSystem().lastRaw();
            QVERIFY(raw.bits && raw.shrunk);
            QCOMPARE(QRect(raw.left, raw.top, raw.width, raw.height), QRect(30, 20, 120, 90));
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(m.state().FrameBuffer.data()), 60 * 40 * 2),
                     fullPipelineFrame(full, {30, 20, 150, 110}, 60, 40));
        }
        // Another region: the whole picture (from the window as it is, unchanged).
        m.setRegion({400, 300, 280, 210});
        m.main->BtnSendOneClick();
        QCOMPARE(m.x11().pixelsFetched(), std::int64_t(600) * 400);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(m.state().FrameBuffer.data()), 60 * 40 * 2),
                 fullPipelineFrame(full, {400, 300, 280, 210}, 60, 40));
        QVERIFY(sameBytes(m.preview(), full));
        break;
    }
    case AfterRegionOnly::Resized:
        w.resize(500, 300);
        QVERIFY(sameBytes(m.preview(), full));
        QCOMPARE(m.x11().pixelsFetched(), std::int64_t(120) * 90 + 600 * 400);
        break;
    case AfterRegionOnly::PictureReplaced: {
        w.resize(500, 300);
        QTRY_COMPARE(m.x11().windowRect(w.id()).right - m.x11().windowRect(w.id()).left, 500);
        QVERIFY(sameBytes(m.preview(), full));
        QCOMPARE(m.x11().pixelsFetched(), std::int64_t(120) * 90 + 600 * 400);
        painter.fill(w.id(), 0, 0, 10, 10, 0x123456);  // a small change: not a whole picture by itself
        m.main->BtnSendOneClick();
        QCOMPARE(m.ui().HandlNr->text(), QString("OK"));
        const QImage now = render(fresh, w.id());
        QCOMPARE(now.size(), QSize(500, 300));
        QCOMPARE(m.x11().pixelsFetched(), std::int64_t(500) * 300);  // whole
        QVERIFY(sameBytes(m.preview(), now));
        break;
    }
    }
}

// The main window unmapped: nobody sees the preview's rows, so a window changed everywhere is
// fetched for the region alone, without a reduction; shown again, the preview fetches the rest.
void TestCaptureX11Pictures::regionOnlyWhileThePreviewsAreUnmapped()
{
    if (qEnvironmentVariableIsSet("LUMATRAK_EXPECT_WM"))
        QSKIP("the window's size is the manager's to change");
    xwindow::TestWindow w(title("unseen"), 40, 30, 600, 400);
    Main m;
    QVERIFY(regionOf600x400(m, title("unseen")));
    m.main->hide();
    Painter painter(w.id());
    painter.noise(w.id(), 600, 400, 24, 47u);
    X11WindowSystem fresh;
    const QImage full = render(fresh, w.id());
    for (int picture = 0; picture < 3; ++picture) {  // then nothing changed: nothing fetched
        m.main->BtnSendOneClick();
        QCOMPARE(m.ui().HandlNr->text(), QString("OK"));
        QCOMPARE(m.x11().pixelsFetched(), picture == 0 ? std::int64_t(120) * 90 : 0);
        const capture::RawPixels raw = m.main->windowSystem().lastRaw();
        QVERIFY(raw.bits && !raw.shrunk);
        QCOMPARE(QRect(raw.left, raw.top, raw.width, raw.height), QRect(30, 20, 120, 90));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(m.state().FrameBuffer.data()), 60 * 40 * 2),
                 fullPipelineFrame(full, {30, 20, 150, 110}, 60, 40));
    }
    m.main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m.main.get()));
    QTRY_VERIFY(m.ui().Source_Image->pictureComplete());
    QCOMPARE(m.x11().pixelsFetched(), std::int64_t(600) * 400);
    QVERIFY(sameBytes(m.ui().Source_Image->picture(), full));
    widgets::ImageArea reference;
    reference.setProportional(m.ui().Source_Image->proportional());
    reference.resize(m.ui().Source_Image->size());
    reference.setPicture(full);
    QVERIFY(m.ui().Source_Image->grab().toImage() == reference.grab().toImage());
}

QTEST_MAIN(TestCaptureX11Pictures)
#include "tst_capture_x11_pictures.moc"

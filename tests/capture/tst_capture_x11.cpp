// Window search and off-screen capture on a real X server (Xvfb in CI), with real windows.
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTest>

#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "RecordingDialogs.h"
#include "XTestWindow.h"
#include "capture/FindWindow.h"
#include "imaging/AreaResampler.h"
#include "imaging/DisplayPixels.h"
#include "imaging/Rgb565.h"
#include "capture/x11/X11WindowSystem.h"
#include "main_form/TMain.h"
#include "ui_MainForm.h"
#include "widgets/ImageArea.h"

using capture::WindowHandle;
using capture::x11::X11Options;
using capture::x11::X11WindowSystem;

namespace {

// Titles unique to this process, so windows of other tests on the display never match.
std::string title(const std::string& what)
{
    return "lumatrak capture probe " + std::to_string(::getpid()) + " " + what;
}

QImage render(capture::WindowSystem& system, WindowHandle window)
{
    const capture::WindowRect r = system.windowRect(window);
    QImage picture(r.right - r.left, r.bottom - r.top, QImage::Format_BGR888);
    picture.fill(Qt::black);
    system.render(window, {picture.bits(), picture.width(), picture.height(), picture.bytesPerLine()});
    return picture;
}

QColor colour(xwindow::Rgb c) { return QColor(c.r, c.g, c.b); }

// The pattern at the centre of each quadrant and just inside each corner.
bool showsPattern(const QImage& picture, int width, int height)
{
    if (picture.size() != QSize(width, height))
        return false;
    const int xs[] = {1, width / 4, 3 * width / 4, width - 2};
    const int ys[] = {1, height / 4, 3 * height / 4, height - 2};
    for (int y : ys)
        for (int x : xs)
            if (picture.pixelColor(x, y) != colour(xwindow::patternAt(x, y, width, height))) {
                qWarning("pixel (%d, %d) is %s", x, y, qPrintable(picture.pixelColor(x, y).name()));
                return false;
            }
    return true;
}

// What a reparenting window manager does to a client: a frame window (with a border and a
// title bar area) under the root, the client inside it, and the client list on the root.
struct FakeWindowManager {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0, frame = 0, check = 0;
    xcb_atom_t stacking = 0, supporting = 0;
    static constexpr int kBorder = 3, kClientX = 8, kClientY = 24;

    FakeWindowManager(xcb_window_t client, int x, int y, int clientWidth, int clientHeight)
    {
        for (int attempt = 0; attempt < 10 && !c; ++attempt) {
            c = xcb_connect(nullptr, nullptr);
            if (xcb_connection_has_error(c)) {
                xcb_disconnect(c);
                c = nullptr;
            }
        }
        if (!c)
            throw std::runtime_error("no X connection");
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        root = screen->root;
        xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, std::strlen("_NET_CLIENT_LIST_STACKING"), "_NET_CLIENT_LIST_STACKING"), nullptr);
        stacking = a->atom;
        std::free(a);
        a = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, std::strlen("_NET_SUPPORTING_WM_CHECK"), "_NET_SUPPORTING_WM_CHECK"), nullptr);
        supporting = a->atom;
        std::free(a);
        // The check window a running manager keeps, naming itself.
        check = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, check, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, check, supporting, XCB_ATOM_WINDOW, 32, 1, &check);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, supporting, XCB_ATOM_WINDOW, 32, 1, &check);
        frame = xcb_generate_id(c);
        const std::uint32_t values[] = {0x000000 /* black */, 0xffffff /* white border */};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, frame, root, std::int16_t(x), std::int16_t(y),
                          std::uint16_t(clientWidth + 2 * kClientX), std::uint16_t(clientHeight + kClientY + kClientX),
                          kBorder, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL, values);
        xcb_map_window(c, frame);
        xcb_reparent_window(c, client, frame, kClientX, kClientY);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, stacking, XCB_ATOM_WINDOW, 32, 1, &client);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    ~FakeWindowManager()
    {
        xcb_delete_property(c, root, stacking);
        xcb_delete_property(c, root, supporting);
        // A round trip, so the deletions reach the server before the connection closes.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        xcb_disconnect(c);  // the frame goes, and the client inside it with it
    }
};

// Paints into another client's window from a connection of its own, as a program draws.
struct Painter {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_gcontext_t gc = 0;
    Painter(xcb_window_t window)
    {
        if (xcb_connection_has_error(c))
            throw std::runtime_error("no X connection");
        gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, window, 0, nullptr);
    }
    ~Painter() { xcb_disconnect(c); }
    // Returns once the server has drawn it.
    void fill(xcb_window_t window, int x, int y, int w, int h, std::uint32_t rgb)
    {
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t r{std::int16_t(x), std::int16_t(y), std::uint16_t(w), std::uint16_t(h)};
        xcb_poly_fill_rectangle(c, window, gc, 1, &r);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    // Every pixel of width x height another colour (a 24- or 32-bit window); returns once drawn.
    void noise(xcb_window_t window, int width, int height, int depth, std::uint32_t seed)
    {
        QRandomGenerator rng(seed);
        constexpr int kRows = 32;  // well inside the request size
        std::vector<std::uint32_t> pixels(std::size_t(width) * kRows);
        for (int y = 0; y < height; y += kRows) {
            const int rows = std::min(kRows, height - y);
            for (std::uint32_t& p : pixels)
                p = rng.generate();
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, std::uint16_t(width), std::uint16_t(rows), 0,
                          std::int16_t(y), 0, std::uint8_t(depth), std::uint32_t(width * rows * 4),
                          reinterpret_cast<const std::uint8_t*>(pixels.data()));
        }
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
};

// The frame that the whole pipeline makes from a picture, from scratch.
QByteArray fullPipelineFrame(const QImage& picture, imaging::Region region, int lw, int lh)
{
    QImage lcd(lw, lh, QImage::Format_BGR888);
    imaging::AreaResampler resampler;
    resampler.resample({picture.constBits(), picture.width(), picture.height(), picture.bytesPerLine()}, region,
                       {lcd.bits(), lcd.width(), lcd.height(), lcd.bytesPerLine()});
    QByteArray frame(lw * lh * 2, '\0');
    imaging::encodeRgb565({lcd.constBits(), lcd.width(), lcd.height(), lcd.bytesPerLine()}, lw, lh,
                          imaging::RowOrder::TopFirst, reinterpret_cast<std::uint8_t*>(frame.data()),
                          std::size_t(frame.size()));
    return frame;
}

bool sameBytes(const QImage& a, const QImage& b, bool quiet = false)
{
    if (a.size() != b.size() || a.format() != b.format()) {
        if (!quiet)
            qWarning("%dx%d against %dx%d", a.width(), a.height(), b.width(), b.height());
        return false;
    }
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), std::size_t(a.width()) * 3) != 0) {
            if (!quiet)
                qWarning("row %d differs", y);
            return false;
        }
    return true;
}

struct Main {
    RecordingDialogs dialogs;
    std::unique_ptr<main_form::TMain> main;
    explicit Main(const X11Options& options = {})
    {
        main_form::TMainDeps deps;
        deps.windows = std::make_unique<X11WindowSystem>(options);
        deps.dialogs = &dialogs;
        main = std::make_unique<main_form::TMain>(std::move(deps));
    }
    Ui::MainForm& ui() { return main->form(); }
    base::ProgramState& state() { return main->state(); }
    void search(const std::string& text)
    {
        ui().HandlName->setText(QString::fromStdString(text));
        ui().BtnSearchHandl->click();
    }
    // The whole picture, as the window makes it before anyone looks at it.
    QImage preview()
    {
        main->completeCapture();
        return ui().Source_Image->picture();
    }
    X11WindowSystem& x11() { return static_cast<X11WindowSystem&>(main->windowSystem()); }
};

// What the root window's _NET_SUPPORTING_WM_CHECK names, and what that window names.
enum class WmCheck { None, Gone, Silent, Other, Self };

}  // namespace

Q_DECLARE_METATYPE(WmCheck)

class TestCaptureX11 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    // The backend on its own.
    void connects();
    void findsWindowByPartOfTitle();
    void titleSources_data();
    void titleSources();
    void longTitleIsCut();
    void frontWindowFirst();
    void renders_data();
    void renders();
    void rendersWhileCovered();
    void rendersWindowCoveredBeforeFirstCapture();
    void rendersAfterResize();
    void shrunkSinceItsSizeWasReadIsDrawnAtOnce();
    void goneWindowFails();
    void depth32WindowLosesAlpha();
    void paintingDuringAPictureIsNotLost();
    void serverReducesTheShownRows_data();
    void serverReducesTheShownRows();
    void windowManagerFrameIsIncluded();
    void followsClientIntoAnotherFrame_data();
    void followsClientIntoAnotherFrame();
    void clientListOfDeadManagerIsIgnored();
    void picturesMatchFullCaptures_data();
    void picturesMatchFullCaptures();
    void afterAPictureOfTheRegionOnly_data();
    void afterAPictureOfTheRegionOnly();
    void windowManagerCheck_data();
    void windowManagerCheck();

    // Through the main window.
    void searchCapturesWindow();
    void searchCapturesCoveredWindow();
    void repeatedCaptureFollowsResize_data();
    void repeatedCaptureFollowsResize();
    void destroyedWindowGivesError2();
    void hiddenWindowGivesError2();
};

void TestCaptureX11::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !xwindow::displayAvailable()) {
        if (qgetenv("CI") == "true")
            QFAIL("the capture tests need an X display ($DISPLAY) in CI");
        QSKIP("no X display ($DISPLAY): capture tests skipped");
    }
}

void TestCaptureX11::connects()
{
    X11WindowSystem system;
    QVERIFY(system.connected());
    QVERIFY(system.canRender());  // Xvfb has Composite
    X11WindowSystem nowhere(X11Options{":9999", true, 300});
    QVERIFY(!nowhere.connected());
    QVERIFY(!nowhere.canRender());
}

void TestCaptureX11::findsWindowByPartOfTitle()
{
    xwindow::TestWindow w(title("find me"), 30, 40, 160, 90);
    X11WindowSystem system;
    const std::string part = std::to_string(::getpid()) + " find";
    QCOMPARE(capture::FindTopWindow(system, part, {}), WindowHandle(w.id()));
    QCOMPARE(capture::FindTopWindow(system, part, "LumatrakTest"), WindowHandle(w.id()));
    QCOMPARE(capture::FindTopWindow(system, part, "Other"), WindowHandle(0));
    QCOMPARE(capture::FindTopWindow(system, std::to_string(::getpid()) + " FIND", {}), WindowHandle(0));
    char buffer[255];
    QCOMPARE(system.className(w.id(), buffer, 255), int(std::strlen("LumatrakTest")));
    QCOMPARE(QByteArray(buffer), QByteArray("LumatrakTest"));
    const capture::WindowRect r = system.windowRect(w.id());
    QCOMPARE(r.left, 30);
    QCOMPARE(r.top, 40);
    QCOMPARE(r.right, 190);
    QCOMPARE(r.bottom, 130);
}

void TestCaptureX11::titleSources_data()
{
    QTest::addColumn<bool>("netWmName");
    QTest::newRow("_NET_WM_NAME") << true;
    QTest::newRow("WM_NAME only") << false;
}

void TestCaptureX11::titleSources()
{
    QFETCH(bool, netWmName);
    xwindow::TestWindow w(title("titles"), 0, 0, 50, 50);
    const std::string text = title("\xc3\xa9t\xc3\xa9 title");  // UTF-8 bytes stay bytes
    w.setTitle(text, netWmName);
    X11WindowSystem system;
    char buffer[255];
    QCOMPARE(system.windowText(w.id(), buffer, 255), int(text.size()));
    QCOMPARE(std::string(buffer), text);
}

void TestCaptureX11::longTitleIsCut()
{
    const std::string head = title("long");
    const std::string text = head + std::string(254 - head.size(), 'x') + "TAIL-BEYOND";
    xwindow::TestWindow w(text, 0, 0, 50, 50);
    X11WindowSystem system;
    char buffer[255];
    QCOMPARE(system.windowText(w.id(), buffer, 255), 254);
    QCOMPARE(std::string(buffer), text.substr(0, 254));
    QCOMPARE(capture::FindTopWindow(system, "xxxT", {}), WindowHandle(0));
    QCOMPARE(capture::FindTopWindow(system, head + "xx", {}), WindowHandle(w.id()));
}

void TestCaptureX11::frontWindowFirst()
{
    xwindow::TestWindow back(title("twin back"), 0, 0, 60, 60);
    xwindow::TestWindow front(title("twin front"), 10, 10, 60, 60);  // mapped later: on top
    X11WindowSystem system;
    QCOMPARE(capture::FindTopWindow(system, title("twin"), {}), WindowHandle(front.id()));
    QCOMPARE(capture::FindTopWindow(system, title("twin b"), {}), WindowHandle(back.id()));
}

void TestCaptureX11::renders_data()
{
    QTest::addColumn<bool>("shm");
    QTest::newRow("MIT-SHM") << true;
    QTest::newRow("plain get-image") << false;
}

void TestCaptureX11::renders()
{
    QFETCH(bool, shm);
    xwindow::TestWindow w(title("render"), 100, 80, 240, 130);
    X11WindowSystem system(X11Options{nullptr, shm, 300});
    QCOMPARE(system.usingShm(), shm);  // Xvfb offers MIT-SHM
    QVERIFY(showsPattern(render(system, w.id()), 240, 130));
    QVERIFY(showsPattern(render(system, w.id()), 240, 130));
    QCOMPARE(system.usingShm(), shm);
}

void TestCaptureX11::rendersWhileCovered()
{
    xwindow::TestWindow w(title("covered later"), 200, 200, 180, 120);
    X11WindowSystem system;
    QVERIFY(showsPattern(render(system, w.id()), 180, 120));
    w.cover();
    QVERIFY(showsPattern(render(system, w.id()), 180, 120));
    w.uncover();
    QVERIFY(showsPattern(render(system, w.id()), 180, 120));
}

void TestCaptureX11::rendersWindowCoveredBeforeFirstCapture()
{
    xwindow::TestWindow w(title("covered first"), 300, 100, 200, 100);
    w.cover();
    // A slow program: it repaints well after it was exposed by the redirect.
    w.setExposeDelay(150);
    X11WindowSystem system;
    system.prepare(w.id());
    QVERIFY(showsPattern(render(system, w.id()), 200, 100));
}

void TestCaptureX11::rendersAfterResize()
{
    xwindow::TestWindow w(title("resize"), 50, 50, 120, 80);
    X11WindowSystem system;
    QVERIFY(showsPattern(render(system, w.id()), 120, 80));
    w.resize(260, 90);
    QVERIFY(showsPattern(render(system, w.id()), 260, 90));
    w.resize(64, 90);  // the width alone
    QVERIFY(showsPattern(render(system, w.id()), 64, 90));
    w.resize(64, 200);  // the height alone
    QVERIFY(showsPattern(render(system, w.id()), 64, 200));
}

void TestCaptureX11::shrunkSinceItsSizeWasReadIsDrawnAtOnce()
{
    // A window that shrinks between the size query and the render: what the caller wants at
    // once is drawn into its target (no raw picture of another size is left for it to read).
    xwindow::TestWindow w(title("shrinks"), 50, 50, 200, 150);
    X11WindowSystem system;
    QVERIFY(showsPattern(render(system, w.id()), 200, 150));
    w.resize(160, 120);
    X11WindowSystem probe;
    QTRY_VERIFY(showsPattern(render(probe, w.id()), 160, 120));
    QImage picture(200, 150, QImage::Format_BGR888);
    picture.fill(QColor(0x55, 0x55, 0x55));
    std::vector<std::uint8_t> rows(150, 1);
    capture::PixelTarget target{picture.bits(), 200, 150, picture.bytesPerLine()};
    target.wantedRows = rows.data();
    target.wantedRight = 200;
    target.wantedBottom = 150;
    target.rawRows = target.rawRegion = true;
    system.render(w.id(), target);
    const capture::RawPixels raw = system.lastRaw();
    QVERIFY(!raw.bits || (raw.width == 200 && raw.height == 150));
    QVERIFY(showsPattern(picture.copy(0, 0, 160, 120), 160, 120));
    QCOMPARE(picture.pixelColor(180, 140), QColor(Qt::black));  // no longer the window's
}

void TestCaptureX11::goneWindowFails()
{
    xwindow::TestWindow w(title("gone"), 0, 0, 80, 40);
    X11WindowSystem system;
    QVERIFY(showsPattern(render(system, w.id()), 80, 40));
    w.destroy();
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, system.windowRect(w.id()));
    QImage picture(80, 40, QImage::Format_BGR888);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             system.render(w.id(), {picture.bits(), 80, 40, picture.bytesPerLine()}));
    char buffer[255];
    QCOMPARE(system.windowText(w.id(), buffer, 255), 0);
    QCOMPARE(capture::FindTopWindow(system, title("gone"), {}), WindowHandle(0));
    // The connection survives the errors.
    QVERIFY(system.connected());
    xwindow::TestWindow next(title("after gone"), 0, 0, 30, 30);
    QVERIFY(showsPattern(render(system, next.id()), 30, 30));
}

void TestCaptureX11::depth32WindowLosesAlpha()
{
    xwindow::TestWindow w(title("argb"), 600, 50, 120, 80, nullptr, /*argb=*/true);
    X11WindowSystem system;
    QVERIFY(showsPattern(render(system, w.id()), 120, 80));
    X11WindowSystem plain(X11Options{nullptr, false, 300});
    QVERIFY(showsPattern(render(plain, w.id()), 120, 80));
}

void TestCaptureX11::paintingDuringAPictureIsNotLost()
{
    // A program that keeps repainting the same place while pictures are taken, then stops:
    // the next picture shows its last paint, whenever during a picture that came.
    xwindow::TestWindow w(title("busy"), 30, 30, 200, 120);
    X11WindowSystem system;
    X11WindowSystem fresh;
    if (qEnvironmentVariableIsSet("LUMATRAK_EXPECT_WM")) {
        // Framed, and the frame drawn: two captures in a row agree.
        QTRY_VERIFY_WITH_TIMEOUT(fresh.windowManagerRunning() && fresh.frameOf(w.id()) != w.id(), 10000);
        QImage before;
        for (int i = 0; i < 100; ++i) {
            QTest::qWait(30);
            const QImage now = render(fresh, w.id());
            if (!before.isNull() && sameBytes(before, now, true))
                break;
            before = now;
        }
    }
    // A manager's frame, if any, is part of the picture.
    const QImage first = render(system, w.id());
    QImage picture(first.size(), QImage::Format_BGR888);
    capture::PixelTarget t{picture.bits(), picture.width(), picture.height(), picture.bytesPerLine()};
    auto take = [&] {
        const capture::WindowRect r = system.windowRect(w.id());
        QCOMPARE(QSize(r.right - r.left, r.bottom - r.top), picture.size());
        system.render(w.id(), t);
        t.keepsPrevious = true;
    };
    for (int round = 0; round < 30; ++round) {
        std::atomic<bool> stop{false};
        std::thread program([&] {
            Painter painter(w.id());
            for (std::uint32_t i = 1; !stop; ++i)
                painter.fill(w.id(), 20, 20, 60, 40, (i * 0x3f1d27u + std::uint32_t(round)) & 0xffffff);
        });
        for (int i = 0; i < 20; ++i)
            take();
        stop = true;
        program.join();
        take();
        if (!sameBytes(picture, render(fresh, w.id())))
            QFAIL(qPrintable(QString("round %1: the last paint is missing").arg(round)));
    }
}

void TestCaptureX11::serverReducesTheShownRows_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("shrunk");
    QTest::addColumn<bool>("argb");
    QTest::addColumn<bool>("shared");  // drawn into a pixmap in shared memory, else copied out
    // Halving puts every display pixel's centre on the border of two window pixels.
    QTest::newRow("halved") << QSize(640, 360) << QSize(320, 180) << false << true;
    QTest::newRow("a step no 16.16 number holds") << QSize(683, 384) << QSize(320, 179) << false << true;
    QTest::newRow("tall") << QSize(300, 900) << QSize(106, 320) << false << true;
    QTest::newRow("depth 32") << QSize(500, 260) << QSize(320, 166) << true << true;
    QTest::newRow("halved, copied out") << QSize(640, 360) << QSize(320, 180) << false << false;
    QTest::newRow("depth 32, copied out") << QSize(500, 260) << QSize(320, 166) << true << false;
}

void TestCaptureX11::serverReducesTheShownRows()
{
    // A whole picture left raw comes with its reduction made by the server; each of its pixels
    // is the one the preview's own sampling would take from the picture.
    QFETCH(QSize, size);
    QFETCH(QSize, shrunk);
    QFETCH(bool, argb);
    QFETCH(bool, shared);
    xwindow::TestWindow w(title("reduced"), 20, 20, size.width(), size.height(), nullptr, argb);
    Painter painter(w.id());
    painter.noise(w.id(), size.width(), size.height(), argb ? 32 : 24, 77u + std::uint32_t(size.width()));
    X11WindowSystem system(X11Options{nullptr, true, 300, true, shared});
    // With a manager's frame around it the picture is a little larger.
    const capture::WindowRect r = system.windowRect(w.id());
    size = QSize(r.right - r.left, r.bottom - r.top);
    QImage picture(size, QImage::Format_BGR888);
    std::vector<std::uint8_t> rows(std::size_t(size.height()), 0);
    capture::PixelTarget t{picture.bits(), size.width(), size.height(), picture.bytesPerLine()};
    t.wantedRows = rows.data();
    t.rawRows = true;
    t.shrunkWidth = shrunk.width();
    t.shrunkHeight = shrunk.height();
    // Twice, the window repainted in between: the second reduction is of the second picture.
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            painter.noise(w.id(), size.width(), size.height(), argb ? 32 : 24, 91u);
            t.keepsPrevious = false;
        }
        system.render(w.id(), t);
        const capture::RawPixels raw = system.lastRaw();
        QVERIFY(raw.bits);
        QVERIFY(raw.shrunk);
        QCOMPARE(system.reducedInSharedPixmap(), shared);
        QCOMPARE(QSize(raw.shrunkWidth, raw.shrunkHeight), shrunk);
        for (int y = 0; y < shrunk.height(); ++y)
            for (int x = 0; x < shrunk.width(); ++x) {
                const int sx = imaging::nearestSample(x, size.width(), shrunk.width());
                const int sy = imaging::nearestSample(y, size.height(), shrunk.height());
                const std::uint8_t* got = raw.shrunk + y * raw.shrunkStride + 4 * x;
                const std::uint8_t* want = raw.bits + sy * raw.stride + 4 * sx;
                if (std::memcmp(got, want, 3) != 0)
                    QFAIL(qPrintable(QString("round %5: reduced pixel %1,%2 is not the picture's %3,%4")
                                         .arg(x).arg(y).arg(sx).arg(sy).arg(round)));
            }
    }
    // Without a reduced size asked for, or one that would not reduce, there is none.
    t.shrunkWidth = size.width() + 1;
    system.render(w.id(), t);
    QVERIFY(system.lastRaw().bits);
    QVERIFY(!system.lastRaw().shrunk);
}

void TestCaptureX11::clientListOfDeadManagerIsIgnored()
{
    xwindow::TestWindow w(title("after the manager"), 0, 0, 80, 60);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    QVERIFY(c && !xcb_connection_has_error(c));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, std::strlen("_NET_CLIENT_LIST_STACKING"), "_NET_CLIENT_LIST_STACKING"), nullptr);
    const xcb_atom_t stacking = a->atom;
    std::free(a);
    // What a crashed manager leaves: a client list naming a window that is long gone, no check window.
    const xcb_window_t gone = 0x1fffff;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, stacking, XCB_ATOM_WINDOW, 32, 1, &gone);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    X11WindowSystem system;
    const WindowHandle found = capture::FindTopWindow(system, title("after the manager"), {});
    xcb_delete_property(c, root, stacking);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    QCOMPARE(found, WindowHandle(w.id()));
}

void TestCaptureX11::picturesMatchFullCaptures_data()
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

void TestCaptureX11::picturesMatchFullCaptures()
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
    if (managed) {
        // The manager announces itself before it takes over maps; a window mapped in between
        // stays unframed (and may stay unmapped), so give it a moment.
        QTRY_VERIFY_WITH_TIMEOUT(probe.windowManagerRunning(), 10000);
        QTest::qWait(500);
    }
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
    m.ui().Stretch_xs->setText("30");
    m.ui().Stretch_ys->setText("20");
    m.ui().Stretch_xe->setText("150");
    m.ui().Stretch_ye->setText("110");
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
            m.ui().Stretch_xs->setText(QString::number(5 + step));
            m.ui().Stretch_ys->setText(QString::number(3 + step / 2));
            m.ui().Stretch_xe->setText(QString::number(60 + 2 * step));
            m.ui().Stretch_ye->setText(QString::number(50 + step));
            change = false;
        } else if (step % 17 == 14) {
            // The region at the window's edges in turn: the top-left corner, the bottom-right
            // one, and past the right and bottom edges (clamped to the window by the capture).
            const int corner = step / 17 % 3;
            const int x0 = corner == 0 ? 0 : w.width() - 70, y0 = corner == 0 ? 0 : w.height() - 45;
            const int grow = corner == 2 ? 40 : 0;
            m.ui().Stretch_xs->setText(QString::number(x0));
            m.ui().Stretch_ys->setText(QString::number(y0));
            m.ui().Stretch_xe->setText(QString::number(x0 + 70 + grow));
            m.ui().Stretch_ye->setText(QString::number(y0 + 45 + grow));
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
        // Only the region fetched (the shown rows come reduced by the server), not the window.
        const std::int64_t fetched = m.x11().pixelsFetched();
        const capture::RawPixels raw = m.main->windowSystem().lastRaw();
        const QImage full = freshCapture();
        const bool regionOnly = raw.bits && raw.shrunk && fetched == std::int64_t(raw.width) * raw.height
                                && fetched < std::int64_t(full.width()) * full.height();
        if (regionOnly) {
            ++narrowed;
            // The region as the capture clamps it to the window.
            const int xs = m.ui().Stretch_xs->text().toInt(), xe = m.ui().Stretch_xe->text().toInt();
            const int ys = m.ui().Stretch_ys->text().toInt(), ye = m.ui().Stretch_ye->text().toInt();
            const int left = std::clamp(std::min(xs, xe), 0, full.width());
            const int top = std::clamp(std::min(ys, ye), 0, full.height());
            QCOMPARE(QRect(raw.left, raw.top, raw.width, raw.height),
                     QRect(left, top, std::clamp(std::max(xs, xe), 0, full.width()) - left,
                           std::clamp(std::max(ys, ye), 0, full.height()) - top));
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
        const imaging::Region region{m.ui().Stretch_xs->text().toInt(), m.ui().Stretch_ys->text().toInt(),
                                     m.ui().Stretch_xe->text().toInt(), m.ui().Stretch_ye->text().toInt()};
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
    // server reduces the preview's picture; never without that reduction.
    const bool canNarrow = useShm && shown && size.width() > 320 && useRender;
    if (repaint && canNarrow)
        QVERIFY(narrowed > 0);
    if (!canNarrow)
        QCOMPARE(narrowed, 0);
    // Into shared memory whenever it may (Xvfb has shared pixmaps).
    QCOMPARE(reducedInShared, sharedPixmaps ? reducedByServer : 0);
    // Pictures whose changes all missed the region sent the frame again without scaling it.
    QVERIFY(reused > 0);
}

enum class AfterRegionOnly { RegionMoved, Resized, PictureReplaced };
Q_DECLARE_METATYPE(AfterRegionOnly)

void TestCaptureX11::afterAPictureOfTheRegionOnly_data()
{
    QTest::addColumn<AfterRegionOnly>("after");
    // Scaled again from another region: the whole picture is fetched first.
    QTest::newRow("region moved, scaled again") << AfterRegionOnly::RegionMoved;
    // The window resized but not yet reported to us: the picture's pixmap still shows it.
    QTest::newRow("window resized, then looked at") << AfterRegionOnly::Resized;
    // The resize reported: the picture's pixmap is gone, the rest of the picture cannot be
    // fetched. It is black, and the next picture is whole.
    QTest::newRow("its pixmap replaced, then looked at") << AfterRegionOnly::PictureReplaced;
}

void TestCaptureX11::afterAPictureOfTheRegionOnly()
{
    QFETCH(AfterRegionOnly, after);
    if (qEnvironmentVariableIsSet("LUMATRAK_EXPECT_WM"))
        QSKIP("the window's size is the manager's to change");
    xwindow::TestWindow w(title("region only"), 40, 30, 600, 400);
    Main m;
    m.main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m.main.get()));
    m.ui().Stretch_xs->setText("30");
    m.ui().Stretch_ys->setText("20");
    m.ui().Stretch_xe->setText("150");
    m.ui().Stretch_ye->setText("110");
    m.ui().LCD_w->setText("60");
    m.ui().LCD_h->setText("40");
    m.search(title("region only"));
    QCOMPARE(m.ui().HandlNr->text(), QString("OK"));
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
        m.ui().Stretch_xs->setText("400");
        m.ui().Stretch_ys->setText("300");
        m.ui().Stretch_xe->setText("280");
        m.ui().Stretch_ye->setText("210");
        m.main->BtnStretchClick();
        m.main->EncodePortrait();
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
        QImage black(600, 400, QImage::Format_BGR888);
        black.fill(Qt::black);
        QVERIFY(sameBytes(m.preview(), black));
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

void TestCaptureX11::windowManagerCheck_data()
{
    QTest::addColumn<WmCheck>("check");  // what the root's check property names
    QTest::addColumn<bool>("running");
    QTest::newRow("no check property") << WmCheck::None << false;
    QTest::newRow("check window is gone") << WmCheck::Gone << false;
    QTest::newRow("check window names nothing") << WmCheck::Silent << false;
    QTest::newRow("check window names another") << WmCheck::Other << false;
    QTest::newRow("check window names itself") << WmCheck::Self << true;
}

void TestCaptureX11::windowManagerCheck()
{
    QFETCH(WmCheck, check);
    QFETCH(bool, running);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    QVERIFY(c && !xcb_connection_has_error(c));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, std::strlen("_NET_SUPPORTING_WM_CHECK"), "_NET_SUPPORTING_WM_CHECK"), nullptr);
    const xcb_atom_t supporting = a->atom;
    std::free(a);
    auto makeWindow = [&] {
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        return w;
    };
    const xcb_window_t window = makeWindow(), other = makeWindow();
    xcb_window_t named = window;
    if (check == WmCheck::Gone)
        named = 0x1ffffe;
    if (check == WmCheck::Self)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, supporting, XCB_ATOM_WINDOW, 32, 1, &window);
    if (check == WmCheck::Other)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, supporting, XCB_ATOM_WINDOW, 32, 1, &other);
    if (check != WmCheck::None)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, supporting, XCB_ATOM_WINDOW, 32, 1, &named);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    X11WindowSystem system;
    const bool seen = system.windowManagerRunning();
    xcb_delete_property(c, screen->root, supporting);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    QCOMPARE(seen, running);
}

void TestCaptureX11::windowManagerFrameIsIncluded()
{
    xwindow::TestWindow w(title("framed"), 0, 0, 160, 100);
    FakeWindowManager wm(w.id(), 500, 400, 160, 100);
    X11WindowSystem system;
    // Found through the client list (the frame has no title), rectangle and picture of the frame.
    QCOMPARE(capture::FindTopWindow(system, title("framed"), {}), WindowHandle(w.id()));
    QCOMPARE(system.frameOf(w.id()), WindowHandle(wm.frame));
    const int outerW = 160 + 2 * FakeWindowManager::kClientX + 2 * FakeWindowManager::kBorder;
    const int outerH = 100 + FakeWindowManager::kClientY + FakeWindowManager::kClientX + 2 * FakeWindowManager::kBorder;
    const capture::WindowRect r = system.windowRect(w.id());
    QCOMPARE(r.left, 500);
    QCOMPARE(r.top, 400);
    QCOMPARE(r.right - r.left, outerW);
    QCOMPARE(r.bottom - r.top, outerH);
    const QImage picture = render(system, w.id());
    QCOMPARE(picture.size(), QSize(outerW, outerH));
    QCOMPARE(picture.pixelColor(1, 1), QColor(Qt::white));  // the border
    QCOMPARE(picture.pixelColor(FakeWindowManager::kBorder + 2, FakeWindowManager::kBorder + 2), QColor(Qt::black));
    const int cx = FakeWindowManager::kBorder + FakeWindowManager::kClientX;
    const int cy = FakeWindowManager::kBorder + FakeWindowManager::kClientY;
    const QImage client = picture.copy(cx, cy, 160, 100);
    QVERIFY(showsPattern(client, 160, 100));
}

void TestCaptureX11::followsClientIntoAnotherFrame_data()
{
    QTest::addColumn<bool>("newManager");  // else the client goes back to the root
    QTest::newRow("a new manager frames it") << true;
    QTest::newRow("back to the root") << false;
}

void TestCaptureX11::followsClientIntoAnotherFrame()
{
    // A manager that restarts moves its clients into new frames: pictures after that show the
    // new frame (or the bare window), never fail and never show the old frame's size.
    QFETCH(bool, newManager);
    xwindow::TestWindow w(title("reframed"), 0, 0, 160, 100);
    auto first = std::make_unique<FakeWindowManager>(w.id(), 500, 400, 160, 100);
    X11WindowSystem system;
    system.prepare(w.id());
    const int outerW = 160 + 2 * FakeWindowManager::kClientX + 2 * FakeWindowManager::kBorder;
    QCOMPARE(render(system, w.id()).width(), outerW);
    QCOMPARE(render(system, w.id()).width(), outerW);
    std::unique_ptr<FakeWindowManager> second;
    if (newManager) {
        second = std::make_unique<FakeWindowManager>(w.id(), 300, 200, 160, 100);
    } else {
        xcb_reparent_window(first->c, w.id(), first->root, 40, 30);
        std::free(xcb_get_input_focus_reply(first->c, xcb_get_input_focus(first->c), nullptr));
    }
    first.reset();  // its frame goes
    const capture::WindowRect r = system.windowRect(w.id());
    QCOMPARE(r.left, newManager ? 300 : 40);
    QCOMPARE(r.right - r.left, newManager ? outerW : 160);
    QImage picture;
    QTRY_VERIFY_WITH_TIMEOUT((picture = render(system, w.id()),
                              showsPattern(newManager ? picture.copy(FakeWindowManager::kBorder + FakeWindowManager::kClientX,
                                                                     FakeWindowManager::kBorder + FakeWindowManager::kClientY,
                                                                     160, 100)
                                                      : picture,
                                           160, 100)),
                             5000);
    QCOMPARE(system.frameOf(w.id()), WindowHandle(newManager ? second->frame : w.id()));
}

void TestCaptureX11::searchCapturesWindow()
{
    xwindow::TestWindow w(title("main search"), 120, 60, 300, 200);
    Main m;
    m.search(std::to_string(::getpid()) + " main se");
    QCOMPARE(m.ui().HandlNr->text(), QString("OK"));
    QCOMPARE(m.state().TargetWindow, WindowHandle(w.id()));
    QCOMPARE(m.state().Captured, 1);
    QCOMPARE(m.ui().Source_w->text(), QString("300"));
    QCOMPARE(m.ui().Source_h->text(), QString("200"));
    QVERIFY(showsPattern(m.preview(), 300, 200));
    QVERIFY(m.dialogs.errors.isEmpty());
}

void TestCaptureX11::searchCapturesCoveredWindow()
{
    xwindow::TestWindow w(title("main covered"), 400, 300, 220, 140);
    w.cover();
    w.setExposeDelay(150);
    Main m;
    m.search(title("main covered"));
    QCOMPARE(m.ui().HandlNr->text(), QString("OK"));
    QVERIFY(showsPattern(m.preview(), 220, 140));
    // Still off-screen for the next pictures, while covered.
    m.main->CaptureWindow(m.state().TargetWindow);
    QVERIFY(showsPattern(m.preview(), 220, 140));
}

void TestCaptureX11::repeatedCaptureFollowsResize_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("xe");  // the region's end after the capture
    QTest::addColumn<QString>("ye");
    QTest::newRow("both") << QSize(100, 50) << "100" << "50";
    QTest::newRow("width_only") << QSize(100, 100) << "100" << "90";
    QTest::newRow("height_only") << QSize(200, 50) << "150" << "50";
}

void TestCaptureX11::repeatedCaptureFollowsResize()
{
    QFETCH(QSize, size);
    QFETCH(QString, xe);
    QFETCH(QString, ye);
    xwindow::TestWindow w(title("main resize"), 10, 10, 200, 100);
    Main m;
    m.ui().Stretch_xe->setText("150");
    m.ui().Stretch_ye->setText("90");
    m.search(title("main resize"));
    QCOMPARE(m.ui().HandlNr->text(), QString("OK"));
    m.main->CaptureWindow(m.state().TargetWindow);  // a second picture: the next may be partial
    w.resize(size.width(), size.height());
    m.main->CaptureWindow(m.state().TargetWindow);
    QCOMPARE(m.ui().Source_w->text(), QString::number(size.width()));
    QCOMPARE(m.ui().Source_h->text(), QString::number(size.height()));
    QVERIFY(showsPattern(m.preview(), size.width(), size.height()));
    QCOMPARE(m.ui().Stretch_xe->text(), xe);
    QCOMPARE(m.ui().Stretch_ye->text(), ye);
}

void TestCaptureX11::destroyedWindowGivesError2()
{
    auto w = std::make_unique<xwindow::TestWindow>(title("main destroy"), 10, 10, 90, 70);
    Main m;
    m.search(title("main destroy"));
    QCOMPARE(m.ui().HandlNr->text(), QString("OK"));
    const QImage before = m.preview().copy();
    w->destroy();
    m.main->CaptureWindow(m.state().TargetWindow);
    QCOMPARE(m.ui().HandlNr->text(), QString("error2"));
    QCOMPARE(m.state().Captured, 1);
    QCOMPARE(m.preview(), before);
    QCOMPARE(m.ui().Source_w->text(), QString("90"));
    m.search(title("main destroy"));
    QCOMPARE(m.ui().HandlNr->text(), QString("not found"));
    QCOMPARE(m.state().Captured, 0);
    QCOMPARE(m.preview(), before);
    QVERIFY(m.dialogs.errors.isEmpty());
}

void TestCaptureX11::hiddenWindowGivesError2()
{
    // A hidden window has no picture to take: found by its title, but its capture fails.
    xwindow::TestWindow w(title("main hidden"), 10, 10, 90, 70);
    Main m;
    m.search(title("main hidden"));
    QCOMPARE(m.ui().HandlNr->text(), QString("OK"));
    const QImage before = m.preview().copy();
    w.hide();
    m.search(title("main hidden"));
    QCOMPARE(m.state().TargetWindow, WindowHandle(w.id()));
    QCOMPARE(m.ui().HandlNr->text(), QString("error2"));
    QCOMPARE(m.state().Captured, 0);
    QCOMPARE(m.preview(), before);
    w.show();
    m.main->CaptureWindow(m.state().TargetWindow);
    QCOMPARE(m.state().Captured, 1);
    QVERIFY(showsPattern(m.preview(), 90, 70));
}

QTEST_MAIN(TestCaptureX11)
#include "tst_capture_x11.moc"

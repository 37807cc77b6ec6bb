#pragma once
// What the X11 capture tests share: real windows on the display, a fake reparenting manager, a
// painter on a connection of its own, the main window with the X11 backend, and the frame the
// whole pipeline makes from a fresh whole capture.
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
#include "ManagerRequests.h"
#include "XTestWindow.h"
#include "capture/FindWindow.h"
#include "imaging/AreaResampler.h"
#include "imaging/DisplayPixels.h"
#include "imaging/Rgb565.h"
#include "capture/x11/X11WindowSystem.h"
#include "main_form/TMain.h"
#include "ui_MainForm.h"
#include "widgets/ImageArea.h"


namespace x11test {

using capture::WindowHandle;
using capture::x11::X11Options;
using capture::x11::X11WindowSystem;


// Titles unique to this process, so windows of other tests on the display never match.
inline std::string title(const std::string& what)
{
    return "lumatrak capture probe " + std::to_string(::getpid()) + " " + what;
}

inline QImage render(capture::WindowSystem& system, WindowHandle window)
{
    const capture::WindowRect r = system.windowRect(window);
    QImage picture(r.right - r.left, r.bottom - r.top, QImage::Format_BGR888);
    picture.fill(Qt::black);
    system.render(window, {picture.bits(), picture.width(), picture.height(), picture.bytesPerLine()});
    return picture;
}

QColor colour(xwindow::Rgb c) { return QColor(c.r, c.g, c.b); }

// The pattern at the centre of each quadrant and just inside each corner.
inline bool showsPattern(const QImage& picture, int width, int height)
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

// Under a real window manager: it announces itself before it takes over maps, and a window
// mapped in between stays unframed (and may stay unmapped), so it is waited for, then a moment.
inline bool managerReady(X11WindowSystem& probe)
{
    if (!QTest::qWaitFor([&] { return probe.windowManagerRunning(); }, 10000))
        return false;
    QTest::qWait(500);
    return true;
}

// The frame that the whole pipeline makes from a picture, from scratch.
inline QByteArray fullPipelineFrame(const QImage& picture, imaging::Region region, int lw, int lh)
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

inline bool sameBytes(const QImage& a, const QImage& b, bool quiet = false)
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
    void setRegion(const imaging::Region& r)
    {
        ui().Stretch_xs->setText(QString::number(r.xs));
        ui().Stretch_ys->setText(QString::number(r.ys));
        ui().Stretch_xe->setText(QString::number(r.xe));
        ui().Stretch_ye->setText(QString::number(r.ye));
    }
};

// What the root window's _NET_SUPPORTING_WM_CHECK names, and what that window names.
enum class WmCheck { None, Gone, Silent, Other, Self };


}  // namespace x11test

// Each test program's initTestCase: without a display the tests skip; in CI that is a failure.
#define X11_CAPTURE_NEEDS_DISPLAY()                                                        \
    do {                                                                                   \
        if (qEnvironmentVariableIsEmpty("DISPLAY") || !xwindow::displayAvailable()) {      \
            if (qgetenv("CI") == "true")                                                   \
                QFAIL("the capture tests need an X display ($DISPLAY) in CI");             \
            QSKIP("no X display ($DISPLAY): capture tests skipped");                       \
        }                                                                                  \
    } while (false)

Q_DECLARE_METATYPE(x11test::WmCheck)

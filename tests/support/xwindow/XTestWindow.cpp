/*
 * Puts a patterned window on an X server and keeps it painted, so that tests have known pixels to
 * look for. The owner's thread sends requests over one connection, while a second thread sits in
 * run(), the only reader of that connection's events. To get a picture or to end that thread, the
 * owner sends a client message to a hidden control window, so commands arrive in the same queue as
 * Expose and ConfigureNotify. The mutex guards the size and the paint record, and the condition
 * variable tells a waiting owner that a picture is finished. The thread must be stopped and joined
 * before the connection is closed.
 */
#include "XTestWindow.h"

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace xwindow {

namespace {

constexpr auto kPaintTimeout = std::chrono::seconds(5);

// Creates the atom if the server doesn't have it yet, and waits for the reply. A failed request
// gives XCB_ATOM_NONE.
xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return atom;
}

// The server handles the requests of one connection in order, so once this small query is
// answered, everything sent before it has been carried out and other clients can see it.
void roundTrip(xcb_connection_t* c)
{
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Visuals are listed per depth, hence the nested loops. The result points into the connection's
// setup data, so it must not be used after the disconnect; an id that isn't listed gives null.
xcb_visualtype_t* findVisual(const xcb_screen_t* screen, xcb_visualid_t id)
{
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == id)
                return v.data;
    return nullptr;
}

// Scales an 8-bit value to the bits of a contiguous mask, rounded to nearest. For value 128 and
// mask 0xf800 the shift is 11 and the maximum 31, so (128 * 31 + 127) / 255 = 16, which lands in
// the pixel as 0x8000.
std::uint32_t channel(std::uint8_t value, std::uint32_t mask)
{
    // An empty mask has no lowest bit, and the loop below would shift past the width of the type.
    if (mask == 0)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1u))
        ++shift;
    const std::uint32_t max = mask >> shift;
    return ((std::uint32_t(value) * max + 127) / 255) << shift;
}

// Now and then a connection fails while the server sends its setup; another try works.
xcb_connection_t* connect(const char* display, int* screen)
{
    // The pause precedes every try but the first, so a display that cannot be reached costs at
    // least 45 ms before null comes back.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        xcb_connection_t* c = xcb_connect(display, screen);
        if (xcb_connection_has_error(c) == 0)
            return c;
        // xcb_connect returns an object even when it fails, and that object has to be released
        // too.
        xcb_disconnect(c);
    }
    return nullptr;
}

}  // namespace

bool displayAvailable(const char* display)
{
    xcb_connection_t* c = connect(display, nullptr);
    if (!c)
        return false;
    xcb_disconnect(c);
    return true;
}

// The connection, window ids, graphics context, pixels and atoms that the painting thread reads
// are set before it starts, and so need no lock. The two atomics may change while it runs.
struct TestWindow::Impl {
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_window_t window = 0, coverWindow = 0, control = 0;
    xcb_gcontext_t gc = 0;
    std::uint32_t pixels[4] = {};
    xcb_atom_t atomControl = 0, atomNetWmName = 0, atomUtf8 = 0;
    int x = 0, y = 0;
    std::atomic<bool> gone{false};
    std::atomic<int> exposeDelayMs{0};
    std::thread painter;

    // Shared with the painting thread.
    mutable std::mutex m;
    std::condition_variable cv;
    int width = 0, height = 0;  // as last configured by the server
    int paints = 0;
    int paintedW = 0, paintedH = 0;

    enum Command : std::uint32_t { Paint = 1, Stop = 2 };

    // With an empty event mask the server delivers the event to the client that created the
    // window, which is this one, so it comes back to run(). The flush matters because xcb would
    // otherwise keep the request in its buffer.
    void send(Command command)
    {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = control;
        ev.type = atomControl;
        ev.data.data32[0] = command;
        xcb_send_event(c, 0, control, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
        xcb_flush(c);
    }

    // Works on a copy of the size, so the lock isn't held during the round trip, and then records
    // the size that was really drawn. The right and bottom parts take the odd pixel: at 5 x 3 the
    // left column is 2 wide and the right 3, the top row 1 high and the bottom 2. After destroy()
    // nothing is drawn, but the count still grows.
    void paint()
    {
        int w, h;
        {
            std::lock_guard lock(m);
            w = width;
            h = height;
        }
        if (!gone && window) {
            const int hw = w / 2, hh = h / 2;
            const xcb_rectangle_t rects[4] = {
                {0, 0, std::uint16_t(hw), std::uint16_t(hh)},
                {std::int16_t(hw), 0, std::uint16_t(w - hw), std::uint16_t(hh)},
                {0, std::int16_t(hh), std::uint16_t(hw), std::uint16_t(h - hh)},
                {std::int16_t(hw), std::int16_t(hh), std::uint16_t(w - hw), std::uint16_t(h - hh)}};
            for (int i = 0; i < 4; ++i) {
                xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &pixels[i]);
                // At a width or height of 1 the halves on the left or at the top are empty.
                if (rects[i].width && rects[i].height)
                    xcb_poly_fill_rectangle(c, window, gc, 1, &rects[i]);
            }
            roundTrip(c);  // drawn by the server before anyone hears of it
        }
        std::lock_guard lock(m);
        ++paints;
        paintedW = w;
        paintedH = h;
        cv.notify_all();
    }

    void run()
    {
        // A null event means the connection has broken, which ends the thread as well.
        while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) {
            // The server sets the top bit in events that were sent by a client. Without the mask,
            // a control message would show up as 161 instead of 33 and be missed.
            const std::uint8_t type = ev->response_type & 0x7f;
            bool stop = false;
            if (type == XCB_EXPOSE) {
                auto* e = reinterpret_cast<xcb_expose_event_t*>(ev);
                // One exposure may come as several events; count says how many are still to
                // follow, so only the last one leads to a picture.
                if (e->window == window && e->count == 0) {
                    // The sleep holds up the whole loop: events queued behind this Expose wait for
                    // it too.
                    if (const int ms = exposeDelayMs; ms > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                    paint();
                }
            } else if (type == XCB_CONFIGURE_NOTIFY) {
                auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
                if (e->window == window) {
                    std::lock_guard lock(m);
                    width = e->width;
                    height = e->height;
                }
            } else if (type == XCB_CLIENT_MESSAGE) {
                auto* e = reinterpret_cast<xcb_client_message_event_t*>(ev);
                if (e->window == control && e->type == atomControl) {
                    if (e->data.data32[0] == Paint)
                        paint();
                    else if (e->data.data32[0] == Stop)
                        stop = true;
                }
            }
            // Errors (response_type 0) of this test client are of no interest.
            std::free(ev);
            if (stop)
                break;
        }
    }

    // Asks the painting thread for a picture and waits until one at width x height is done.
    void paintAndWait(int w, int h)
    {
        // The count is read before the request goes out, so a picture finished before the wait
        // begins still satisfies it. The size is compared as well, because an Expose handled in
        // between may add a picture at the old size.
        std::unique_lock lock(m);
        const int before = paints;
        lock.unlock();
        send(Paint);
        lock.lock();
        if (!cv.wait_for(lock, kPaintTimeout,
                         [&] { return paints > before && paintedW == w && paintedH == h; }))
            throw std::runtime_error("test window did not paint in time");
    }

    // The closing round trip lets another connection read the new title as soon as this returns.
    void setTitle(const std::string& title, bool netWmName)
    {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            std::uint32_t(title.size()), title.data());
        if (netWmName)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atomNetWmName, atomUtf8, 8,
                                std::uint32_t(title.size()), title.data());
        else
            xcb_delete_property(c, window, atomNetWmName);
        roundTrip(c);
    }
};

TestWindow::TestWindow(const std::string& title, int x, int y, int width, int height,
                       const char* display, bool argb)
    : d(std::make_unique<Impl>())
{
    int screenNumber = 0;
    d->c = connect(display, &screenNumber);
    if (!d->c)
        throw std::runtime_error("cannot connect to the X display");
    // A display name can include a screen, as in ":0.1"; the number from connect() selects the
    // matching root.
    auto it = xcb_setup_roots_iterator(xcb_get_setup(d->c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    d->screen = it.data;
    d->x = x;
    d->y = y;
    d->width = width;
    d->height = height;

    std::uint8_t depth = XCB_COPY_FROM_PARENT;
    xcb_visualid_t visualId = d->screen->root_visual;
    const xcb_visualtype_t* visual = findVisual(d->screen, visualId);
    std::uint32_t alpha = 0;
    if (argb) {
        // Forgets the root visual, so that a failed search isn't mistaken for a match.
        visual = nullptr;
        for (auto dp = xcb_screen_allowed_depths_iterator(d->screen); dp.rem && !visual; xcb_depth_next(&dp))
            if (dp.data->depth == 32)
                for (auto v = xcb_depth_visuals_iterator(dp.data); v.rem; xcb_visualtype_next(&v))
                    if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
                        visual = v.data;
                        break;
                    }
        if (!visual) {
            xcb_disconnect(d->c);
            throw std::runtime_error("no 32-bit visual");
        }
        depth = 32;
        visualId = visual->visual_id;
        // Alpha is whatever the colour masks leave free. With masks 0xff0000, 0xff00 and 0xff that
        // is 0xff000000, and alpha becomes 0x40000000.
        const std::uint32_t alphaMask = ~(visual->red_mask | visual->green_mask | visual->blue_mask);
        alpha = alphaMask & 0x40404040u;  // a quarter opaque
    }
    if (!visual) {
        xcb_disconnect(d->c);
        throw std::runtime_error("no usable visual");
    }
    // The same order as the rectangles in paint(), which pairs them by index.
    const Rgb colours[4] = {kTopLeft, kTopRight, kBottomLeft, kBottomRight};
    for (int i = 0; i < 4; ++i)
        d->pixels[i] = channel(colours[i].r, visual->red_mask) | channel(colours[i].g, visual->green_mask)
                       | channel(colours[i].b, visual->blue_mask) | alpha;

    d->atomControl = internAtom(d->c, "_LUMATRAK_TEST_CONTROL");
    d->atomNetWmName = internAtom(d->c, "_NET_WM_NAME");
    d->atomUtf8 = internAtom(d->c, "UTF8_STRING");

    // Never mapped; it serves only as the address for send().
    d->control = xcb_generate_id(d->c);
    xcb_create_window(d->c, XCB_COPY_FROM_PARENT, d->control, d->screen->root, -10, -10, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);

    // No background: what is not painted by this client stays unpainted, as with real programs.
    d->window = xcb_generate_id(d->c);
    // A window of another depth than its parent needs its own colormap.
    xcb_colormap_t colormap = XCB_COPY_FROM_PARENT;
    if (argb) {
        colormap = xcb_generate_id(d->c);
        xcb_create_colormap(d->c, XCB_COLORMAP_ALLOC_NONE, colormap, d->screen->root, visualId);
    }
    // The values must follow the order of the mask bits. The border pixel is given even though the
    // border is 0 wide, because a border copied from a parent of another depth makes the server
    // refuse the window.
    const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, 0,
                                    XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY, colormap};
    xcb_create_window(d->c, depth, d->window, d->screen->root, std::int16_t(x), std::int16_t(y),
                      std::uint16_t(width), std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visualId,
                      XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP, values);
    static const char wmClass[] = "lumatrak-test\0LumatrakTest";
    // WM_CLASS holds two null-terminated strings, so the size includes the final null: 14 + 13 =
    // 27 bytes.
    xcb_change_property(d->c, XCB_PROP_MODE_REPLACE, d->window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof wmClass, wmClass);
    d->setTitle(title, true);
    d->gc = xcb_generate_id(d->c);
    xcb_create_gc(d->c, d->gc, d->window, 0, nullptr);
    xcb_map_window(d->c, d->window);
    xcb_flush(d->c);

    d->painter = std::thread([impl = d.get()] { impl->run(); });
    try {
        d->paintAndWait(width, height);
    } catch (...) {
        // The destructor doesn't run when a constructor throws, and destroying a thread that is
        // still joinable would end the program.
        d->send(Impl::Stop);
        d->painter.join();
        xcb_disconnect(d->c);
        throw;
    }
}

TestWindow::~TestWindow()
{
    // The control window outlives destroy(), so Stop arrives even when the test window is already
    // gone.
    d->send(Impl::Stop);
    if (d->painter.joinable())
        d->painter.join();
    xcb_disconnect(d->c);  // the server destroys what this client still owns
}

std::uint32_t TestWindow::id() const { return d->window; }

int TestWindow::width() const
{
    std::lock_guard lock(d->m);
    return d->width;
}

int TestWindow::height() const
{
    std::lock_guard lock(d->m);
    return d->height;
}

void TestWindow::setTitle(const std::string& title, bool netWmName)
{
    if (!d->gone)
        d->setTitle(title, netWmName);
}

void TestWindow::setWmName(const std::string& bytes, const char* type)
{
    if (d->gone)
        return;
    xcb_delete_property(d->c, d->window, d->atomNetWmName);
    xcb_change_property(d->c, XCB_PROP_MODE_REPLACE, d->window, XCB_ATOM_WM_NAME, internAtom(d->c, type), 8,
                        std::uint32_t(bytes.size()), bytes.data());
    roundTrip(d->c);
}

void TestWindow::resize(int width, int height)
{
    if (d->gone)
        return;
    // Width comes before height, as their mask bits do. A size the server doesn't grant, such as
    // 0, is never painted, so the wait below ends in the timeout exception.
    const std::uint32_t size[] = {std::uint32_t(width), std::uint32_t(height)};
    xcb_configure_window(d->c, d->window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    if (d->coverWindow)
        xcb_configure_window(d->c, d->coverWindow, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    roundTrip(d->c);
    // The ConfigureNotify reaches the painting thread before this request does.
    d->paintAndWait(width, height);
}

// The server fills this window from its background pixel, so the painting thread has no part in
// it. It goes where the constructor was asked to put the test window.
void TestWindow::cover()
{
    if (d->gone || d->coverWindow)
        return;
    d->coverWindow = xcb_generate_id(d->c);
    const xcb_visualtype_t* visual = findVisual(d->screen, d->screen->root_visual);
    const std::uint32_t pixel = visual ? channel(kCover.r, visual->red_mask) | channel(kCover.g, visual->green_mask)
                                             | channel(kCover.b, visual->blue_mask)
                                       : 0;
    xcb_create_window(d->c, XCB_COPY_FROM_PARENT, d->coverWindow, d->screen->root, std::int16_t(d->x),
                      std::int16_t(d->y), std::uint16_t(width()), std::uint16_t(height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, d->screen->root_visual, XCB_CW_BACK_PIXEL, &pixel);
    static const char name[] = "lumatrak-test cover";
    xcb_change_property(d->c, XCB_PROP_MODE_REPLACE, d->coverWindow, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof name - 1, name);
    xcb_map_window(d->c, d->coverWindow);
    const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(d->c, d->coverWindow, XCB_CONFIG_WINDOW_STACK_MODE, above);
    roundTrip(d->c);
}

// Returns once the cover is gone, without waiting for the test window to repaint.
void TestWindow::uncover()
{
    if (!d->coverWindow)
        return;
    xcb_destroy_window(d->c, d->coverWindow);
    d->coverWindow = 0;
    roundTrip(d->c);
}

void TestWindow::hide()
{
    if (d->gone)
        return;
    xcb_unmap_window(d->c, d->window);
    roundTrip(d->c);
}

void TestWindow::show()
{
    if (d->gone)
        return;
    xcb_map_window(d->c, d->window);
    roundTrip(d->c);
    // Asks for a picture itself, so the wait doesn't hinge on the server sending an Expose.
    d->paintAndWait(width(), height());
}

// The cover goes first, then the window. The thread, the control window and the connection stay
// until the destructor, and later calls that would change the window return without doing
// anything.
void TestWindow::destroy()
{
    if (d->gone)
        return;
    uncover();
    xcb_free_gc(d->c, d->gc);
    xcb_destroy_window(d->c, d->window);
    d->gone = true;
    roundTrip(d->c);
}

void TestWindow::setExposeDelay(int milliseconds) { d->exposeDelayMs = milliseconds; }

bool TestWindow::destroyed() const { return d->gone; }

int TestWindow::paintCount() const
{
    std::lock_guard lock(d->m);
    return d->paints;
}

}  // namespace xwindow

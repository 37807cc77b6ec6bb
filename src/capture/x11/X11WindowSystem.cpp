#include "capture/x11/X11WindowSystem.h"

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "capture/x11/ZPixmapConvert.h"

namespace capture {

using x11::convertZPixmap;
using x11::ZPixmapLayout;

namespace {

// One xcb reply together with its error: both are freed with it, and it counts as a success
// only when the reply came and no error did.
template <typename T>
class Reply {
public:
    Reply(T* reply, xcb_generic_error_t* error) : p_(reply), e_(error) {}
    ~Reply()
    {
        std::free(p_);
        std::free(e_);
    }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr && e_ == nullptr; }

private:
    T* p_;
    xcb_generic_error_t* e_;
};

// Waits for the reply to `cookie`: reply(xcb_get_geometry_reply, c, xcb_get_geometry(c, w)).
template <typename T, typename Cookie>
Reply<T> reply(T* (*wait)(xcb_connection_t*, Cookie, xcb_generic_error_t**), xcb_connection_t* c, Cookie cookie)
{
    xcb_generic_error_t* e = nullptr;
    T* r = wait(c, cookie, &e);
    return Reply<T>(r, e);
}

using Clock = std::chrono::steady_clock;

// After the first damage of a fresh redirect, wait this long for the paint to go quiet.
constexpr auto kSettle = std::chrono::milliseconds(30);
constexpr int kMaxTreeDepth = 64;
constexpr int kConnectAttempts = 10;

xcb_window_t toXid(WindowHandle window)
{
    if (window == 0 || window > 0xffffffffu)
        throw std::runtime_error("not an X window");
    return xcb_window_t(window);
}

}  // namespace

struct X11WindowSystem::Impl {
    X11Options options;
    xcb_connection_t* c = nullptr;
    const xcb_setup_t* setup = nullptr;
    xcb_window_t root = 0;

    bool hasComposite = false;
    bool hasDamage = false;
    std::uint8_t damageEvent = 0;  // first event code of the Damage extension
    bool shm = false;              // MIT-SHM usable for the next picture

    xcb_atom_t atomClientListStacking = 0, atomSupportingWmCheck = 0, atomNetWmName = 0, atomUtf8 = 0;

    // The redirected target.
    xcb_window_t target = 0;
    xcb_visualid_t targetVisual = 0;
    xcb_damage_damage_t damage = 0;
    bool awaitFirstDamage = false;

    // The shared-memory segment, kept between pictures.
    xcb_shm_seg_t seg = 0;
    void* shmAddr = nullptr;
    std::size_t shmSize = 0;

    bool connected() const { return c && xcb_connection_has_error(c) == 0; }

    // Discards the error of a checked request; true when it succeeded.
    bool ok(xcb_void_cookie_t cookie)
    {
        xcb_generic_error_t* e = xcb_request_check(c, cookie);
        std::free(e);
        return e == nullptr;
    }

    xcb_atom_t atom(const char* name)
    {
        const auto r = reply(xcb_intern_atom_reply, c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name));
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    void open()
    {
        int screenNumber = 0;
        // Now and then a connection fails while the server sends its setup; another try works.
        for (int attempt = 0; attempt < kConnectAttempts && !c; ++attempt) {
            if (attempt > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            c = xcb_connect(options.display, &screenNumber);
            if (const int error = xcb_connection_has_error(c)) {
                xcb_disconnect(c);
                c = nullptr;
                if (error != XCB_CONN_ERROR)
                    break;  // no display named, or a refusal: trying again changes nothing
            }
        }
        if (!c)
            return;
        setup = xcb_get_setup(c);
        auto it = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        root = it.data->root;

        // Ask every extension at once, then collect.
        xcb_prefetch_extension_data(c, &xcb_composite_id);
        xcb_prefetch_extension_data(c, &xcb_damage_id);
        xcb_prefetch_extension_data(c, &xcb_shm_id);
        const xcb_query_extension_reply_t* composite = xcb_get_extension_data(c, &xcb_composite_id);
        if (composite && composite->present) {
            const auto v = reply(xcb_composite_query_version_reply, c, xcb_composite_query_version(c, 0, 2));
            // NameWindowPixmap came with version 0.2.
            hasComposite = v && (v->major_version > 0 || v->minor_version >= 2);
        }
        const xcb_query_extension_reply_t* dmg = xcb_get_extension_data(c, &xcb_damage_id);
        if (dmg && dmg->present) {
            const auto v = reply(xcb_damage_query_version_reply, c, xcb_damage_query_version(c, 1, 1));
            hasDamage = bool(v);
            damageEvent = dmg->first_event;
        }
        if (options.useShm) {
            const xcb_query_extension_reply_t* s = xcb_get_extension_data(c, &xcb_shm_id);
            if (s && s->present) {
                const auto v = reply(xcb_shm_query_version_reply, c, xcb_shm_query_version(c));
                shm = bool(v);
            }
        }
        atomClientListStacking = atom("_NET_CLIENT_LIST_STACKING");
        atomSupportingWmCheck = atom("_NET_SUPPORTING_WM_CHECK");
        atomNetWmName = atom("_NET_WM_NAME");
        atomUtf8 = atom("UTF8_STRING");
    }

    ~Impl()
    {
        if (!c)
            return;
        if (connected()) {
            release();
            dropShm();
        }
        xcb_disconnect(c);
    }

    // ---- windows and properties

    // The window a property of type WINDOW names, 0 when there is none.
    xcb_window_t windowProperty(xcb_window_t window, xcb_atom_t name)
    {
        const auto r = reply(xcb_get_property_reply, c, xcb_get_property(c, 0, window, name, XCB_ATOM_WINDOW, 0, 1));
        if (!r || r->type != XCB_ATOM_WINDOW || r->format != 32 || xcb_get_property_value_length(r.get()) < 4)
            return 0;
        return *static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
    }

    // A window manager runs: its check window names itself, as the desktop conventions ask. A
    // manager that died leaves its client list behind, and that list must not hide every window.
    bool windowManagerRunning()
    {
        if (atomSupportingWmCheck == XCB_ATOM_NONE)
            return false;
        const xcb_window_t check = windowProperty(root, atomSupportingWmCheck);
        return check != 0 && windowProperty(check, atomSupportingWmCheck) == check;
    }

    std::vector<xcb_window_t> topLevelsFrontFirst()
    {
        std::vector<xcb_window_t> list;
        if (atomClientListStacking != XCB_ATOM_NONE && windowManagerRunning()) {
            const auto r = reply(xcb_get_property_reply, c,
                                 xcb_get_property(c, 0, root, atomClientListStacking, XCB_ATOM_WINDOW, 0, 1u << 16));
            if (r && r->type == XCB_ATOM_WINDOW && r->format == 32) {
                const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
                list.assign(ids, ids + xcb_get_property_value_length(r.get()) / 4);
            }
        }
        if (list.empty()) {
            const auto r = reply(xcb_query_tree_reply, c, xcb_query_tree(c, root));
            if (!r)
                throw std::runtime_error("cannot list the X windows");
            const xcb_window_t* ids = xcb_query_tree_children(r.get());
            list.assign(ids, ids + xcb_query_tree_children_length(r.get()));
        }
        // Both lists run bottom to top.
        std::reverse(list.begin(), list.end());
        return list;
    }

    // Property bytes of window (at most `max`), or -1 when it is absent, empty or unreadable.
    int property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, char* out, int max)
    {
        const auto r = reply(xcb_get_property_reply, c,
                             xcb_get_property(c, 0, window, name, type, 0, std::uint32_t(max + 3) / 4));
        if (!r || r->type == XCB_ATOM_NONE || r->format != 8)
            return -1;
        const int length = std::min(xcb_get_property_value_length(r.get()), max);
        if (length <= 0)
            return -1;
        std::memcpy(out, xcb_get_property_value(r.get()), std::size_t(length));
        return length;
    }

    xcb_window_t frameOf(xcb_window_t window)
    {
        for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
            const auto r = reply(xcb_query_tree_reply, c, xcb_query_tree(c, window));
            if (!r)
                throw std::runtime_error("the window is gone");
            if (r->parent == r->root || r->parent == XCB_WINDOW_NONE)
                return window;
            window = r->parent;
        }
        throw std::runtime_error("window tree too deep");
    }

    // ---- redirect and damage

    // Stops redirecting the current target; errors (a target that is gone) are of no interest.
    void release()
    {
        if (damage) {
            ok(xcb_damage_destroy_checked(c, damage));
            damage = 0;
        }
        if (target) {
            ok(xcb_composite_unredirect_window_checked(c, target, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
            target = 0;
        }
        awaitFirstDamage = false;
    }

    // Redirects frame off-screen; automatic, so it stays displayed as before. The damage
    // object comes first: made after the redirect it would report the whole new pixmap at once,
    // before the window has painted anything into it.
    void redirect(xcb_window_t frame)
    {
        release();
        const auto attrs = reply(xcb_get_window_attributes_reply, c, xcb_get_window_attributes(c, frame));
        if (!attrs)
            throw std::runtime_error("the window is gone");
        targetVisual = attrs->visual;
        if (hasDamage) {
            const xcb_damage_damage_t id = xcb_generate_id(c);
            if (ok(xcb_damage_create_checked(c, id, frame, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)))
                damage = id;
        }
        if (!ok(xcb_composite_redirect_window_checked(c, frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC))) {
            release();
            throw std::runtime_error("the window cannot be redirected");
        }
        target = frame;
        awaitFirstDamage = damage != 0 && options.firstDamageWaitMs > 0;
    }

    // Takes every queued event; true when one was damage of the target.
    bool drainEvents()
    {
        bool damaged = false;
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            // Errors of requests sent unchecked arrive here too; they are dropped.
            if (hasDamage && (ev->response_type & 0x7f) == damageEvent + XCB_DAMAGE_NOTIFY) {
                const auto* n = reinterpret_cast<const xcb_damage_notify_event_t*>(ev);
                if (n->damage == damage)
                    damaged = true;
            }
            std::free(ev);
        }
        return damaged;
    }

    // A freshly redirected window paints into its new pixmap only after it has been told to:
    // wait for its first damage (bounded), then until its painting goes quiet.
    void waitForFirstDamage()
    {
        awaitFirstDamage = false;
        const auto deadline = Clock::now() + std::chrono::milliseconds(options.firstDamageWaitMs);
        auto quietUntil = Clock::time_point::max();
        for (;;) {
            if (drainEvents()) {
                quietUntil = std::min(deadline, Clock::now() + kSettle);
                // Re-arm: the next paint reports again.
                ok(xcb_damage_subtract_checked(c, damage, XCB_NONE, XCB_NONE));
                continue;
            }
            const auto now = Clock::now();
            const auto until = std::min(deadline, quietUntil);
            if (now >= until || !connected())
                break;
            pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
            ::poll(&pfd, 1, int(std::max<long long>(1, ms)));
        }
        if (damage) {
            ok(xcb_damage_destroy_checked(c, damage));
            damage = 0;
        }
    }

    // ---- pixels

    ZPixmapLayout layoutFor(int depth, int width)
    {
        ZPixmapLayout layout;
        int pad = 32;
        bool found = false;
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
            if (f.data->depth == depth) {
                layout.bitsPerPixel = f.data->bits_per_pixel;
                pad = f.data->scanline_pad;
                found = true;
            }
        if (!found)
            throw std::runtime_error("unknown pixmap depth");
        const std::ptrdiff_t bits = std::ptrdiff_t(width) * layout.bitsPerPixel;
        layout.stride = (bits + pad - 1) / pad * pad / 8;
        layout.msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
        for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
            for (auto dp = xcb_screen_allowed_depths_iterator(s.data); dp.rem; xcb_depth_next(&dp))
                for (auto v = xcb_depth_visuals_iterator(dp.data); v.rem; xcb_visualtype_next(&v))
                    if (v.data->visual_id == targetVisual) {
                        layout.redMask = v.data->red_mask;
                        layout.greenMask = v.data->green_mask;
                        layout.blueMask = v.data->blue_mask;
                    }
        return layout;
    }

    void dropShm()
    {
        if (seg) {
            ok(xcb_shm_detach_checked(c, seg));
            seg = 0;
        }
        if (shmAddr) {
            shmdt(shmAddr);
            shmAddr = nullptr;
        }
        shmSize = 0;
    }

    // A segment of at least `bytes`, grown only when needed; false: MIT-SHM is off from now on.
    bool ensureShm(std::size_t bytes)
    {
        if (shmAddr && shmSize >= bytes)
            return true;
        dropShm();
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) {
            shm = false;
            return false;
        }
        void* addr = shmat(id, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            shm = false;
            return false;
        }
        const xcb_shm_seg_t s = xcb_generate_id(c);
        const bool attached = ok(xcb_shm_attach_checked(c, s, std::uint32_t(id), 0));
        // Marked for removal now: the segment goes once both sides have detached.
        shmctl(id, IPC_RMID, nullptr);
        if (!attached) {
            // A server on another machine cannot share memory with us.
            shmdt(addr);
            shm = false;
            return false;
        }
        seg = s;
        shmAddr = addr;
        shmSize = bytes;
        return true;
    }

    // The picture comes through shared memory in bands, all asked for at once, so the server
    // copies the next band while this side converts the one before.
    void fetchBands(xcb_pixmap_t pixmap, int width, int height, const ZPixmapLayout& layout,
                    const PixelTarget& t)
    {
        constexpr int kMaxBands = 16;
        const int bands = std::clamp(height / 64, 1, kMaxBands);
        const int rowsPerBand = (height + bands - 1) / bands;
        xcb_shm_get_image_cookie_t cookies[kMaxBands];
        int asked = 0;
        for (int y = 0; y < height; y += rowsPerBand)
            cookies[asked++] = xcb_shm_get_image(c, pixmap, 0, std::int16_t(y), std::uint16_t(width),
                                                 std::uint16_t(std::min(rowsPerBand, height - y)), ~0u,
                                                 XCB_IMAGE_FORMAT_Z_PIXMAP, seg,
                                                 std::uint32_t(std::ptrdiff_t(y) * layout.stride));
        bool failed = false;
        for (int i = 0; i < asked; ++i) {
            const auto r = reply(xcb_shm_get_image_reply, c, cookies[i]);
            failed = failed || !r;
            if (!r)
                continue;  // every reply is still collected
            const int y = i * rowsPerBand;
            const int rows = std::min(rowsPerBand, height - y);
            PixelTarget band = t;
            band.bits = t.bits + std::ptrdiff_t(y) * t.stride;
            band.height = rows;
            convertZPixmap(static_cast<const std::uint8_t*>(shmAddr) + std::ptrdiff_t(y) * layout.stride,
                           width, rows, layout, band);
        }
        if (failed)
            throw std::runtime_error("cannot read the window's picture");
        // Rows the window no longer has (it shrank since the size query) are black.
        for (int y = height; y < t.height; ++y)
            std::memset(t.bits + std::ptrdiff_t(y) * t.stride, 0, std::size_t(t.width) * 3);
    }

    void fetch(xcb_pixmap_t pixmap, int width, int height, int depth, const PixelTarget& t)
    {
        const ZPixmapLayout layout = layoutFor(depth, width);
        const std::size_t bytes = std::size_t(layout.stride) * std::size_t(height);
        if (shm && ensureShm(bytes)) {
            fetchBands(pixmap, width, height, layout, t);
            return;
        }
        const auto r = reply(xcb_get_image_reply, c,
                             xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, std::uint16_t(width),
                                           std::uint16_t(height), ~0u));
        if (!r || std::size_t(xcb_get_image_data_length(r.get())) < bytes)
            throw std::runtime_error("cannot read the window's picture");
        convertZPixmap(xcb_get_image_data(r.get()), width, height, layout, t);
    }

    void render(xcb_window_t window, const PixelTarget& t)
    {
        const xcb_window_t frame = frameOf(window);
        if (frame != target)
            redirect(frame);
        if (awaitFirstDamage)
            waitForFirstDamage();
        else
            drainEvents();

        // The window's pixmap changes on every resize and map: name it for this picture only.
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        if (!ok(xcb_composite_name_window_pixmap_checked(c, frame, pixmap)))
            throw std::runtime_error("the window cannot be rendered");  // gone or unmapped
        struct FreePixmap {
            xcb_connection_t* c;
            xcb_pixmap_t p;
            ~FreePixmap() { xcb_free_pixmap(c, p); }
        } freeLater{c, pixmap};

        const auto g = reply(xcb_get_geometry_reply, c, xcb_get_geometry(c, pixmap));
        if (!g)
            throw std::runtime_error("the window cannot be rendered");
        // Normally the sizes agree; a window resized since its rectangle was read gives the overlap.
        fetch(pixmap, std::min<int>(g->width, t.width), std::min<int>(g->height, t.height), g->depth, t);
    }
};

X11WindowSystem::X11WindowSystem(const X11Options& options) : d(std::make_unique<Impl>())
{
    d->options = options;
    d->open();
}

X11WindowSystem::~X11WindowSystem() = default;

bool X11WindowSystem::connected() { return d->connected(); }

bool X11WindowSystem::canRender() { return d->connected() && d->hasComposite; }

bool X11WindowSystem::usingShm() const { return d->shm; }

void X11WindowSystem::enumWindows(EnumProc proc, void* user)
{
    if (!d->connected())
        throw std::runtime_error("no connection to the X display");
    for (xcb_window_t w : d->topLevelsFrontFirst())
        if (!proc(w, user))
            return;
}

int X11WindowSystem::windowText(WindowHandle window, char* buffer, int count)
{
    if (count <= 0)
        return 0;
    buffer[0] = '\0';
    if (!d->connected() || window == 0 || window > 0xffffffffu)
        return 0;
    const auto w = xcb_window_t(window);
    int n = d->property(w, d->atomNetWmName, d->atomUtf8, buffer, count - 1);
    if (n < 0)
        n = d->property(w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, buffer, count - 1);
    if (n < 0)
        return 0;
    buffer[n] = '\0';
    return n;
}

int X11WindowSystem::className(WindowHandle window, char* buffer, int count)
{
    if (count <= 0)
        return 0;
    buffer[0] = '\0';
    if (!d->connected() || window == 0 || window > 0xffffffffu)
        return 0;
    // WM_CLASS holds "instance\0class\0"; the class is the second part.
    char both[512];
    const int n = d->property(xcb_window_t(window), XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, both, int(sizeof both) - 1);
    if (n < 0)
        return 0;
    both[n] = '\0';
    const std::size_t first = std::strlen(both);
    const char* name = int(first) + 1 < n ? both + first + 1 : both;
    const int length = std::min(int(std::strlen(name)), count - 1);
    std::memcpy(buffer, name, std::size_t(length));
    buffer[length] = '\0';
    return length;
}

bool X11WindowSystem::windowManagerRunning()
{
    return d->connected() && d->windowManagerRunning();
}

WindowHandle X11WindowSystem::frameOf(WindowHandle window)
{
    if (!d->connected())
        throw std::runtime_error("no connection to the X display");
    return d->frameOf(toXid(window));
}

WindowRect X11WindowSystem::windowRect(WindowHandle window)
{
    if (!d->connected())
        throw std::runtime_error("no connection to the X display");
    const xcb_window_t frame = d->frameOf(toXid(window));
    const auto g = reply(xcb_get_geometry_reply, d->c, xcb_get_geometry(d->c, frame));
    if (!g)
        throw std::runtime_error("the window is gone");
    // The frame is a child of the root: x, y are screen coordinates of its outer corner.
    WindowRect r;
    r.left = g->x;
    r.top = g->y;
    r.right = g->x + g->width + 2 * g->border_width;
    r.bottom = g->y + g->height + 2 * g->border_width;
    return r;
}

void X11WindowSystem::render(WindowHandle window, const PixelTarget& target)
{
    if (!d->connected())
        throw std::runtime_error("no connection to the X display");
    if (!d->hasComposite)
        throw std::runtime_error("no Composite extension");
    d->render(toXid(window), target);
}

void X11WindowSystem::prepare(WindowHandle window)
{
    if (!d->connected() || !d->hasComposite)
        return;
    try {
        const xcb_window_t frame = d->frameOf(toXid(window));
        if (frame != d->target)
            d->redirect(frame);
    } catch (const std::runtime_error&) {
        // A window that is already gone fails at its capture, where it is reported.
    }
}

}  // namespace capture

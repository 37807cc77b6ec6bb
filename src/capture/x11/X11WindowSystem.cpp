#include "capture/x11/X11WindowSystem.h"

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "capture/x11/ZPixmapConvert.h"
#include "imaging/DisplayPixels.h"

namespace capture::x11 {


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
// Damage: rectangles kept between pictures, bands fetched at most, rows between two damaged
// rectangles below which they are fetched as one band.
constexpr std::size_t kMostDamage = 256;
constexpr int kMostBands = 8;
constexpr int kJoinRows = 16;
// Fetch requests per picture at most, and the least pixels worth a request of their own.
constexpr int kMostRequests = 16;
constexpr std::int64_t kPiecePixels = 512 * 1024;
// The shared segment: a part per kept buffer's fetch, and one for bands converted at once.
constexpr int kSegmentParts = 3;
constexpr int kScratchPart = 2;
constexpr int kConnectAttempts = 10;

// Rows [y0, y1) and columns [x0, x1) of a picture.
struct Band {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    std::int64_t area() const { return std::int64_t(x1 - x0) * (y1 - y0); }
};

// Blue, green, red and an unused byte in memory: what the previews and the scaler read as it is.
bool commonLayout(const ZPixmapLayout& l)
{
    return l.bitsPerPixel == 32 && !l.msbFirst && l.redMask == 0xff0000 && l.greenMask == 0x00ff00
           && l.blueMask == 0x0000ff;
}

// A top-level window's rectangle, border included: x, y are screen coordinates of its outer corner.
WindowRect outerRect(int x, int y, int width, int height, int border)
{
    return {x, y, x + width + 2 * border, y + height + 2 * border};
}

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
    bool shmPixmaps = false;       // ... and pixmaps in shared memory too
    // RENDER with transforms and filters: the server reduces the picture for a preview.
    bool hasRender = false;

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
        if (options.useRender)
            xcb_prefetch_extension_data(c, &xcb_render_id);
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
                shmPixmaps = v && options.useShmPixmaps && v->shared_pixmaps
                             && v->pixmap_format == XCB_IMAGE_FORMAT_Z_PIXMAP;
            }
        }
        if (options.useRender) {
            const xcb_query_extension_reply_t* r = xcb_get_extension_data(c, &xcb_render_id);
            if (r && r->present) {
                const auto v = reply(xcb_render_query_version_reply, c, xcb_render_query_version(c, 0, 11));
                // Transforms and filters came with version 0.6.
                hasRender = v && (v->major_version > 0 || v->minor_version >= 6);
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
            dropShrunk();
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

    // The frame of the window last asked for, while it is the target: known without a round
    // trip until the window is reparented or destroyed (both reported to us).
    xcb_window_t knownClient = 0;
    bool clientKnown = false;    // knownClient's frame is the target
    bool clientWatched = false;  // the client is not the frame: its events are selected too

    void forgetClient()
    {
        if (clientWatched && knownClient) {
            const std::uint32_t none = 0;
            xcb_change_window_attributes(c, knownClient, XCB_CW_EVENT_MASK, &none);
        }
        knownClient = 0;
        clientKnown = false;
        clientWatched = false;
    }

    // The target is known to be the window's frame.
    bool frameKnown(xcb_window_t window)
    {
        drainEvents();  // a reparent already reported ends what is known
        return target && clientKnown && window == knownClient;
    }

    xcb_window_t cachedFrameOf(xcb_window_t window) { return frameKnown(window) ? target : frameOf(window); }

    std::optional<xcb_get_geometry_reply_t> geometry(xcb_drawable_t drawable)
    {
        const auto g = reply(xcb_get_geometry_reply, c, xcb_get_geometry(c, drawable));
        return g ? std::optional<xcb_get_geometry_reply_t>(*g.get()) : std::nullopt;
    }

    // The target's outer rectangle as its configure reports left it: no round trip. Set with
    // the target; the events are selected before the first geometry is read, so none is missed.
    WindowRect targetRect;

    // After a render or prepare has made `frame` the target: remember whose frame it is.
    void knowClient(xcb_window_t window, xcb_window_t frame)
    {
        if (frame != target || (clientKnown && window == knownClient))
            return;
        forgetClient();
        if (window != frame) {
            const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            if (!ok(xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, &events)))
                return;
            clientWatched = true;
        }
        knownClient = window;
        clientKnown = true;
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

    // The target's pixmap, named once and kept until the window is resized, mapped or unmapped
    // (each gives it a new one).
    xcb_pixmap_t pixmap = 0;
    int pixmapWidth = 0, pixmapHeight = 0, pixmapDepth = 0;

    // Damage comes in window coordinates, inside the border; the pixmap starts at the border.
    // (Drawing of a client inside a manager's frame is reported by the frame's Damage too.)
    int frameBorder = 0;
    // One request's part of a fetch: where it lies in the pixmap and in the shared segment.
    struct Piece {
        Band band;
        std::size_t offset = 0;
        ZPixmapLayout layout;
    };
    // Columns of a row fetched but not yet converted: [l0, l1) and [r0, r1).
    struct RowLeft {
        int l0 = 0, l1 = 0, r0 = 0, r1 = 0;
        bool empty() const { return l0 >= l1 && r0 >= r1; }
        bool meets(int x0, int x1) const
        {
            return std::max(l0, x0) < std::min(l1, x1) || std::max(r0, x0) < std::min(r1, x1);
        }
    };
    // A buffer one of the last two renders filled (the caller may swap two buffers), and what
    // it still lacks: the parts nobody wanted yet wait in that render's half of the segment.
    struct Filled {
        const std::uint8_t* bits = nullptr;
        int width = 0, height = 0;
        std::ptrdiff_t stride = 0;
        int half = -1;  // the segment half with its rows left; -1: none
        std::array<Piece, kMostRequests> pieces{};
        int pieceCount = 0;
        std::vector<RowLeft> left;  // per row, sized once per window size
        bool anyLeft = false;
        void forget()
        {
            bits = nullptr;
            anyLeft = false;
            half = -1;
        }
    };
    Filled filled[2];
    int last = 0;  // filled[last]: the last render; filled[1 - last]: the one before
    // Damaged rectangles reported since the last picture; more than fit means everything.
    std::vector<xcb_rectangle_t> damaged;
    bool damageLost = false;

    void forgetDamage()
    {
        damaged.clear();
        damageLost = false;
    }
    bool fullNext = true;      // the next picture's damage is not known: a new pixmap, an X error
    bool changeKnown = false;  // the last picture's damage is known...
    std::array<Band, kMostBands> lastDamage{};  // ... as these bands
    int lastDamageCount = 0;
    RenderChange change;
    std::size_t halfBytes = 0;  // the segment holds two halves of this size
    // The last render's whole picture in the segment, for a caller that reads it there.
    RawPixels raw;
    bool rawNow = false;  // the fetch under way is such a picture

    void forgetFilled()
    {
        raw = {};
        filled[0].forget();
        filled[1].forget();
        changeKnown = false;
        fullNext = true;
    }

    void dropPixmap()
    {
        if (sourcePicture)
            xcb_render_free_picture(c, sourcePicture);
        sourcePicture = 0;
        if (pixmap)
            xcb_free_pixmap(c, pixmap);
        pixmap = 0;
        fullNext = true;
    }

    // Stops redirecting the current target; errors (a target that is gone) are of no interest.
    void release()
    {
        forgetClient();
        dropPixmap();
        if (damage) {
            ok(xcb_damage_destroy_checked(c, damage));
            damage = 0;
        }
        if (target) {
            const std::uint32_t none = 0;
            xcb_change_window_attributes(c, target, XCB_CW_EVENT_MASK, &none);
            ok(xcb_composite_unredirect_window_checked(c, target, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
            target = 0;
        }
        awaitFirstDamage = false;
        forgetDamage();
        forgetFilled();
    }

    // Redirects frame off-screen; automatic, so it stays displayed as before. The damage
    // object comes first: made after the redirect it would report the whole new pixmap at once,
    // before the window has painted anything into it. It stays for as long as this is the
    // target and reports every damaged rectangle; resizes and (un)maps are reported too.
    void redirect(xcb_window_t frame)
    {
        release();
        const auto attrs = reply(xcb_get_window_attributes_reply, c, xcb_get_window_attributes(c, frame));
        if (!attrs)
            throw std::runtime_error("the window is gone");
        targetVisual = attrs->visual;
        targetFormat = 0;
        const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        if (!ok(xcb_change_window_attributes_checked(c, frame, XCB_CW_EVENT_MASK, &events)))
            throw std::runtime_error("the window is gone");
        // Read again now that every later change is reported.
        const auto now = reply(xcb_get_geometry_reply, c, xcb_get_geometry(c, frame));
        if (!now)
            throw std::runtime_error("the window is gone");
        frameBorder = now->border_width;
        if (hasDamage) {
            const xcb_damage_damage_t id = xcb_generate_id(c);
            if (ok(xcb_damage_create_checked(c, id, frame, XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES)))
                damage = id;
        }
        target = frame;
        targetRect = outerRect(now->x, now->y, now->width, now->height, now->border_width);
        if (!ok(xcb_composite_redirect_window_checked(c, frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC))) {
            release();
            throw std::runtime_error("the window cannot be redirected");
        }
        awaitFirstDamage = damage != 0 && options.firstDamageWaitMs > 0;
        if (damaged.capacity() < kMostDamage)
            damaged.reserve(kMostDamage);
        fullNext = true;
    }

    // Takes every queued event; true when one was damage of the target.
    bool drainEvents()
    {
        bool damagedNow = false;
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            const std::uint8_t type = ev->response_type & 0x7f;
            if (type == 0) {
                // An error of a request sent unchecked: trust nothing kept.
                fullNext = true;
            } else if (hasDamage && type == damageEvent + XCB_DAMAGE_NOTIFY) {
                const auto* n = reinterpret_cast<const xcb_damage_notify_event_t*>(ev);
                if (n->damage == damage && damage) {
                    damagedNow = true;
                    // Into pixmap coordinates: past the border.
                    xcb_rectangle_t r = n->area;
                    r.x = std::int16_t(r.x + frameBorder);
                    r.y = std::int16_t(r.y + frameBorder);
                    if (damaged.size() < damaged.capacity())
                        damaged.push_back(r);
                    else
                        damageLost = true;
                }
            } else if (type == XCB_CONFIGURE_NOTIFY) {
                const auto* n = reinterpret_cast<const xcb_configure_notify_event_t*>(ev);
                // One sent by another client (a manager's, in root coordinates) is not the
                // server's own account of the window.
                if (n->window == target && !(ev->response_type & 0x80)) {
                    frameBorder = n->border_width;
                    targetRect = outerRect(n->x, n->y, n->width, n->height, n->border_width);
                }
                if (n->window == target && pixmap
                    && (n->width + 2 * n->border_width != pixmapWidth
                        || n->height + 2 * n->border_width != pixmapHeight))
                    dropPixmap();
            } else if (type == XCB_REPARENT_NOTIFY) {
                const auto* n = reinterpret_cast<const xcb_reparent_notify_event_t*>(ev);
                if (n->window == knownClient || n->window == target)
                    clientKnown = false;  // its frame is to be looked up again
            } else if (type == XCB_MAP_NOTIFY || type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY) {
                // The window field sits at the same place in all three events.
                const auto* n = reinterpret_cast<const xcb_map_notify_event_t*>(ev);
                if (n->window == target)
                    dropPixmap();
                if (type == XCB_DESTROY_NOTIFY && n->window == knownClient) {
                    clientKnown = false;
                    clientWatched = false;  // nothing left to deselect
                }
            }
            std::free(ev);
        }
        return damagedNow;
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
        // This picture is a whole one anyway.
        forgetDamage();
        fullNext = true;
    }

    // Names the window's current pixmap and reads its size (two round trips).
    void namePixmap(xcb_window_t frame)
    {
        dropPixmap();
        const xcb_pixmap_t id = xcb_generate_id(c);
        if (!ok(xcb_composite_name_window_pixmap_checked(c, frame, id)))
            throw std::runtime_error("the window cannot be rendered");  // gone or unmapped
        pixmap = id;
        const auto g = reply(xcb_get_geometry_reply, c, xcb_get_geometry(c, pixmap));
        if (!g) {
            dropPixmap();
            throw std::runtime_error("the window cannot be rendered");
        }
        pixmapWidth = g->width;
        pixmapHeight = g->height;
        pixmapDepth = g->depth;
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
        raw = {};
        detachShm(seg, shmAddr, shmSize);
    }

    // A segment of at least `bytes`, grown only when needed; false: MIT-SHM is off from now on.
    bool ensureShm(std::size_t bytes)
    {
        if (shmAddr && shmSize >= bytes)
            return true;
        dropShm();
        return attachShm(bytes, seg, shmAddr, shmSize);
    }

    // Undoes attachShm; nothing to do for a segment never attached.
    void detachShm(xcb_shm_seg_t& segment, void*& address, std::size_t& size)
    {
        if (segment)
            ok(xcb_shm_detach_checked(c, segment));
        if (address)
            shmdt(address);
        segment = 0;
        address = nullptr;
        size = 0;
    }

    // A new segment of `bytes` shared with the server; false (and MIT-SHM off) when none.
    bool attachShm(std::size_t bytes, xcb_shm_seg_t& segment, void*& address, std::size_t& size)
    {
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
        segment = s;
        address = addr;
        size = bytes;
        return true;
    }

    // ---- the preview's reduction, made by the server

    xcb_render_pictformat_t targetFormat = 0;  // RENDER's format of the target's visual; 0: none
    xcb_render_picture_t sourcePicture = 0;    // on `pixmap`
    int transformWidth = 0, transformHeight = 0, transformToWidth = 0, transformToHeight = 0;
    // The reduced picture: a pixmap of the target's depth and its own small segment. Where the
    // server can, the pixmap lives in that segment: drawing it is all, no copy and no reply.
    xcb_pixmap_t shrunkPixmap = 0;
    bool shrunkShared = false;
    xcb_render_picture_t shrunkPicture = 0;
    int shrunkWidth = 0, shrunkHeight = 0, shrunkDepth = 0;
    std::ptrdiff_t shrunkStride = 0;
    xcb_shm_seg_t shrunkSeg = 0;
    void* shrunkAddr = nullptr;
    std::size_t shrunkBytes = 0;

    void dropShrunk()
    {
        if (shrunkPicture)
            xcb_render_free_picture(c, shrunkPicture);
        if (shrunkPixmap)
            xcb_free_pixmap(c, shrunkPixmap);
        shrunkPicture = 0;
        shrunkPixmap = 0;
        shrunkShared = false;
        shrunkWidth = shrunkHeight = shrunkDepth = 0;
        shrunkStride = 0;
        detachShm(shrunkSeg, shrunkAddr, shrunkBytes);
    }

    // RENDER's picture format for the target's visual (one round trip, once per target).
    xcb_render_pictformat_t formatOfTarget()
    {
        const auto r = reply(xcb_render_query_pict_formats_reply, c, xcb_render_query_pict_formats(c));
        if (!r)
            return 0;
        for (auto s = xcb_render_query_pict_formats_screens_iterator(r.get()); s.rem; xcb_render_pictscreen_next(&s))
            for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem; xcb_render_pictdepth_next(&d))
                for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v))
                    if (v.data->visual == targetVisual)
                        return v.data->format;
        return 0;
    }

    // Asks the server to reduce the pixmap's top-left width x height to the target's shrunk
    // size into the small segment; false when it cannot (then nothing was asked). It is there
    // once a later request is answered, or with shrunkDone().
    bool askShrunk(int width, int height, const PixelTarget& t, xcb_shm_get_image_cookie_t& cookie,
                   xcb_void_cookie_t& composed)
    {
        const int w = t.shrunkWidth, h = t.shrunkHeight;
        if (!hasRender || !shm || w <= 0 || h <= 0 || w > width || h > height)
            return false;
        if (!targetFormat)
            targetFormat = formatOfTarget();
        if (!targetFormat) {
            hasRender = false;
            return false;
        }
        if (!sourcePicture) {
            const xcb_render_picture_t id = xcb_generate_id(c);
            if (!ok(xcb_render_create_picture_checked(c, id, pixmap, targetFormat, 0, nullptr))) {
                hasRender = false;
                return false;
            }
            sourcePicture = id;
            transformWidth = 0;
            static constexpr char kNearest[] = "nearest";
            if (!ok(xcb_render_set_picture_filter_checked(c, sourcePicture, sizeof kNearest - 1, kNearest, 0,
                                                          nullptr))) {
                hasRender = false;
                return false;
            }
        }
        if (transformWidth != width || transformHeight != height || transformToWidth != w || transformToHeight != h) {
            // Destination to source: the step of the preview's own sampling, and the offset
            // that cancels the filter's 1/65536 below the sample point.
            const xcb_render_transform_t m{xcb_render_fixed_t(imaging::nearestStep(width, w)), 0, 1,
                                           0, xcb_render_fixed_t(imaging::nearestStep(height, h)), 1,
                                           0, 0, 1 << 16};
            if (!ok(xcb_render_set_picture_transform_checked(c, sourcePicture, m))) {
                hasRender = false;
                return false;
            }
            transformWidth = width;
            transformHeight = height;
            transformToWidth = w;
            transformToHeight = h;
        }
        if (shrunkWidth != w || shrunkHeight != h || shrunkDepth != pixmapDepth) {
            dropShrunk();
            const std::ptrdiff_t stride = layoutFor(pixmapDepth, w).stride;
            if (!attachShm(std::size_t(stride) * std::size_t(h), shrunkSeg, shrunkAddr, shrunkBytes))
                return false;
            const xcb_pixmap_t p = xcb_generate_id(c);
            const xcb_render_picture_t pic = xcb_generate_id(c);
            shrunkShared = shmPixmaps
                           && ok(xcb_shm_create_pixmap_checked(c, p, root, std::uint16_t(w), std::uint16_t(h),
                                                               std::uint8_t(pixmapDepth), shrunkSeg, 0));
            if (!shrunkShared) {
                shmPixmaps = false;  // refused once, not asked again
                if (!ok(xcb_create_pixmap_checked(c, std::uint8_t(pixmapDepth), p, root, std::uint16_t(w),
                                                  std::uint16_t(h)))) {
                    dropShrunk();
                    return false;
                }
            }
            shrunkPixmap = p;
            if (!ok(xcb_render_create_picture_checked(c, pic, p, targetFormat, 0, nullptr))) {
                dropShrunk();
                hasRender = false;
                return false;
            }
            shrunkPicture = pic;
            shrunkStride = stride;
            shrunkWidth = w;
            shrunkHeight = h;
            shrunkDepth = pixmapDepth;
        }
        composed = xcb_render_composite_checked(c, XCB_RENDER_PICT_OP_SRC, sourcePicture, XCB_RENDER_PICTURE_NONE,
                                                shrunkPicture, 0, 0, 0, 0, 0, 0, std::uint16_t(w), std::uint16_t(h));
        if (!shrunkShared)
            cookie = xcb_shm_get_image(c, shrunkPixmap, 0, 0, std::uint16_t(w), std::uint16_t(h), ~0u,
                                       XCB_IMAGE_FORMAT_Z_PIXMAP, shrunkSeg, 0);
        return true;
    }

    // Collects what askShrunk() asked for into raw; a failure leaves raw without it.
    void shrunkDone(xcb_shm_get_image_cookie_t cookie, xcb_void_cookie_t composed)
    {
        const bool copied = shrunkShared || reply(xcb_shm_get_image_reply, c, cookie);
        // A later request has been answered (the picture's, or the copy's), so the check needs
        // no further round trip.
        const bool drawn = ok(composed);
        if (!copied || !drawn) {
            if (!drawn)
                hasRender = false;
            return;
        }
        if (!raw.bits)
            return;
        raw.shrunk = static_cast<const std::uint8_t*>(shrunkAddr);
        raw.shrunkWidth = shrunkWidth;
        raw.shrunkHeight = shrunkHeight;
        raw.shrunkStride = shrunkStride;
    }

    // The damaged rectangles as at most kMostBands bands of rows, top to bottom, inside
    // width x height; returns how many.
    int damagedBands(int width, int height, Band* bands)
    {
        std::sort(damaged.begin(), damaged.end(),
                  [](const xcb_rectangle_t& a, const xcb_rectangle_t& b) { return a.y < b.y; });
        int count = 0;
        for (const xcb_rectangle_t& r : damaged) {
            const Band b{std::max<int>(r.x, 0), std::min<int>(r.x + r.width, width), std::max<int>(r.y, 0),
                         std::min<int>(r.y + r.height, height)};
            if (b.x0 >= b.x1 || b.y0 >= b.y1)
                continue;
            if (count > 0 && (b.y0 <= bands[count - 1].y1 + kJoinRows || count == kMostBands)) {
                Band& last = bands[count - 1];
                last = {std::min(last.x0, b.x0), std::max(last.x1, b.x1), last.y0, std::max(last.y1, b.y1)};
            } else {
                bands[count++] = b;
            }
        }
        return count;
    }

    // Converts columns [x0, x1) of rows [y0, y1) of a piece fetched into `base`.
    void convertPart(const Piece& p, const std::uint8_t* base, const PixelTarget& t, int x0, int x1, int y0, int y1)
    {
        if (x0 >= x1 || y0 >= y1)
            return;
        const int bytes = p.layout.bitsPerPixel / 8;
        PixelTarget part = t;
        part.bits = t.bits + std::ptrdiff_t(y0) * t.stride + std::ptrdiff_t(x0) * 3;
        part.width = x1 - x0;
        part.height = y1 - y0;
        const std::uint8_t* src =
            base + std::ptrdiff_t(y0 - p.band.y0) * p.layout.stride + std::ptrdiff_t(x0 - p.band.x0) * bytes;
        convertZPixmap(src, part.width, part.height, p.layout, part);
    }

    // Converts what is wanted of a fetched piece now; records the rest in f (shared memory only).
    void convertWanted(const Piece& p, const std::uint8_t* base, const PixelTarget& t, Filled* f)
    {
        const Band& b = p.band;
        if (!f || !t.wantedRows) {
            convertPart(p, base, t, b.x0, b.x1, b.y0, b.y1);
            return;
        }
        const int wx0 = std::clamp(t.wantedLeft, b.x0, b.x1), wx1 = std::clamp(t.wantedRight, b.x0, b.x1);
        // The common layout takes single pixels cheaply: shown rows then convert only the
        // columns shown.
        const bool sampledOnly = t.wantedColumns && commonLayout(p.layout);
        // What the caller reads from the raw picture is left too.
        const bool rows = !(rawNow && t.rawRows), rect = wx0 < wx1 && !(rawNow && t.rawRegion);
        // Rows alike (whole, or the wanted columns) are converted together.
        int y = b.y0;
        while (y < b.y1) {
            const bool wholeRow = rows && t.wantedRows[y] != 0;
            const bool inRect = rect && y >= t.wantedTop && y < t.wantedBottom;
            int end = y + 1;
            while (end < b.y1 && (rows && t.wantedRows[end] != 0) == wholeRow
                   && (rect && end >= t.wantedTop && end < t.wantedBottom) == inRect)
                ++end;
            for (int r = y; r < end; ++r) {
                RowLeft& left = f->left[std::size_t(r)];
                left = {};
                if (!wholeRow && inRect)
                    left = {b.x0, wx0, wx1, b.x1};
                else if (!wholeRow)
                    left = {b.x0, b.x1, 0, 0};
                f->anyLeft = f->anyLeft || !left.empty();
            }
            if (wholeRow && sampledOnly) {
                // Only the columns shown now; the rest of these rows later (with these again).
                for (int r = y; r < end; ++r) {
                    RowLeft& left = f->left[std::size_t(r)];
                    left = inRect ? RowLeft{b.x0, wx0, wx1, b.x1} : RowLeft{b.x0, b.x1, 0, 0};
                    f->anyLeft = true;
                    const std::uint8_t* src = base + std::ptrdiff_t(r - b.y0) * p.layout.stride;
                    std::uint8_t* dst = t.bits + std::ptrdiff_t(r) * t.stride;
                    for (int i = 0; i < t.wantedColumnCount; ++i) {
                        const int x = t.wantedColumns[i];
                        if (x < b.x0 || x >= b.x1)
                            continue;
                        const std::uint8_t* s = src + std::ptrdiff_t(x - b.x0) * 4;  // blue, green, red, -
                        dst[3 * x] = s[0];
                        dst[3 * x + 1] = s[1];
                        dst[3 * x + 2] = s[2];
                    }
                }
                if (inRect)
                    convertPart(p, base, t, wx0, wx1, y, end);
            } else if (wholeRow) {
                convertPart(p, base, t, b.x0, b.x1, y, end);
            } else if (inRect) {
                convertPart(p, base, t, wx0, wx1, y, end);
            }
            y = end;
        }
    }

    // Converts what columns [x0, x1) of rows [y0, y1) of a buffer still lack, from its half of
    // the segment. A row whose remaining parts would not fit its record is converted whole.
    void completeRect(Filled& f, int x0, int x1, int y0, int y1)
    {
        if (!f.anyLeft || f.half < 0 || !shmAddr || x0 >= x1)
            return;
        const PixelTarget t{const_cast<std::uint8_t*>(f.bits), f.width, f.height, f.stride};
        const auto* base = static_cast<const std::uint8_t*>(shmAddr) + std::size_t(f.half) * halfBytes;
        for (int y = std::max(y0, 0); y < std::min(y1, f.height); ++y) {
            RowLeft& left = f.left[std::size_t(y)];
            // Nothing of [x0, x1) left (as in the rows of a region completed before): the record
            // stays as it is.
            if (!left.meets(x0, x1))
                continue;
            // What stays left: each range less [x0, x1), as at most two ranges in all.
            const int parts[4][2] = {{left.l0, std::min(left.l1, x0)}, {std::max(left.l0, x1), left.l1},
                                     {left.r0, std::min(left.r1, x0)}, {std::max(left.r0, x1), left.r1}};
            RowLeft rest;
            int kept = 0;
            for (const auto& part : parts)
                if (part[0] < part[1]) {
                    if (kept == 0)
                        rest.l0 = part[0], rest.l1 = part[1];
                    else
                        rest.r0 = part[0], rest.r1 = part[1];
                    ++kept;
                }
            const int from = kept > 2 ? 0 : x0, to = kept > 2 ? f.width : x1;
            for (int i = 0; i < f.pieceCount; ++i) {
                const Piece& p = f.pieces[std::size_t(i)];
                if (y < p.band.y0 || y >= p.band.y1)
                    continue;
                const int lx0 = std::max({left.l0, p.band.x0, from}), lx1 = std::min({left.l1, p.band.x1, to});
                const int rx0 = std::max({left.r0, p.band.x0, from}), rx1 = std::min({left.r1, p.band.x1, to});
                convertPart(p, base + p.offset, t, lx0, lx1, y, y + 1);
                convertPart(p, base + p.offset, t, rx0, rx1, y, y + 1);
            }
            left = kept > 2 ? RowLeft{} : rest;
        }
    }

    // Converts what rows [y0, y1) of a buffer still lack.
    void completeRows(Filled& f, int y0, int y1) { completeRect(f, 0, f.width, y0, y1); }

    // Converts every row a buffer still lacks.
    void complete(Filled& f)
    {
        completeRows(f, 0, f.height);
        f.anyLeft = false;
    }

    // Fetches the bands of the pixmap into t. All requests go out at once, each band cut into
    // pieces sized by what is fetched, so that the server copies the next piece while this side
    // converts the one before; a few rows need one request, a whole picture up to 16. Through
    // shared memory into part `half` of the segment, where f records what is left unconverted;
    // without f everything is converted at once.
    void fetch(const Band* bands, int count, const PixelTarget& t, int half, Filled* f)
    {
        std::array<Piece, kMostRequests> own;
        std::array<Piece, kMostRequests>& pieces = f ? f->pieces : own;
        std::int64_t total = 0;
        for (int i = 0; i < count; ++i)
            total += bands[i].area();
        // Nothing to convert while the server copies (a raw picture): one request, one wait.
        const std::int64_t pieceArea =
            rawNow ? std::max<std::int64_t>(total, 1)
                   : std::max<std::int64_t>(kPiecePixels, (total + kMostRequests - 1) / kMostRequests);
        int asked = 0;
        std::size_t offset = 0;
        for (int i = 0; i < count; ++i) {
            const Band& b = bands[i];
            const int width = b.x1 - b.x0;
            const ZPixmapLayout layout = layoutFor(pixmapDepth, width);
            const int rows = int(std::clamp<std::int64_t>(pieceArea / width, 1, b.y1 - b.y0));
            for (int y = b.y0; y < b.y1; y += rows) {
                if (asked == kMostRequests) {  // cannot happen by the sizes above; stay safe
                    pieces[std::size_t(asked - 1)].band.y1 = b.y1;
                    break;
                }
                Piece& p = pieces[std::size_t(asked++)];
                p.band = {b.x0, b.x1, y, std::min(y + rows, b.y1)};
                p.layout = layout;
                p.offset = offset;
                offset += std::size_t(layout.stride) * std::size_t(p.band.y1 - y);
            }
        }
        if (f) {
            f->pieceCount = asked;
            f->half = -1;
        }
        bool failed = false;
        if (shm && ensureShm(kSegmentParts * halfBytes)) {
            if (f)
                f->half = half;
            const std::size_t start = std::size_t(half) * halfBytes;
            std::array<xcb_shm_get_image_cookie_t, kMostRequests> cookies;
            for (int i = 0; i < asked; ++i) {
                const Band& b = pieces[std::size_t(i)].band;
                cookies[std::size_t(i)] = xcb_shm_get_image(
                    c, pixmap, std::int16_t(b.x0), std::int16_t(b.y0), std::uint16_t(b.x1 - b.x0),
                    std::uint16_t(b.y1 - b.y0), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg,
                    std::uint32_t(start + pieces[std::size_t(i)].offset));
            }
            const auto* base = static_cast<const std::uint8_t*>(shmAddr) + start;
            for (int i = 0; i < asked; ++i) {
                const auto r = reply(xcb_shm_get_image_reply, c, cookies[std::size_t(i)]);
                failed = failed || !r;
                if (!failed)  // every reply is still collected
                    convertWanted(pieces[std::size_t(i)], base + pieces[std::size_t(i)].offset, t, f);
            }
        } else {
            std::array<xcb_get_image_cookie_t, kMostRequests> cookies;
            for (int i = 0; i < asked; ++i) {
                const Band& b = pieces[std::size_t(i)].band;
                cookies[std::size_t(i)] = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, std::int16_t(b.x0),
                                                        std::int16_t(b.y0), std::uint16_t(b.x1 - b.x0),
                                                        std::uint16_t(b.y1 - b.y0), ~0u);
            }
            for (int i = 0; i < asked; ++i) {
                const auto r = reply(xcb_get_image_reply, c, cookies[std::size_t(i)]);
                const Piece& p = pieces[std::size_t(i)];
                failed = failed || !r
                         || std::size_t(xcb_get_image_data_length(r.get()))
                                < std::size_t(p.layout.stride) * std::size_t(p.band.y1 - p.band.y0);
                if (!failed)  // the reply goes with it: everything is converted now
                    convertWanted(p, xcb_get_image_data(r.get()), t, nullptr);
            }
        }
        if (failed)
            throw std::runtime_error("cannot read the window's picture");
    }

    void render(xcb_window_t window, const PixelTarget& t)
    {
        raw = {};
        const xcb_window_t frame = cachedFrameOf(window);
        if (frame != target)
            redirect(frame);
        knowClient(window, frame);
        if (awaitFirstDamage)
            waitForFirstDamage();
        try {
            renderTarget(t);
        } catch (...) {
            // What was written into t is not known to match anything: its record goes, and the
            // next picture is whole. The other buffer (what is shown) stays as it was.
            for (Filled& f : filled)
                if (f.bits == t.bits)
                    f.forget();
            fullNext = true;
            changeKnown = false;
            forgetDamage();
            throw;
        }
    }

    void renderTarget(const PixelTarget& t)
    {
        // What has been reported belongs to this picture (and may find the pixmap replaced);
        // then the subtract empties the server's record, and later damage is the next
        // picture's. No report may be taken from here until the picture is fetched: one sent
        // after the subtract stays in the server's record, so painting there again before the
        // next subtract would not be reported, and the next picture would miss it.
        drainEvents();
        // Nothing reported since the last subtract (what is collected here came after it): the
        // record is empty, or what is on its way is taken, and subtracted, with the next picture.
        if (damage && (fullNext || damageLost || !damaged.empty()))
            xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
        if (!pixmap)
            namePixmap(target);
        const std::size_t bytes = std::size_t(layoutFor(pixmapDepth, pixmapWidth).stride) * std::size_t(pixmapHeight);
        if (bytes != halfBytes) {
            // The segment is laid out anew: what the last render's buffer still lacks is converted
            // first. Only that buffer is touched: the one before may be gone already.
            if (filled[last].bits && filled[last].bits != t.bits)
                complete(filled[last]);
            filled[1 - last].forget();
            halfBytes = bytes;
        }

        // Normally the sizes agree; a window resized since its rectangle was read gives the overlap.
        const int width = std::min(pixmapWidth, t.width), height = std::min(pixmapHeight, t.height);
        // This picture's damage, as bands.
        const bool damageKnown = !fullNext && !damageLost && damage;
        std::array<Band, kMostBands> now;
        const int nowCount = damageKnown ? damagedBands(pixmapWidth, pixmapHeight, now.data()) : 0;
        // What t lacks: this damage into the last render's buffer; that and the last picture's
        // into the buffer before it; everything into any other.
        auto holds = [&](const Filled& f) {
            return t.keepsPrevious && f.bits && f.bits == t.bits && f.width == t.width && f.height == t.height
                   && f.stride == t.stride;
        };
        const bool intoLast = holds(filled[last]), intoBefore = !intoLast && holds(filled[1 - last]);
        bool whole = !damageKnown || (!intoLast && !intoBefore) || (intoBefore && !changeKnown)
                     || width != t.width || height != t.height;
        std::array<Band, kMostBands> bands;
        int count = 0;
        if (!whole) {
            if (intoBefore) {
                for (int i = 0; i < lastDamageCount && damaged.size() < damaged.capacity(); ++i) {
                    const Band& b = lastDamage[std::size_t(i)];
                    damaged.push_back({std::int16_t(b.x0), std::int16_t(b.y0), std::uint16_t(b.x1 - b.x0),
                                       std::uint16_t(b.y1 - b.y0)});
                }
                count = damagedBands(width, height, bands.data());
            } else {
                bands = now;
                count = nowCount;
            }
            std::int64_t area = 0;
            for (int i = 0; i < count; ++i)
                area += bands[std::size_t(i)].area();
            whole = 2 * area >= std::int64_t(width) * height;
        }
        // The slot of this picture's record: the buffer's own, else the older one.
        const int slot = intoLast ? last : 1 - last;
        Filled& f = filled[slot];
        Filled& other = filled[1 - slot];
        // A few bands into a buffer whose rows left wait in its half: those rows are completed
        // from there, the bands go to the segment's third part and are converted whole, and
        // every other row left stays where it is.
        const bool keepLeft = count > 0 && !whole && f.anyLeft && shm && f.half >= 0;
        if (keepLeft) {
            for (int i = 0; i < count; ++i)
                completeRows(f, bands[std::size_t(i)].y0, bands[std::size_t(i)].y1);
            fetch(bands.data(), count, t, kScratchPart, nullptr);
            count = 0;
        }
        if (whole) {
            bands[0] = {0, width, 0, height};
            count = width > 0 && height > 0 ? 1 : 0;
        }
        if (count > 0) {
            // Into the half the other record does not use, which then stays intact for it.
            const int half = other.bits && other.half >= 0 ? 1 - other.half : (f.half >= 0 ? f.half : 0);
            if (whole)
                f.anyLeft = false;  // every row is fetched and recorded again
            if (f.bits != t.bits || f.left.size() != std::size_t(t.height)) {
                // Another buffer leaves the records; it is not touched (it may be gone already).
                f.left.assign(std::size_t(t.height), RowLeft{});
                f.anyLeft = false;
            }
            if (other.bits == t.bits)
                other.forget();
            f.bits = t.bits;
            f.width = t.width;
            f.height = t.height;
            f.stride = t.stride;
            const ZPixmapLayout layout = layoutFor(pixmapDepth, width);
            // Raw only as large as the target, which is what callers check it against.
            rawNow = whole && (t.rawRows || t.rawRegion) && t.wantedRows && commonLayout(layout) && width == t.width
                     && height == t.height;
            // The preview's reduction is asked first: it and the picture show the same moment
            // unless another client draws in between, and the damage of that comes next time.
            xcb_shm_get_image_cookie_t shrunkCookie{};
            xcb_void_cookie_t composed{};
            const bool shrunkAsked = rawNow && t.rawRows && askShrunk(width, height, t, shrunkCookie, composed);
            try {
                fetch(bands.data(), count, t, half, &f);
            } catch (...) {
                rawNow = false;
                if (shrunkAsked)
                    shrunkDone(shrunkCookie, composed);
                throw;
            }
            if (rawNow && f.half >= 0)
                raw = {static_cast<const std::uint8_t*>(shmAddr) + std::size_t(f.half) * halfBytes, width, height,
                       layout.stride};
            if (shrunkAsked)
                shrunkDone(shrunkCookie, composed);
            rawNow = false;
        } else if (!intoLast && !intoBefore) {
            f.forget();
        } else {
            f.bits = t.bits;  // nothing changed: the record stands as it is
        }
        // Without a raw picture the caller reads the wanted rows and rectangle from the target,
        // which an earlier raw picture into this buffer may have left out.
        if (!raw.bits && t.wantedRows && f.bits == t.bits && f.anyLeft) {
            completeRect(f, t.wantedLeft, t.wantedRight, t.wantedTop, t.wantedBottom);
            for (int y = 0; y < std::min(t.height, f.height); ++y)
                if (t.wantedRows[y] && !f.left[std::size_t(y)].empty())
                    completeRows(f, y, y + 1);
        }
        // Rows and columns the window no longer has (it shrank since the size query) are black.
        for (int y = 0; y < t.height; ++y) {
            std::uint8_t* row = t.bits + std::ptrdiff_t(y) * t.stride;
            if (y >= height)
                std::memset(row, 0, std::size_t(t.width) * 3);
            else if (width < t.width)
                std::memset(row + std::ptrdiff_t(width) * 3, 0, std::size_t(t.width - width) * 3);
        }
        last = slot;

        // The picture differs from the last one where this damage lies.
        change = RenderChange{};
        if (damageKnown) {
            change.all = false;
            if (nowCount > 0) {
                Band box = now[0];
                for (int i = 1; i < nowCount; ++i)
                    box = {std::min(box.x0, now[std::size_t(i)].x0), std::max(box.x1, now[std::size_t(i)].x1),
                           box.y0, now[std::size_t(i)].y1};
                change.x = box.x0;
                change.y = box.y0;
                change.width = box.x1 - box.x0;
                change.height = box.y1 - box.y0;
            }
        }
        changeKnown = damageKnown;
        lastDamage = now;
        lastDamageCount = nowCount;
        fullNext = width != t.width || height != t.height;
        forgetDamage();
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

bool X11WindowSystem::reducedInSharedPixmap() const { return d->raw.shrunk && d->shrunkShared; }

RenderChange X11WindowSystem::lastChange() const { return d->change; }

RawPixels X11WindowSystem::lastRaw() const { return d->raw; }

void X11WindowSystem::completeLast()
{
    if (d->connected() && d->filled[d->last].bits)
        d->complete(d->filled[d->last]);
}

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
    const xcb_window_t w = toXid(window);
    // The target's rectangle is kept from its configure reports; a window that has gone or
    // moved into another frame is reported too, and then looked up again.
    if (d->frameKnown(w))
        return d->targetRect;
    const auto g = d->geometry(d->frameOf(w));
    if (!g)
        throw std::runtime_error("the window is gone");
    return outerRect(g->x, g->y, g->width, g->height, g->border_width);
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
        const xcb_window_t frame = d->cachedFrameOf(toXid(window));
        if (frame != d->target)
            d->redirect(frame);
        d->knowClient(toXid(window), frame);
    } catch (const std::runtime_error&) {
        // A window that is already gone fails at its capture, where it is reported.
    }
}

}  // namespace capture::x11

#include "capture/x11/XConnection.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/shm.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "capture/x11/XcbReply.h"

namespace capture::x11 {

namespace {
constexpr int kConnectAttempts = 10;
}

XConnection::XConnection(const X11Options& options) { open(options); }

XConnection::~XConnection()
{
    if (c)
        xcb_disconnect(c);
}

xcb_atom_t XConnection::atom(const char* name)
{
    // The first 0 is only_if_exists: an unknown name is created rather than reported as none, so
    // XCB_ATOM_NONE here means that the request failed.
    const auto r = reply(xcb_intern_atom_reply, c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

void XConnection::open(const X11Options& options)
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
    roots.push_back(root);
    for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
        if (s.data->root != root)
            roots.push_back(s.data->root);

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
    atomCompoundText = atom("COMPOUND_TEXT");
    atomWmState = atom("WM_STATE");
    atomNetWmState = atom("_NET_WM_STATE");
    atomNetWmStateHidden = atom("_NET_WM_STATE_HIDDEN");
    atomNetWmStateShaded = atom("_NET_WM_STATE_SHADED");
}

ZPixmapLayout XConnection::layoutFor(int depth, int width, xcb_visualid_t visual) const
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
    // Rounds the row up to whole pad units, then converts to bytes: 5 pixels of 24 bits are 120
    // bits, with a pad of 32 that becomes 128, so 16 bytes.
    layout.stride = (bits + pad - 1) / pad * pad / 8;
    layout.msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
        for (auto dp = xcb_screen_allowed_depths_iterator(s.data); dp.rem; xcb_depth_next(&dp))
            for (auto v = xcb_depth_visuals_iterator(dp.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == visual) {
                    // A visual found on no screen is not an error: the masks then keep their
                    // initial values from ZPixmapLayout.
                    layout.redMask = v.data->red_mask;
                    layout.greenMask = v.data->green_mask;
                    layout.blueMask = v.data->blue_mask;
                }
    return layout;
}

}  // namespace capture::x11

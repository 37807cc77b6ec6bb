#pragma once
// The preview's reduction of a picture, drawn by the server with RENDER (nearest samples, as the
// preview takes them itself) into a small pixmap in shared memory where the server can.
#include <xcb/render.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>

#include "capture/WindowSystem.h"
#include "capture/x11/SharedSegment.h"

namespace capture::x11 {

class XConnection;

class PreviewReduction {
public:
    // Turns x.hasRender (and x.shmPixmaps) off for good when the server refuses them.
    explicit PreviewReduction(XConnection& x) : x_(x) {}
    ~PreviewReduction() { drop(); }
    PreviewReduction(const PreviewReduction&) = delete;
    PreviewReduction& operator=(const PreviewReduction&) = delete;

    // A new target: its picture format is looked up again.
    void newTarget(xcb_visualid_t visual);
    // The root of the target's screen: the reduced pixmap is made on that screen.
    void useScreenOf(xcb_window_t root);
    // The target's pixmap is going: the picture on it goes first.
    void dropSource();
    // Everything the server holds for the reduction.
    void drop();

    struct Request {
        bool asked = false;
        xcb_shm_get_image_cookie_t copy{};  // when the reduced pixmap is not in shared memory
        xcb_void_cookie_t drawn{};
    };
    // Asks the server to reduce the top-left width x height of pixmap (of depth) to toWidth x
    // toHeight; not asked when it cannot. The result is there once a later request is answered,
    // or with collect().
    Request ask(xcb_pixmap_t pixmap, int depth, int width, int height, int toWidth, int toHeight);
    // Collects what ask() asked for into raw (which must hold a picture); a failure leaves raw
    // without it.
    void collect(const Request& request, RawPixels& raw);
    // The last reduction was drawn straight into shared memory.
    bool shared() const { return shared_; }

private:
    xcb_render_pictformat_t formatOfTarget();
    bool makeSource(xcb_pixmap_t pixmap);
    bool makeReduced(int width, int height, int depth);

    XConnection& x_;
    xcb_window_t root_ = 0;  // 0: the display's own screen
    xcb_visualid_t visual_ = 0;
    xcb_render_pictformat_t format_ = 0;  // RENDER's format of the target's visual; 0: none
    xcb_render_picture_t source_ = 0;     // on the target's pixmap
    // The source's transform: from width x height to toWidth x toHeight.
    struct Transform {
        int width = 0, height = 0, toWidth = 0, toHeight = 0;
        bool operator==(const Transform&) const = default;
    };
    Transform transform_;
    // The reduced picture: a pixmap of the target's depth and its own small segment. Where the
    // server can, the pixmap lives in that segment: drawing it is all, no copy and no reply.
    xcb_pixmap_t pixmap_ = 0;
    bool shared_ = false;
    xcb_render_picture_t picture_ = 0;
    int width_ = 0, height_ = 0, depth_ = 0;
    std::ptrdiff_t stride_ = 0;
    SharedSegment segment_;
};

}  // namespace capture::x11

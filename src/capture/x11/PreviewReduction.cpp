/*
 * Has the X server scale a pixmap down, so the client need not fetch the full picture for a
 * preview. ask() looks up the format, source picture, transform and reduced pixmap as needed,
 * keeps them for later calls, and sends the drawing without waiting for it. collect() then waits
 * for the outcome and points the caller's RawPixels at the segment. A refused step clears a
 * capability flag on the shared XConnection, and ask() checks two of those flags before doing
 * anything.
 */
#include "capture/x11/PreviewReduction.h"

#include "capture/x11/XConnection.h"
#include "capture/x11/XcbReply.h"
#include "imaging/DisplayPixels.h"

namespace capture::x11 {

void PreviewReduction::newTarget(xcb_visualid_t visual)
{
    visual_ = visual;
    // Zero makes the next ask() look the format up for the new visual.
    format_ = 0;
}

void PreviewReduction::dropSource()
{
    // Without a connection there is nobody to send the request to, so the id is only forgotten.
    if (source_ && x_.connected())
        xcb_render_free_picture(x_.c, source_);
    source_ = 0;
}

void PreviewReduction::drop()
{
    if (x_.connected()) {
        if (picture_)
            xcb_render_free_picture(x_.c, picture_);
        if (pixmap_)
            xcb_free_pixmap(x_.c, pixmap_);
    }
    picture_ = 0;
    pixmap_ = 0;
    shared_ = false;
    // ask() rejects sizes of zero or less, so a zero size never matches a request and the next
    // ask() builds the pixmap anew.
    width_ = height_ = depth_ = 0;
    stride_ = 0;
    segment_.detach();
}

// RENDER's picture format for the target's visual (one round trip, once per target).
xcb_render_pictformat_t PreviewReduction::formatOfTarget()
{
    // Returns 0 both when the query fails and when no screen lists the visual; ask() turns RENDER
    // off for either.
    xcb_connection_t* c = x_.c;
    const auto r = reply(xcb_render_query_pict_formats_reply, c, xcb_render_query_pict_formats(c));
    if (!r)
        return 0;
    for (auto s = xcb_render_query_pict_formats_screens_iterator(r.get()); s.rem; xcb_render_pictscreen_next(&s))
        for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem; xcb_render_pictdepth_next(&d))
            for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v))
                if (v.data->visual == visual_)
                    return v.data->format;
    return 0;
}

// The picture on the target's pixmap, sampled at the nearest pixel.
bool PreviewReduction::makeSource(xcb_pixmap_t pixmap)
{
    xcb_connection_t* c = x_.c;
    const xcb_render_picture_t id = xcb_generate_id(c);
    if (!ok(c, xcb_render_create_picture_checked(c, id, pixmap, format_, 0, nullptr)))
        return false;
    // Kept only once the server has accepted it, so dropSource() never frees an id that names
    // nothing.
    source_ = id;
    // A new picture starts with the identity transform; clearing the remembered one makes ask()
    // send it again.
    transform_ = {};
    static constexpr char kNearest[] = "nearest";
    return ok(c, xcb_render_set_picture_filter_checked(c, source_, sizeof kNearest - 1, kNearest, 0, nullptr));
}

// The reduced pixmap and its picture; false when they cannot be made (then none is kept).
void PreviewReduction::useScreenOf(xcb_window_t root)
{
    if (root == root_)
        return;
    // A pixmap belongs to the screen of the drawable it is created with, so one made for another
    // root cannot be kept.
    drop();
    root_ = root;
}

bool PreviewReduction::makeReduced(int w, int h, int depth)
{
    xcb_connection_t* c = x_.c;
    drop();
    // The segment must hold whole rows with their padding: a stride of 1280 and 180 rows take
    // 230400 bytes.
    const std::ptrdiff_t stride = x_.layoutFor(depth, w, visual_).stride;
    if (!segment_.attach(c, std::size_t(stride) * std::size_t(h))) {
        x_.shm = false;
        return false;
    }
    const xcb_pixmap_t p = xcb_generate_id(c);
    const xcb_render_picture_t pic = xcb_generate_id(c);
    shared_ = x_.shmPixmaps
              && ok(c, xcb_shm_create_pixmap_checked(c, p, root_ ? root_ : x_.root, std::uint16_t(w), std::uint16_t(h),
                                                     std::uint8_t(depth), segment_.id(), 0));
    // The refused id was never taken, so the ordinary pixmap can use it. The segment stays
    // attached, as ask() has that pixmap copied into it.
    if (!shared_) {
        x_.shmPixmaps = false;  // refused once, not asked again
        if (!ok(c, xcb_create_pixmap_checked(c, std::uint8_t(depth), p, root_ ? root_ : x_.root, std::uint16_t(w), std::uint16_t(h)))) {
            drop();
            return false;
        }
    }
    // Recorded before the picture is tried, so that drop() frees the pixmap if that fails.
    pixmap_ = p;
    if (!ok(c, xcb_render_create_picture_checked(c, pic, p, format_, 0, nullptr))) {
        drop();
        x_.hasRender = false;
        return false;
    }
    picture_ = pic;
    stride_ = stride;
    width_ = w;
    height_ = h;
    depth_ = depth;
    return true;
}

PreviewReduction::Request PreviewReduction::ask(xcb_pixmap_t pixmap, int depth, int width, int height, int w, int h)
{
    Request request;
    // Reduces only: 1920 x 1080 to 480 x 270 passes, as does an equal size, but one larger side is
    // enough to refuse.
    if (!x_.hasRender || !x_.shm || w <= 0 || h <= 0 || w > width || h > height)
        return request;
    xcb_connection_t* c = x_.c;
    if (!format_)
        format_ = formatOfTarget();
    if (!format_) {
        x_.hasRender = false;
        return request;
    }
    if (!source_ && !makeSource(pixmap)) {
        x_.hasRender = false;
        return request;
    }
    // Sent only when one of the four sizes differs from the last accepted transform, which saves a
    // checked round trip per picture.
    const Transform wanted{width, height, w, h};
    if (transform_ != wanted) {
        // Destination to source: the step of the preview's own sampling, and the offset that
        // cancels the filter's 1/65536 below the sample point.
        const xcb_render_transform_t m{xcb_render_fixed_t(imaging::nearestStep(width, w)), 0, 1,
                                       0, xcb_render_fixed_t(imaging::nearestStep(height, h)), 1,
                                       0, 0, 1 << 16};
        if (!ok(c, xcb_render_set_picture_transform_checked(c, source_, m))) {
            x_.hasRender = false;
            return request;
        }
        transform_ = wanted;
    }
    if ((width_ != w || height_ != h || depth_ != depth) && !makeReduced(w, h, depth))
        return request;
    // Set once everything is in place; after any earlier return collect() does nothing.
    request.asked = true;
    request.drawn = xcb_render_composite_checked(c, XCB_RENDER_PICT_OP_SRC, source_, XCB_RENDER_PICTURE_NONE, picture_,
                                                 0, 0, 0, 0, 0, 0, std::uint16_t(w), std::uint16_t(h));
    // The server handles a connection's requests in order, so the copy sees the finished drawing.
    if (!shared_)
        request.copy = xcb_shm_get_image(c, pixmap_, 0, 0, std::uint16_t(w), std::uint16_t(h), ~0u,
                                         XCB_IMAGE_FORMAT_Z_PIXMAP, segment_.id(), 0);
    return request;
}

void PreviewReduction::collect(const Request& request, RawPixels& raw)
{
    if (!request.asked)
        return;
    // A reduction drawn straight into the segment has no copy to wait for.
    const bool copied = shared_ || reply(xcb_shm_get_image_reply, x_.c, request.copy);
    // A later request has been answered (the picture's, or the copy's), so the check needs no
    // further round trip.
    const bool drawn = ok(x_.c, request.drawn);
    if (!copied || !drawn) {
        // Only a failed drawing turns RENDER off; after a failed copy alone, the next picture may
        // ask again.
        if (!drawn)
            x_.hasRender = false;
        return;
    }
    if (!raw.bits)
        return;
    // Points into the segment rather than copying, so the pixels last only until the next
    // reduction is drawn or drop() detaches it.
    raw.shrunk = segment_.data();
    raw.shrunkWidth = width_;
    raw.shrunkHeight = height_;
    raw.shrunkStride = stride_;
}

}  // namespace capture::x11

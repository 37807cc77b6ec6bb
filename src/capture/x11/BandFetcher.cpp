#include "capture/x11/BandFetcher.h"

#include <xcb/shm.h>

#include <algorithm>
#include <stdexcept>

#include "capture/x11/XConnection.h"
#include "capture/x11/XcbReply.h"

namespace capture::x11 {

// With the low byte first, mask 0x0000ff is byte 0, 0x00ff00 byte 1 and 0xff0000 byte 2, which is
// why convertWanted() can copy the first three bytes of such a pixel straight across.
bool commonLayout(const ZPixmapLayout& l)
{
    return l.bitsPerPixel == 32 && !l.msbFirst && l.redMask == 0xff0000 && l.greenMask == 0x00ff00
           && l.blueMask == 0x0000ff;
}

void BandFetcher::forget()
{
    filled_[0].forget();
    filled_[1].forget();
}

void BandFetcher::layOut(std::size_t bytes, const std::uint8_t* next)
{
    if (bytes == halfBytes_)
        return;
    if (filled_[last_].bits_ && filled_[last_].bits_ != next)
        complete(filled_[last_]);
    filled_[1 - last_].forget();
    filled_[last_].narrowedRaw_ = {};  // the halves move
    halfBytes_ = bytes;
}

const std::uint8_t* BandFetcher::half(int half) const
{
    return segment_ ? segment_.data() + std::size_t(half) * halfBytes_ : nullptr;
}

bool BandFetcher::ensureSegment(std::size_t bytes)
{
    // A segment that is large enough is kept, so going to smaller pictures attaches nothing new.
    if (segment_ && segment_.size() >= bytes)
        return true;
    if (!segment_.attach(x_.c, bytes)) {
        x_.shm = false;
        return false;
    }
    return true;
}

// Converts columns [x0, x1) of rows [y0, y1) of a piece fetched into `base`.
void BandFetcher::convertPart(const Piece& p, const std::uint8_t* base, const PixelTarget& t, int x0, int x1, int y0,
                              int y1)
{
    // Empty and crossed ranges are normal here: completeRect() passes plain intersections without
    // checking them.
    if (x0 >= x1 || y0 >= y1)
        return;
    const int bytes = p.layout.bitsPerPixel / 8;
    PixelTarget part = t;
    // The target is addressed from the picture's origin, the source from the piece's own corner.
    // For a piece starting at column 100 and x0 = 110 with 32-bit pixels, the target moves by 330
    // bytes and the source by 40.
    part.bits = t.bits + std::ptrdiff_t(y0) * t.stride + std::ptrdiff_t(x0) * 3;
    part.width = x1 - x0;
    part.height = y1 - y0;
    const std::uint8_t* src =
        base + std::ptrdiff_t(y0 - p.band.y0) * p.layout.stride + std::ptrdiff_t(x0 - p.band.x0) * bytes;
    convertZPixmap(src, part.width, part.height, p.layout, part);
}

// Converts what is wanted of a fetched piece now; records the rest in f (shared memory only).
void BandFetcher::convertWanted(const Piece& p, const std::uint8_t* base, const PixelTarget& t, Filled* f, bool raw)
{
    const Band& b = p.band;
    if (!f || !t.wanted.rows) {
        convertPart(p, base, t, b.x0, b.x1, b.y0, b.y1);
        return;
    }
    const int wx0 = std::clamp(t.wanted.left, b.x0, b.x1), wx1 = std::clamp(t.wanted.right, b.x0, b.x1);
    // The common layout takes single pixels cheaply: shown rows then convert only the columns
    // shown.
    const bool sampledOnly = t.wanted.columns && commonLayout(p.layout);
    // What the caller reads from the raw picture is left too.
    const bool rows = !(raw && t.wanted.rawRows), rect = wx0 < wx1 && !(raw && t.wanted.rawRegion);
    // Rows alike (whole, or the wanted columns) are converted together.
    int y = b.y0;
    while (y < b.y1) {
        const bool wholeRow = rows && t.wanted.rows[y] != 0;
        const bool inRect = rect && y >= t.wanted.top && y < t.wanted.bottom;
        int end = y + 1;
        while (end < b.y1 && (rows && t.wanted.rows[end] != 0) == wholeRow
               && (rect && end >= t.wanted.top && end < t.wanted.bottom) == inRect)
            ++end;
        for (int r = y; r < end; ++r) {
            RowLeft& left = f->left_[std::size_t(r)];
            left = {};
            if (!wholeRow && inRect)
                left = {b.x0, wx0, wx1, b.x1};
            else if (!wholeRow)
                left = {b.x0, b.x1, 0, 0};
            f->anyLeft_ = f->anyLeft_ || !left.empty();
        }
        if (wholeRow && sampledOnly) {
            // Only the columns shown now; the rest of these rows later (with these again).
            for (int r = y; r < end; ++r) {
                RowLeft& left = f->left_[std::size_t(r)];
                left = inRect ? RowLeft{b.x0, wx0, wx1, b.x1} : RowLeft{b.x0, b.x1, 0, 0};
                f->anyLeft_ = true;
                const std::uint8_t* src = base + std::ptrdiff_t(r - b.y0) * p.layout.stride;
                std::uint8_t* dst = t.bits + std::ptrdiff_t(r) * t.stride;
                for (int i = 0; i < t.wanted.columnCount; ++i) {
                    const int x = t.wanted.columns[i];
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

void BandFetcher::completeRect(Filled& f, int x0, int x1, int y0, int y1)
{
    if (!f.anyLeft_ || f.half_ < 0 || !segment_ || x0 >= x1)
        return;
    const PixelTarget t = f.target();
    const std::uint8_t* base = half(f.half_);
    for (int y = std::max(y0, 0); y < std::min(y1, f.height_); ++y) {
        RowLeft& left = f.left_[std::size_t(y)];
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
        const int from = kept > 2 ? 0 : x0, to = kept > 2 ? f.width_ : x1;
        for (int i = 0; i < f.pieceCount_; ++i) {
            const Piece& p = f.pieces_[std::size_t(i)];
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

bool BandFetcher::Filled::repeats(const PixelTarget& t) const
{
    const RawPixels& r = narrowedRaw_;
    const WantedPixels& w = t.wanted;
    // Read without a reduction: only while nobody sees the rows.
    const bool sameReduction =
        r.shrunk ? r.shrunkWidth == w.shrunkWidth && r.shrunkHeight == w.shrunkHeight : !rowsShown(w, t.height);
    return narrowed_ && r.bits && sameReduction && w.rows && w.rawRows && w.rawRegion && width_ == t.width
           && height_ == t.height && r.left == w.left && r.top == w.top && r.width == w.right - w.left
           && r.height == w.bottom - w.top;
}

void BandFetcher::Filled::repeatNarrowed(const PixelTarget& t, const Filled& from)
{
    const RawPixels read = from.narrowedRaw_;  // from may be this record
    startFill(t, true);
    markNarrowed(read);
}

void BandFetcher::Filled::startFill(const PixelTarget& t, bool whole)
{
    if (whole)
        anyLeft_ = false;
    if (bits_ != t.bits || left_.size() != std::size_t(t.height)) {
        left_.assign(std::size_t(t.height), RowLeft{});
        anyLeft_ = false;
    }
    bits_ = t.bits;
    width_ = t.width;
    height_ = t.height;
    stride_ = t.stride;
    narrowed_ = false;
}

void BandFetcher::completeWanted(Filled& f, const PixelTarget& t)
{
    if (!t.wanted.rows || f.bits_ != t.bits || !f.anyLeft_)
        return;
    completeRect(f, t.wanted.left, t.wanted.right, t.wanted.top, t.wanted.bottom);
    for (int y = 0; y < std::min(t.height, f.height_); ++y)
        if (t.wanted.rows[y] && !f.left_[std::size_t(y)].empty())
            completeRows(f, y, y + 1);
}

void BandFetcher::complete(Filled& f)
{
    completeRows(f, 0, f.height_);
    f.anyLeft_ = false;
}

void BandFetcher::fetch(const PixmapSource& source, const Band* bands, int count, const PixelTarget& t, int half,
                        Filled* f, bool raw)
{
    xcb_connection_t* c = x_.c;
    std::array<Piece, kMostRequests> own;
    std::array<Piece, kMostRequests>& pieces = f ? f->pieces_ : own;
    std::int64_t total = 0;
    for (int i = 0; i < count; ++i)
        total += bands[i].area();
    fetched_ += total;
    // Nothing to convert while the server copies (a raw picture): one request, one wait.
    const std::int64_t pieceArea = raw ? std::max<std::int64_t>(total, 1)
                                       : std::max<std::int64_t>(kPiecePixels, (total + kMostRequests - 1) / kMostRequests);
    int asked = 0;
    std::size_t offset = 0;
    for (int i = 0; i < count; ++i) {
        const Band& b = bands[i];
        const int width = b.x1 - b.x0;
        const ZPixmapLayout layout = x_.layoutFor(source.depth, width, source.visual);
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
        f->pieceCount_ = asked;
        f->half_ = -1;
    }
    bool failed = false;
    if (x_.shm && ensureSegment(kSegmentParts * halfBytes_)) {
        if (f)
            f->half_ = half;
        const std::size_t start = std::size_t(half) * halfBytes_;
        std::array<xcb_shm_get_image_cookie_t, kMostRequests> cookies;
        for (int i = 0; i < asked; ++i) {
            const Band& b = pieces[std::size_t(i)].band;
            cookies[std::size_t(i)] = xcb_shm_get_image(
                c, source.pixmap, std::int16_t(b.x0), std::int16_t(b.y0), std::uint16_t(b.x1 - b.x0),
                std::uint16_t(b.y1 - b.y0), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_.id(),
                std::uint32_t(start + pieces[std::size_t(i)].offset));
        }
        const std::uint8_t* base = segment_.data() + start;
        for (int i = 0; i < asked; ++i) {
            const auto r = reply(xcb_shm_get_image_reply, c, cookies[std::size_t(i)]);
            failed = failed || !r;
            if (!failed)  // every reply is still collected
                convertWanted(pieces[std::size_t(i)], base + pieces[std::size_t(i)].offset, t, f, raw);
        }
    } else {
        std::array<xcb_get_image_cookie_t, kMostRequests> cookies;
        for (int i = 0; i < asked; ++i) {
            const Band& b = pieces[std::size_t(i)].band;
            cookies[std::size_t(i)] =
                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, source.pixmap, std::int16_t(b.x0), std::int16_t(b.y0),
                              std::uint16_t(b.x1 - b.x0), std::uint16_t(b.y1 - b.y0), ~0u);
        }
        for (int i = 0; i < asked; ++i) {
            const auto r = reply(xcb_get_image_reply, c, cookies[std::size_t(i)]);
            const Piece& p = pieces[std::size_t(i)];
            failed = failed || !r
                     || std::size_t(xcb_get_image_data_length(r.get()))
                            < std::size_t(p.layout.stride) * std::size_t(p.band.y1 - p.band.y0);
            if (!failed)  // the reply goes with it: everything is converted now
                convertWanted(p, xcb_get_image_data(r.get()), t, nullptr, raw);
        }
    }
    if (failed)
        throw std::runtime_error("cannot read the window's picture");
}

}  // namespace capture::x11

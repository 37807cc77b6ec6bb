#pragma once
// Fetching bands of the target's pixmap into the caller's buffers, and converting later what
// the caller did not want at once. Through shared memory the fetched rows wait in one half of
// the segment per buffer (the caller may swap two), so a buffer's remaining rows can be
// converted until that buffer is filled again.
#include <xcb/xcb.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/WindowSystem.h"
#include "capture/x11/DamageTracker.h"
#include "capture/x11/FetchPlan.h"
#include "capture/x11/SharedSegment.h"
#include "capture/x11/ZPixmapConvert.h"

namespace capture::x11 {

class XConnection;

// Blue, green, red and an unused byte in memory: what the previews and the scaler read as it is.
bool commonLayout(const ZPixmapLayout& l);

// The pixmap fetched from.
struct PixmapSource {
    xcb_pixmap_t pixmap = 0;
    int depth = 0;
    xcb_visualid_t visual = 0;
};

class BandFetcher {
public:
    // Fetch requests per picture at most, and the least pixels worth a request of their own.
    static constexpr int kMostRequests = 16;
    static constexpr std::int64_t kPiecePixels = 512 * 1024;
    // The segment: a half per kept buffer's fetch, and a part for bands converted at once.
    static constexpr int kSegmentParts = 3;
    static constexpr int kScratchPart = 2;

    // One request's part of a fetch: where it lies in the pixmap and in the segment.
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
    // A buffer one of the last two renders filled, and what it still lacks: the parts nobody
    // wanted yet wait in that render's half of the segment. Its fetches write it through the
    // BandFetcher; everyone else reads it and moves it along by the operations below.
    class Filled {
    public:
        const std::uint8_t* bits() const { return bits_; }  // nullptr: no buffer recorded
        int half() const { return half_; }                  // -1: no rows left in the segment
        // Only the wanted rectangle was fetched, and only for the caller to read where it was
        // fetched (with the preview's reduction): the buffer itself holds nothing of the picture
        // until it is fetched again whole from the server.
        bool narrowed() const { return narrowed_; }
        // The buffer as a target to draw into.
        PixelTarget target() const { return {const_cast<std::uint8_t*>(bits_), width_, height_, stride_}; }
        // Whether t is this buffer as the last fill left it.
        bool holds(const PixelTarget& t) const
        {
            return t.keepsPrevious && bits_ && !narrowed_ && bits_ == t.bits && width_ == t.width
                   && height_ == t.height && stride_ == t.stride;
        }
        // What the caller read of a narrowed fetch (bits nullptr: nothing, or no longer there).
        const RawPixels& narrowedRaw() const { return narrowedRaw_; }
        // Narrowed, and read as a picture into t wants it: the same region and reduction (or
        // none, while nobody sees the rows) of a picture of the same size.
        bool repeats(const PixelTarget& t) const;
        // What a fetch plan needs to know of this record for a picture into t.
        RecordFacts facts(const PixelTarget& t) const
        {
            return {holds(t), bits_ != nullptr, half_, anyLeft_, repeats(t)};
        }

        void forget()
        {
            bits_ = nullptr;
            anyLeft_ = false;
            narrowed_ = false;
            narrowedRaw_ = {};
            half_ = -1;
        }
        // Another record takes `buffer` over: this one forgets it (it is not touched).
        void forgetIfInto(const std::uint8_t* buffer)
        {
            if (bits_ == buffer)
                forget();
        }
        // A fetch into t starts: t is this record's buffer from now on. whole: every row is
        // fetched and recorded again. Another buffer leaves the rows of this one.
        void startFill(const PixelTarget& t, bool whole);
        // The fetch was only of the wanted rectangle, read raw as `read`: nothing is left to
        // convert, and the buffer is to be fetched whole (see narrowed()).
        void markNarrowed(const RawPixels& read)
        {
            narrowed_ = true;
            narrowedRaw_ = read;
            anyLeft_ = false;
            half_ = -1;
            pieceCount_ = 0;
        }
        // A picture into t that is the same as `from`'s narrowed one (nothing changed): t's
        // buffer holds nothing of it either, and the caller reads it where `from`'s was read.
        void repeatNarrowed(const PixelTarget& t, const Filled& from);
        // The narrowed buffer has been fetched whole.
        void narrowedFilled()
        {
            narrowed_ = false;
            narrowedRaw_ = {};
        }

    private:
        friend class BandFetcher;
        const std::uint8_t* bits_ = nullptr;
        int width_ = 0, height_ = 0;
        std::ptrdiff_t stride_ = 0;
        int half_ = -1;  // the segment half with its rows left; -1: none
        std::array<Piece, kMostRequests> pieces_{};
        int pieceCount_ = 0;
        std::vector<RowLeft> left_;  // per row, sized once per window size
        bool anyLeft_ = false;
        bool narrowed_ = false;
        RawPixels narrowedRaw_;
    };

    // Turns x.shm off for good when a segment cannot be shared.
    explicit BandFetcher(XConnection& x) : x_(x) {}

    // filled(last()) is the last render's record, filled(1 - last()) the one before.
    Filled& filled(int slot) { return filled_[slot]; }
    int last() const { return last_; }
    void setLast(int slot) { last_ = slot; }
    // Both records gone: nothing is left to convert.
    void forget();
    // Detaches the segment.
    void drop() { segment_.detach(); }

    // Pictures of `bytes` from now on (a half of the segment each). When that changes, what the
    // last render's buffer still lacks is converted first, unless it is `next` (about to be
    // filled again); the one before may be gone already and is forgotten.
    void layOut(std::size_t bytes, const std::uint8_t* next);
    // The bytes of each part of the segment (a half, or the scratch part).
    std::size_t partBytes() const { return halfBytes_; }
    // Where half `half` of the segment starts (nullptr: no segment).
    const std::uint8_t* half(int half) const;

    // Fetches the bands of the pixmap into t. All requests go out at once, each band cut into
    // pieces sized by what is fetched, so that the server copies the next piece while this side
    // converts the one before; a few rows need one request, a whole picture up to 16. Through
    // shared memory into part `half` of the segment, where f records what is left unconverted;
    // without f everything is converted at once. raw: the caller reads the picture from the
    // segment (one request; what it reads there is left unconverted). Throws when the server
    // fails to hand a band over.
    void fetch(const PixmapSource& source, const Band* bands, int count, const PixelTarget& t, int half, Filled* f,
               bool raw);

    // Converts what columns [x0, x1) of rows [y0, y1) of a buffer still lack, from its half of
    // the segment. A row whose remaining parts would not fit its record is converted whole.
    void completeRect(Filled& f, int x0, int x1, int y0, int y1);
    void completeRows(Filled& f, int y0, int y1) { completeRect(f, 0, f.width_, y0, y1); }
    // Converts every row a buffer still lacks.
    void complete(Filled& f);
    // Converts what a buffer still lacks of the rows and rectangle t wants at once (when t is
    // that buffer): the caller reads them from the target.
    void completeWanted(Filled& f, const PixelTarget& t);

    // Pixels asked of the server since resetFetched().
    std::int64_t fetched() const { return fetched_; }
    void resetFetched() { fetched_ = 0; }

private:
    void convertPart(const Piece& p, const std::uint8_t* base, const PixelTarget& t, int x0, int x1, int y0, int y1);
    void convertWanted(const Piece& p, const std::uint8_t* base, const PixelTarget& t, Filled* f, bool raw);
    // A segment of at least `bytes`, grown only when needed; false: MIT-SHM is off from now on.
    bool ensureSegment(std::size_t bytes);

    XConnection& x_;
    SharedSegment segment_;
    std::size_t halfBytes_ = 0;  // the segment holds halves of this size
    Filled filled_[2];
    int last_ = 0;
    std::int64_t fetched_ = 0;
};

}  // namespace capture::x11

#pragma once
// One capture of a window as the capture preview shows it and the scaler reads it: the window
// system's own pixels while they last, what changed, and what of the 24-bit picture was
// converted at once (the rest is converted only when someone asks for the whole picture).
//
// A capture's steps, in order: startCapture(), want() (while the window system renders),
// then captureFailed() or rendered() and takeRaw(), and shownAs() once the preview has it;
// completed() whenever the whole picture has been drawn since.
#include <QImage>
#include <QRect>

#include <cstdint>
#include <optional>
#include <vector>

#include "capture/WindowSystem.h"
#include "imaging/BgrImage.h"
#include "imaging/AreaResampler.h"

namespace widgets {

class ImageArea;

class CapturedFrame {
public:
    // A capture of `window` starts into the buffer the preview gave back. True when that
    // buffer still holds what this window's last render left there (the preview shows this
    // frame, of the same window), so that a render need draw only what changed. What the window
    // system held of the last capture may be gone.
    bool startCapture(std::uint64_t window, const ImageArea& preview);
    // What a render into a bitmap of `size` must draw at once: the rows (and columns) the
    // preview shows and the scaling's `region`, read from the window system's own pixels
    // where it leaves them. No region (its fields cannot be read): everything at once.
    capture::WantedPixels want(const ImageArea& preview, QSize size, const std::optional<imaging::Region>& region);
    // The capture rendered nothing: the preview still shows the last picture, whole or not,
    // and what this attempt marked is not its own, so the scaling reads it only once it is whole.
    void captureFailed(const ImageArea& preview);
    // The render of a bitmap of `size` is in: `change` is what it changed, as the window
    // system knows it.
    void rendered(const capture::RenderChange& change, QSize size, const ImageArea& preview);
    // Whether the window system's own pixels are of use: only for a picture not drawn whole.
    bool wantsRaw() const { return !complete_; }
    // Takes the window system's own pixels of this render (the whole picture, or the region
    // with the preview's reduction, or without one while the preview shows no row). False:
    // nobody could read them as they are, and the caller draws the whole picture now (then
    // completed()).
    bool takeRaw(const capture::RawPixels& raw, QSize size, const ImageArea& preview);
    // The preview took this frame as its picture `serial`.
    void shownAs(std::uint64_t serial) { serial_ = serial; }
    // The whole picture has been drawn.
    void completed() { complete_ = true; }
    // The scaled frame was made from (or still fits) the picture as it is now.
    void scaledCaughtUp()
    {
        sinceScaled_ = QRect();
        sinceScaledAll_ = false;
    }

    std::uint64_t window() const { return window_; }
    // The window system's pixels; bits nullptr: none.
    const capture::RawPixels& raw() const { return raw_; }
    // Where the picture differs from the preview's picture before it.
    const QRect& changed() const { return changed_; }
    // The picture holds every pixel. Otherwise only the preview's rows and the region, unless
    // the raw pixels hold those.
    bool complete() const { return complete_; }
    // Where the preview's picture changed since the last frame was scaled from it; all:
    // possibly everywhere.
    const QRect& sinceScaled() const { return sinceScaled_; }
    bool sinceScaledAll() const { return sinceScaledAll_; }

    // The preview still shows this frame (nobody gave it a picture since).
    bool shownBy(const ImageArea& preview) const;
    // The window system's pixels as the scaler reads the pixels `read` of `picture` (the
    // preview's picture of this frame), from `origin` on; no data: they do not hold `read`.
    imaging::ConstBgrView rawView(const QImage& picture, const QRect& read, QPoint& origin) const;
    // Whether `picture` (the preview's picture of this frame) holds the pixels `read` as they
    // are; false: it must be completed first.
    bool holds(const QImage& picture, const QRect& read) const;

private:
    QRect rawRect() const { return QRect(raw_.left, raw_.top, raw_.width, raw_.height); }

    capture::RawPixels raw_;
    QRect changed_;
    bool complete_ = true;
    QRect region_;                    // the region drawn at once when not complete
    std::vector<std::uint8_t> rows_;  // nonzero: converted, one entry a picture row
    bool rowsShown_ = false;          // some row is: the preview is on the screen
    std::vector<int> columns_;        // room for the preview's width
    std::uint64_t window_ = 0;                  // the window captured
    std::uint64_t serial_ = ~std::uint64_t(0);  // the preview's serial once it took this frame
    QRect sinceScaled_;
    bool sinceScaledAll_ = true;
};

}  // namespace widgets

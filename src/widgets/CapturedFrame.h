#pragma once
// One capture of a window as the capture preview shows it and the scaler reads it: the window
// system's own pixels while they last, what changed, and what of the 24-bit picture was
// converted at once (the rest is converted only when someone asks for the whole picture).
#include <QImage>
#include <QRect>

#include <cstdint>
#include <vector>

#include "imaging/BgrImage.h"

namespace widgets {

class ImageArea;

struct CapturedFrame {
    // The window system's own pixels of the capture, 32 bits each (bytes blue, green, red,
    // unused), `stride` bytes a row; valid until the next capture. Of the whole picture, or
    // only of `rect` (then `shrunk` is what the preview shows).
    struct Pixels {
        const uchar* bits = nullptr;  // nullptr: none; else the pixel at rect's top left
        qsizetype stride = 0;
        // The same moment already reduced to the preview's size by the rule of
        // imaging::nearestSample (32-bit pixels too), where the window system made one.
        const uchar* shrunk = nullptr;
        qsizetype shrunkStride = 0;
        QSize shrunkSize;
        QRect rect;  // the picture pixels `bits` holds; empty: the whole picture
    };

    Pixels raw;
    // Where the picture differs from the preview's picture before it; the whole picture: unknown.
    QRect changed;
    // The picture holds every pixel. Otherwise it holds only the preview's rows (`rows`, of
    // them only `columns` where given) and `region`, unless `raw` holds those.
    bool complete = true;
    QRect region;
    std::vector<std::uint8_t> rows;  // nonzero: converted, one entry a picture row
    std::vector<int> columns;        // room for the preview's width
    int columnCount = 0;             // 0: whole rows

    std::uint64_t window = 0;                  // the window captured
    std::uint64_t serial = ~std::uint64_t(0);  // the preview's serial once it took this frame

    // Where the preview's picture changed since the last frame was scaled from it.
    QRect sinceScaled;
    bool sinceScaledAll = true;

    // The preview still shows this frame (nobody gave it a picture since).
    bool shownBy(const ImageArea& preview) const;
    // The window system's pixels as the scaler reads the pixels `read` of `picture` (the
    // preview's picture of this frame), from `origin` on; no data: they do not hold `read`.
    imaging::ConstBgrView rawView(const QImage& picture, const QRect& read, QPoint& origin) const;
    // Whether `picture` (the preview's picture of this frame) holds the pixels `read` as they
    // are; false: it must be completed first.
    bool holds(const QImage& picture, const QRect& read) const;
    // A new capture starts: what the window system held of the last one may be gone.
    void captureStarts() { raw = {}; }
};

}  // namespace widgets

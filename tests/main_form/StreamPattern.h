#pragma once
// The picture the streaming tests and the latency tool send: every pixel differs, so any
// misplaced byte shows.
#include <QColor>
#include <QImage>

namespace streamtest {

inline QImage pattern(int w, int h)
{
    QImage img(w, h, QImage::Format_BGR888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelColor(x, y, QColor((x * 7 + y) & 255, (y * 3) & 255, (x + y * 5) & 255));
    return img;
}

}  // namespace streamtest

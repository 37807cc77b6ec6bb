#pragma once
// Pictures for the imaging tests: random ones, views of them, and their bytes.
#include <QImage>
#include <QRandomGenerator>

#include "imaging/AreaResampler.h"

namespace imagingtest {

inline QImage randomImage(int w, int h, quint32 seed)
{
    QImage image(w, h, QImage::Format_BGR888);
    QRandomGenerator rng(seed);
    for (int y = 0; y < h; ++y) {
        uchar* row = image.scanLine(y);
        for (int i = 0; i < 3 * w; ++i)
            row[i] = uchar(rng.bounded(256));
    }
    return image;
}

inline imaging::ConstBgrView viewOf(const QImage& image)
{
    return {image.constBits(), image.width(), image.height(), image.bytesPerLine()};
}

inline imaging::BgrView viewOf(QImage& image)
{
    return {image.bits(), image.width(), image.height(), image.bytesPerLine()};
}

}  // namespace imagingtest

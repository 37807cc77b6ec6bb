/*
 * Maps the centre of each frame pixel back to a window pixel, asks the pattern for the colour
 * there and returns at the first difference beyond the tolerance.
 */
#include "PatternCompare.h"

#include <QColor>

#include <cmath>

#include "XTestWindow.h"

namespace patterntest {

QString compareWithPattern(const QImage& frame, QSize lcd, const Region& region, QSize windowSize)
{
    const int lcdW = lcd.width(), lcdH = lcd.height();
    if (frame.size() != lcd)
        return QStringLiteral("frame is %1 x %2, not %3 x %4")
            .arg(frame.width()).arg(frame.height()).arg(lcdW).arg(lcdH);
    const double sx = double(region.xe - region.xs) / lcdW, sy = double(region.ye - region.ys) / lcdH;
    // The window's middle lines in frame coordinates. A 128 wide window shrunk whole to 64 columns
    // gives sx = 2 and splitX = 32, so columns 30 to 33 are left out.
    const double splitX = (windowSize.width() / 2 - region.xs) / sx;
    const double splitY = (windowSize.height() / 2 - region.ys) / sy;
    int checked = 0;
    for (int y = 0; y < lcdH; ++y) {
        if (std::abs(y + 0.5 - splitY) < 2.0)
            continue;
        for (int x = 0; x < lcdW; ++x) {
            if (std::abs(x + 0.5 - splitX) < 2.0)
                continue;
            const int wx = region.xs + int((x + 0.5) * sx), wy = region.ys + int((y + 0.5) * sy);
            const xwindow::Rgb want = xwindow::patternAt(wx, wy, windowSize.width(), windowSize.height());
            const QColor got = frame.pixelColor(x, y);
            if (std::abs(got.red() - want.r) > 8 || std::abs(got.green() - want.g) > 4
                || std::abs(got.blue() - want.b) > 8)
                return QStringLiteral("pixel (%1, %2) is %3,%4,%5, the pattern %6,%7,%8")
                    .arg(x).arg(y).arg(got.red()).arg(got.green()).arg(got.blue())
                    .arg(want.r).arg(want.g).arg(want.b);
            ++checked;
        }
    }
    // Keeps a frame from passing on few pixels: 8 x 8 split at its centre leaves 4 x 4 = 16, under
    // the 32 needed.
    if (checked < lcdW * lcdH / 2)
        return QStringLiteral("only %1 pixels compared").arg(checked);
    return QString();
}

}  // namespace patterntest

#pragma once
// Checks a frame against the four-colour pattern of an xwindow::TestWindow, as the region
// (xs, ys) .. (xe, ye) of a window of windowSize shrinks into the frame's size.
#include <QImage>
#include <QSize>
#include <QString>

namespace patterntest {

struct Region {
    int xs, ys, xe, ye;
};

// Empty when the frame shows the pattern: pixel by pixel, leaving out a band of two pixels
// around the lines where the quadrants meet (averaged there); colours within one RGB565 step
// (8 for red and blue, 4 for green). Otherwise what is wrong.
QString compareWithPattern(const QImage& frame, QSize lcd, const Region& region, QSize windowSize);

}  // namespace patterntest

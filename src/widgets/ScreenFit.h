#pragma once
// The main window on a screen smaller than its form (150 % on 1920 x 1080, a small laptop): the
// window kept inside the screen's available area, the form in a scroll area when it cannot be
// whole. Where the window fits as designed nothing changes.
#include <QRect>

class QMainWindow;

namespace widgets {

struct WindowFit {
    QRect frame;          // where the window goes, its frame included
    bool scroll = false;  // the form needs a scroll area: the window is smaller than designed
};

// `frame`: the window as designed, its frame included; `available`: the screen's available area.
// The window moves the shortest way to lie inside it, and shrinks to its size where it is larger.
WindowFit fitWindow(const QRect& frame, const QRect& available);

// Applies fitWindow to `window` on its screen. Once its window system frame is known (after it
// is first shown) a second call takes the frame into account too.
void fitToScreen(QMainWindow* window);

}  // namespace widgets

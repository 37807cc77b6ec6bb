#include "capture/CaptureWindow.h"

#include <exception>

namespace capture {

const char* statusWord(CaptureStatus status)
{
    switch (status) {
    case CaptureStatus::Rendered:
        return "";
    case CaptureStatus::NoConnection:
        return "error3";
    case CaptureStatus::CannotRender:
        return "error4";
    case CaptureStatus::EmptyRect:
        return "error5";
    case CaptureStatus::Failed:
        break;
    }
    return "error2";
}

// A window that has gone since the search (or goes during the capture) fails its rectangle
// query or its render; both count as a failed capture, and the previous picture stays.
CaptureOutcome captureWindow(WindowSystem& windows, WindowHandle window, CaptureBitmap& bitmap)
{
    CaptureOutcome outcome;
    try {
        if (!windows.connected()) {
            outcome.status = CaptureStatus::NoConnection;
            return outcome;
        }
        if (!windows.canRender()) {
            outcome.status = CaptureStatus::CannotRender;
            return outcome;
        }
        // Neither its size nor its picture: the region stays as it is until the window is back.
        if (windows.passing(window)) {
            outcome.passing = true;
            outcome.detail = kPassingDetail;
            return outcome;  // Failed
        }
        const WindowRect rect = windows.windowRect(window);
        outcome.width = std::int64_t(rect.right) - rect.left;
        outcome.height = std::int64_t(rect.bottom) - rect.top;
        outcome.sizeKnown = true;
        if (outcome.width <= 0 || outcome.height <= 0) {
            outcome.status = CaptureStatus::EmptyRect;
            return outcome;
        }
        // Divided, not multiplied: two sides of 2^32 - 1 would overflow the product.
        if (outcome.width > kMaxCapturePixels / outcome.height) {
            outcome.detail = "window too large to capture";
            return outcome;  // Failed
        }
        const int w = int(outcome.width);
        const int h = int(outcome.height);
        PixelTarget target = bitmap.current();
        if (!target.bits || target.width != w || target.height != h)
            target = bitmap.resize(w, h);
        windows.render(window, target);
        outcome.status = CaptureStatus::Rendered;
    } catch (const std::exception& e) {
        outcome.status = CaptureStatus::Failed;
        outcome.detail = e.what();
    } catch (...) {
        outcome.status = CaptureStatus::Failed;
        outcome.detail = "unknown failure";
    }
    return outcome;
}

}  // namespace capture

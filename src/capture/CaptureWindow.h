#pragma once
// One capture of a window as plain values: the window system's answers turned into the outcome
// the window shows (the status word, the size for Source_w and Source_h), drawing into a bitmap
// that is resized only when the size changes.
#include <cstdint>
#include <string>

#include "capture/WindowSystem.h"

namespace capture {

// Larger windows than this are refused as a failed capture rather than tried.
inline constexpr std::int64_t kMaxCapturePixels = std::int64_t(1) << 28;

// Where a capture draws: the program's capture bitmap.
class CaptureBitmap {
public:
    virtual ~CaptureBitmap() = default;
    // The bitmap as it is (24 bits per pixel); an empty target when it cannot take a capture.
    virtual PixelTarget current() = 0;
    // A bitmap of the new size; throws when it cannot be made.
    virtual PixelTarget resize(int width, int height) = 0;
};

enum class CaptureStatus {
    Rendered,      // the picture is in the bitmap
    NoConnection,  // "error3": no connection to the window system
    CannotRender,  // "error4": windows cannot be rendered off-screen
    EmptyRect,     // "error5": width or height 0 or below
    Failed,        // "error2": any failure on the way (a window gone, too large, no memory)
};

struct CaptureOutcome {
    CaptureStatus status = CaptureStatus::Failed;
    bool sizeKnown = false;  // the rectangle was read: width and height go to the size fields
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::string detail;  // why a capture failed, for the log
    // Failed because the window is minimised or shaded for the moment (WindowSystem::passing):
    // no size read, so nothing is clamped by it.
    bool passing = false;
};

inline constexpr const char* kPassingDetail = "the window is minimised or shaded for the moment";

// The status word for HandlNr; empty for Rendered, which only the search reports ("OK").
const char* statusWord(CaptureStatus status);

// Renders `window` into `bitmap`. Never throws: every failure is in the outcome.
CaptureOutcome captureWindow(WindowSystem& windows, WindowHandle window, CaptureBitmap& bitmap);

}  // namespace capture

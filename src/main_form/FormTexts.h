#pragma once
// The texts the window shows as outcomes, each in this one place: the result of the last action
// (status panel 4), the capture status word (HandlNr) and the port's state (status panel 0). The
// window writes them by name and reports the name; a run without the window acts on the name and
// never reads a panel.
#include <QString>

#include "capture/CaptureWindow.h"

namespace main_form {

// Status panel 4.
enum class Result {
    None,               // empty
    FileSaved,          // "File saved"
    FileLoaded,         // "File loaded"
    FileNotCompatible,  // "File not compatibel"
    NoTask,             // "Error : no Task aktiv"
    SizeTooLarge,       // "Error : size to large": the frame would not fit FrameBuffer
    SizeNegative,       // "Error : LCD size negative"
    LcdTooLarge,        // "Error : LCD image to large"
    ScaleFailed,        // "Error : region could not be scaled": the last LCD image stays
    ImageMismatch,      // "Error : LCD image does not match the LCD size"
    ComportClosed,      // "Error : comport closed"
    SettingsRefused,    // "error cmd from STM-Device"
    AutomaticRunning,   // "automatic-mode running..."
};
QString resultText(Result result);

// The capture status field HandlNr.
enum class CaptureWord {
    Searching,       // "searching..."
    Ok,              // "OK": the search found and captured the window
    NotFound,        // "not found"
    ListUnreadable,  // "error1": the window list could not be read
    Failed,          // "error2"
    NoConnection,    // "error3"
    CannotRender,    // "error4"
    EmptyRect,       // "error5"
};
QString captureWordText(CaptureWord word);
// The word of a capture that did not render.
CaptureWord captureWordOf(capture::CaptureStatus status);

// Status panel 0.
QString portClosedText();
QString portOpenText(const QString& port, const QString& speed);

}  // namespace main_form

/*
 * Turns outcome names into the texts the window shows, and capture statuses into status words. A
 * failed capture takes two steps: captureWordOf() maps its status to a CaptureWord, and
 * captureWordText() maps that to the shown text. No function here keeps state.
 */
#include "main_form/FormTexts.h"

namespace main_form {

QString resultText(Result result)
{
    switch (result) {
    case Result::None: return {};
    case Result::FileSaved: return QStringLiteral("File saved");
    case Result::FileLoaded: return QStringLiteral("File loaded");
    case Result::FileNotCompatible: return QStringLiteral("File not compatibel");
    case Result::NoTask: return QStringLiteral("Error : no Task aktiv");
    case Result::SizeTooLarge: return QStringLiteral("Error : size to large");
    case Result::SizeNegative: return QStringLiteral("Error : LCD size negative");
    case Result::LcdTooLarge: return QStringLiteral("Error : LCD image to large");
    case Result::ScaleFailed: return QStringLiteral("Error : region could not be scaled");
    case Result::ImageMismatch: return QStringLiteral("Error : LCD image does not match the LCD size");
    case Result::ComportClosed: return QStringLiteral("Error : comport closed");
    case Result::SettingsRefused: return QStringLiteral("error cmd from STM-Device");
    case Result::AutomaticRunning: return QStringLiteral("automatic-mode running...");
    }
    // Reached only by a value outside the enumerators, which gives an empty text like None.
    // Without a default label the compiler can warn when a new Result has no case.
    return {};
}

QString captureWordText(CaptureWord word)
{
    switch (word) {
    case CaptureWord::Searching: return QStringLiteral("searching...");
    case CaptureWord::Ok: return QStringLiteral("OK");
    case CaptureWord::NotFound: return QStringLiteral("not found");
    case CaptureWord::ListUnreadable: return QStringLiteral("error1");
    // This word and the three after it come from capture::statusWord(), so their wording is kept
    // in one place, with the capture code.
    case CaptureWord::Failed: return QLatin1StringView(capture::statusWord(capture::CaptureStatus::Failed));
    case CaptureWord::NoConnection: return QLatin1StringView(capture::statusWord(capture::CaptureStatus::NoConnection));
    case CaptureWord::CannotRender: return QLatin1StringView(capture::statusWord(capture::CaptureStatus::CannotRender));
    case CaptureWord::EmptyRect: return QLatin1StringView(capture::statusWord(capture::CaptureStatus::EmptyRect));
    }
    return {};
}

CaptureWord captureWordOf(capture::CaptureStatus status)
{
    switch (status) {
    case capture::CaptureStatus::NoConnection: return CaptureWord::NoConnection;
    case capture::CaptureStatus::CannotRender: return CaptureWord::CannotRender;
    case capture::CaptureStatus::EmptyRect: return CaptureWord::EmptyRect;
    // Rendered has no failure word of its own. Callers are expected to pass a status that did not
    // render; if Rendered arrives anyway, it is reported as Failed.
    case capture::CaptureStatus::Rendered:
    case capture::CaptureStatus::Failed: break;
    }
    return CaptureWord::Failed;
}

QString portClosedText()
{
    return QStringLiteral("Comport = closed");
}

QString portOpenText(const QString& port, const QString& speed)
{
    // Port "COM3" and speed "115200" give "Comport = COM3 / 115200".
    return QStringLiteral("Comport = ") + port + QStringLiteral(" / ") + speed;
}

}  // namespace main_form

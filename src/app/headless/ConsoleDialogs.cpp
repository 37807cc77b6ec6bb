/*
 * Errors and messages share one path that counts, remembers and, unless muted, prints them; file
 * dialogs answer at once, without waiting for a user.
 */
#include "app/headless/ConsoleDialogs.h"

namespace headless {

ConsoleDialogs::ConsoleDialogs(LineSink errorLine) : errorLine_(std::move(errorLine)) {}

void ConsoleDialogs::show(const QString& text)
{
    // Counted before the mute check, since HeadlessRun::click detects a box by comparing this
    // count.
    ++shown_;
    last_ = text;
    if (!muted_) {
        // One line, whatever the text holds.
        QString flat = text;
        // Each character is replaced singly, so "\r\n" becomes two spaces.
        flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        errorLine_(step_.isEmpty() ? flat : step_ + QStringLiteral(": ") + flat);
    }
}

void ConsoleDialogs::showError(const QString& message)
{
    show(message);
}

void ConsoleDialogs::showMessage(const QString& text)
{
    show(text);
}

std::optional<QString> ConsoleDialogs::openFile(const base::FileDialogRequest&)
{
    // HeadlessRun::prepare clears the answer after loading, so a later open is cancelled.
    if (openAnswer_.isEmpty())
        return std::nullopt;
    return openAnswer_;
}

std::optional<QString> ConsoleDialogs::saveFile(const base::FileDialogRequest&)
{
    // Nothing in the run saves; a save is cancelled.
    return std::nullopt;
}

}  // namespace headless

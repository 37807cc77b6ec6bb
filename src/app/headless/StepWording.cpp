/*
 * Turns a capture status word into a sentence for the log, tells error words from the others, and
 * shortens a button's caption to a step name. The functions keep no state and do not call one
 * another. Where a case looks at choiceNote, a non-empty note replaces the fixed sentence.
 */
#include "app/headless/StepWording.h"

#include <QAbstractButton>
#include <QRegularExpression>

namespace headless {

using main_form::CaptureWord;

QString captureWordMeaning(CaptureWord word, const QString& task, bool displayConnected,
                           const std::string& choiceNote)
{
    switch (word) {
    // The note is tested before the display, so it is reported even when displayConnected is
    // false.
    case CaptureWord::NotFound:
        // A window chooser that gave nothing says why itself.
        if (!choiceNote.empty())
            return QString::fromStdString(choiceNote);
        // Without a display nothing is found: say why.
        if (!displayConnected)
            return QStringLiteral("no connection to the X display; is DISPLAY set?");
        return QStringLiteral("no window title contains '%1'").arg(task);
    case CaptureWord::ListUnreadable:
        if (!choiceNote.empty())
            return QString::fromStdString(choiceNote);
        return QStringLiteral("the window list could not be read");
    case CaptureWord::Failed:
        return QStringLiteral("the capture failed");
    case CaptureWord::NoConnection:
        // A stream that cannot come (PipeWire down) says why itself.
        if (!choiceNote.empty())
            return QString::fromStdString(choiceNote);
        return QStringLiteral("no connection to the X display; is DISPLAY set?");
    case CaptureWord::CannotRender:
        return QStringLiteral("the display cannot render windows off-screen (no Composite extension)");
    case CaptureWord::EmptyRect:
        return QStringLiteral("the window has no area");
    case CaptureWord::Searching:
    case CaptureWord::Ok:
        break;
    }
    return QStringLiteral("the capture did not succeed");
}

bool isCaptureError(CaptureWord word)
{
    // NotFound does not count as an error here, although captureWordMeaning has sentences for it.
    return word != CaptureWord::Searching && word != CaptureWord::Ok && word != CaptureWord::NotFound;
}

QString stepName(const QAbstractButton* control)
{
    QString name = control->text();
    // Cuts at the first line break or blank followed by '[': "Send [1] [on]" gives "Send", but
    // "Send[1]" stays whole.
    const qsizetype end = name.indexOf(QRegularExpression(QStringLiteral("[\\r\\n]| \\[")));
    if (end >= 0)
        name.truncate(end);
    return name;
}

}  // namespace headless

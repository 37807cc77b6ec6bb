#pragma once
// The dialogs seam without a screen: what a box would show becomes one line on the error output,
// naming the step that showed it; the open dialog answers with the file given on the command line.
#include <QString>

#include <functional>

#include "base/Dialogs.h"

namespace headless {

using LineSink = std::function<void(const QString& line)>;

class ConsoleDialogs final : public base::Dialogs {
public:
    // `errorLine` gets each line (without a line break).
    explicit ConsoleDialogs(LineSink errorLine);

    // The step that the next boxes belong to, e.g. "open COM3".
    void setStep(const QString& step) { step_ = step; }
    QString step() const { return step_; }
    // The file that the open dialog "chooses"; none: it is cancelled.
    void setOpenAnswer(const QString& path) { openAnswer_ = path; }
    // While muted, boxes are counted but print nothing (a step tried again and again).
    void setMuted(bool muted) { muted_ = muted; }

    // Boxes shown since the start, and the last one's text.
    int shownCount() const { return shown_; }
    QString lastText() const { return last_; }

    void showError(const QString& message) override;
    void showMessage(const QString& text) override;
    std::optional<QString> openFile(const base::FileDialogRequest& request) override;
    std::optional<QString> saveFile(const base::FileDialogRequest& request) override;

private:
    void show(const QString& text);

    LineSink errorLine_;
    QString step_;
    QString openAnswer_;
    QString last_;
    int shown_ = 0;
    bool muted_ = false;
};

}  // namespace headless

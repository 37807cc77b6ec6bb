#pragma once
// base::Dialogs for tests: records what would have been shown, answers file dialogs from a script.
#include <QList>
#include <QStringList>

#include <deque>
#include <optional>

#include "base/Dialogs.h"

class RecordingDialogs final : public base::Dialogs {
public:
    QStringList errors;    // texts of error boxes, in order
    QStringList messages;  // texts of message boxes, in order
    QList<base::FileDialogRequest> openRequests;
    QList<base::FileDialogRequest> saveRequests;
    // Scripted answers; an empty script answers "cancelled".
    std::deque<std::optional<QString>> openAnswers;
    std::deque<std::optional<QString>> saveAnswers;

    void showError(const QString& message) override { errors << message; }
    void showMessage(const QString& text) override { messages << text; }
    std::optional<QString> openFile(const base::FileDialogRequest& request) override
    {
        openRequests << request;
        return next(openAnswers);
    }
    std::optional<QString> saveFile(const base::FileDialogRequest& request) override
    {
        saveRequests << request;
        return next(saveAnswers);
    }

private:
    static std::optional<QString> next(std::deque<std::optional<QString>>& script)
    {
        std::optional<QString> answer;
        if (!script.empty()) {
            answer.swap(script.front());
            script.pop_front();
        }
        return answer;
    }
};

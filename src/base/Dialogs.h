#pragma once
// Every modal box and file dialog the program shows goes through here, so tests never block.
#include <QString>

#include <optional>

namespace base {

struct FileDialogRequest {
    QString folder;         // where the dialog starts
    QString defaultSuffix;  // added to a typed name without one, e.g. "ini"
    QString filter;         // Qt filter syntax
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The standard error box for an operation that failed.
    virtual void showError(const QString& message) = 0;
    // A plain message box that waits until the user dismisses it.
    virtual void showMessage(const QString& text) = 0;
    // nullopt when the user cancels. The save dialog asks before replacing a file.
    virtual std::optional<QString> openFile(const FileDialogRequest& request) = 0;
    virtual std::optional<QString> saveFile(const FileDialogRequest& request) = 0;
};

}  // namespace base

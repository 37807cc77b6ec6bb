#pragma once
// The real message boxes and file dialogs behind the dialogs seam.
#include "base/Dialogs.h"

class QWidget;

namespace widgets {

// Parented to `parent`; the file dialogs start on the last file chosen.
class QtDialogs final : public base::Dialogs {
public:
    explicit QtDialogs(QWidget* parent) : parent_(parent) {}
    void showError(const QString& message) override;
    void showMessage(const QString& text) override;
    std::optional<QString> openFile(const base::FileDialogRequest& request) override;
    std::optional<QString> saveFile(const base::FileDialogRequest& request) override;

private:
    QWidget* parent_;
    QString lastOpen_;
    QString lastSave_;
};

}  // namespace widgets

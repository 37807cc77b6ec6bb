/*
 * Runs modal message boxes and file dialogs over one parent widget. Opening and saving share
 * runDialog() but keep separate last paths, so a file just saved is not proposed for the next
 * opening.
 */
#include "widgets/QtDialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace widgets {

void QtDialogs::showError(const QString& message)
{
    QMessageBox::critical(parent_, QApplication::applicationName(), message);
}

void QtDialogs::showMessage(const QString& text)
{
    QMessageBox::information(parent_, QApplication::applicationName(), text);
}

namespace {

std::optional<QString> runDialog(QWidget* parent, const base::FileDialogRequest& request, bool save,
                                 QString& last)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDirectory(request.folder);
    dialog.setDefaultSuffix(request.defaultSuffix);
    dialog.setNameFilter(request.filter);
    // Only the name is carried over, so the requested folder still counts: after /a/x.txt, a
    // request for /b proposes x.txt in /b.
    if (!last.isEmpty())
        dialog.selectFile(QFileInfo(last).fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    // Reached only on acceptance; a cancelled dialog leaves the remembered path as it was.
    last = dialog.selectedFiles().constFirst();
    return last;
}

}  // namespace

std::optional<QString> QtDialogs::openFile(const base::FileDialogRequest& request)
{
    return runDialog(parent_, request, false, lastOpen_);
}

std::optional<QString> QtDialogs::saveFile(const base::FileDialogRequest& request)
{
    return runDialog(parent_, request, true, lastSave_);
}

}  // namespace widgets

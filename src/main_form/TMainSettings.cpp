/*
 * Carries the LCD size, region and orientation between the form and an ini file picked in a
 * dialog. Saving formats the field texts into state_.SettingsLines and writes that list out.
 * Loading fills the same list from the file, checks it, and only then changes the form.
 */
#include "main_form/TMain.h"

#include "base/AppFolder.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsFormat.h"
#include "ui_MainForm.h"

namespace main_form {

namespace {

base::FileDialogRequest settingsDialog(const QString& appFolder)
{
    return {base::DialogStartFolder(appFolder), QStringLiteral("ini"), QStringLiteral("Setup-Files (*.ini)")};
}

}  // namespace

void TMain::BtnSaveClick()
{
    settings::SettingsValues values;
    values.lcdWidth = ui_->LCD_w->text();
    values.lcdHeight = ui_->LCD_h->text();
    values.xStart = ui_->Stretch_xs->text();
    values.yStart = ui_->Stretch_ys->text();
    values.xEnd = ui_->Stretch_xe->text();
    values.yEnd = ui_->Stretch_ye->text();
    values.portrait = ui_->RBPortrait->isChecked();
    // The list is replaced before the dialog opens, so a cancelled save still leaves the newly
    // formatted lines in it.
    state_.SettingsLines = settings::formatSettings(values);

    const std::optional<QString> path = dialogs_->saveFile(settingsDialog(state_.AppFolder));
    if (!path)
        return;
    settings::writeSettingsFile(*path, state_.SettingsLines);
    showResult(Result::FileSaved);
}

void TMain::BtnLoadClick()
{
    const std::optional<QString> path = dialogs_->openFile(settingsDialog(state_.AppFolder));
    if (!path)
        return;
    state_.SettingsLines.clear();
    // A file that cannot be opened throws here and leaves the list empty.
    const std::optional<QStringList> lines = settings::readSettingsFile(*path);
    if (lines)
        state_.SettingsLines = *lines;
    // No field has been touched yet, so a refused file leaves the form as it was, though its lines
    // stay in the list.
    if (!settings::isCompatible(state_.SettingsLines)) {
        showResult(Result::FileNotCompatible);
        return;
    }
    // Each value is optional: one the scan did not yield keeps what the form shows now. Texts go
    // in as scanned, with no number check here.
    const settings::SettingsChanges changes = settings::scanSettings(state_.SettingsLines);
    if (changes.lcdWidth)
        ui_->LCD_w->setText(*changes.lcdWidth);
    if (changes.lcdHeight)
        ui_->LCD_h->setText(*changes.lcdHeight);
    if (changes.xStart)
        ui_->Stretch_xs->setText(*changes.xStart);
    if (changes.yStart)
        ui_->Stretch_ys->setText(*changes.yStart);
    if (changes.xEnd)
        ui_->Stretch_xe->setText(*changes.xEnd);
    if (changes.yEnd)
        ui_->Stretch_ye->setText(*changes.yEnd);
    // The orientation radios have no handler: checking one just unchecks the other.
    if (changes.portrait)
        (*changes.portrait ? ui_->RBPortrait : ui_->RBLandscape)->setChecked(true);
    showResult(Result::FileLoaded);
}

}  // namespace main_form

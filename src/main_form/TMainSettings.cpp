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
    values.lcdWidth = ui->LCD_w->text();
    values.lcdHeight = ui->LCD_h->text();
    values.xStart = ui->Stretch_xs->text();
    values.yStart = ui->Stretch_ys->text();
    values.xEnd = ui->Stretch_xe->text();
    values.yEnd = ui->Stretch_ye->text();
    values.portrait = ui->RBPortrait->isChecked();
    S.SettingsLines = settings::formatSettings(values);

    const std::optional<QString> path = dialogs_->saveFile(settingsDialog(S.AppFolder));
    if (!path)
        return;
    settings::writeSettingsFile(*path, S.SettingsLines);
    setPanelText(4, QStringLiteral("File saved"));
}

void TMain::BtnLoadClick()
{
    const std::optional<QString> path = dialogs_->openFile(settingsDialog(S.AppFolder));
    if (!path)
        return;
    S.SettingsLines.clear();
    // A file that cannot be opened throws here and leaves the list empty.
    const std::optional<QStringList> lines = settings::readSettingsFile(*path);
    if (lines)
        S.SettingsLines = *lines;
    if (!settings::isCompatible(S.SettingsLines)) {
        setPanelText(4, QStringLiteral("File not compatibel"));
        return;
    }
    const settings::SettingsChanges changes = settings::scanSettings(S.SettingsLines);
    if (changes.lcdWidth)
        ui->LCD_w->setText(*changes.lcdWidth);
    if (changes.lcdHeight)
        ui->LCD_h->setText(*changes.lcdHeight);
    if (changes.xStart)
        ui->Stretch_xs->setText(*changes.xStart);
    if (changes.yStart)
        ui->Stretch_ys->setText(*changes.yStart);
    if (changes.xEnd)
        ui->Stretch_xe->setText(*changes.xEnd);
    if (changes.yEnd)
        ui->Stretch_ye->setText(*changes.yEnd);
    // The orientation radios have no handler: checking one just unchecks the other.
    if (changes.portrait)
        (*changes.portrait ? ui->RBPortrait : ui->RBLandscape)->setChecked(true);
    setPanelText(4, QStringLiteral("File loaded"));
}

}  // namespace main_form

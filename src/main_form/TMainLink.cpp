#include <QComboBox>
#include <QPushButton>

#include "base/Log.h"
#include "main_form/TMain.h"
#include "ports/PortRules.h"
#include "serial/ComPort.h"
#include "serial/FrameWriter.h"
#include "serial/PortAccess.h"
#include "serial/PortNames.h"
#include "serial/Protocol.h"
#include "serial/Replies.h"
#include "serial/ReplyLine.h"
#include "serial/SpeedTable.h"
#include "ui_MainForm.h"
#include "widgets/FieldColour.h"
#include "widgets/OpeningList.h"

namespace main_form {

namespace {

QString latin1(std::string_view text)
{
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

// Closing errors are never shown; the program carries on as if the port had closed.
void closeQuietly(serial::ComPort& port)
{
    try {
        port.Close();
    } catch (const std::exception&) {
        base::logSwallowed("closing the port");
    }
}

}  // namespace

void TMain::setupLink()
{
    comPort_ = new serial::ComPort(this);
    frameWriter_ = std::make_unique<serial::FrameWriter>(*comPort_);
    // A stale announcement (its write already booked by a wait) finds nothing to do.
    connect(frameWriter_.get(), &serial::FrameWriter::ended, this, [this] {
        if (frameWriting_ && frameWriter_->Ended())
            finishFrameWrite();
    });
    connect(ui_->CB_ComPort, &widgets::OpeningList::aboutToOpen, this, [this] { RefreshPortList(); });
    RefreshPortList();
}

void TMain::RefreshPortList()
{
    QComboBox* const list = ui_->CB_ComPort;
    const QStringList beyond = serial::portsBeyondList();
    QStringList shown;
    for (int i = ports::kMaxPort; i < list->count(); ++i)
        shown << list->itemText(i);
    if (shown == beyond)
        return;
    const int index = list->currentIndex();
    const QString field = list->currentText();
    while (list->count() > ports::kMaxPort)
        list->removeItem(list->count() - 1);
    list->addItems(beyond);
    // A port that went away leaves its name in the field with no item selected, as typed text
    // does: opening it fails instead of opening another port.
    const int again = index >= 0 ? list->findText(field, Qt::MatchExactly) : -1;
    list->setCurrentIndex(again);
    if (again < 0)
        list->setEditText(field);
}

void TMain::BtnOpenClick()
{
    const int portIndex = ui_->CB_ComPort->currentIndex();
    const QString portName = portIndex >= 0 ? ui_->CB_ComPort->itemText(portIndex) : QString();
    if (ui_->LED_Comport->isChecked()) {
        abandonFrameWrite();
        closeQuietly(*comPort_);
        setPanelText(0, portClosedText());
    }
    if (const auto baud = serial::speedForIndex(ui_->CB_Baud->currentIndex()))
        comPort_->SetBaudRate(*baud);
    const QString speedText = ui_->CB_Baud->currentText();
    abandonFrameWrite();
    try {
        comPort_->SetPort(portName);
        comPort_->Open();
    } catch (const std::exception&) {
        // Not shown: the user gets the message box below.
        base::logSwallowed("opening the port");
        closeQuietly(*comPort_);
    }
    if (comPort_->Connected()) {
        setPanelText(0, portOpenText(portName, speedText));
        ui_->LED_Comport->setChecked(true);
        ui_->BtnOpen->setEnabled(false);
        ui_->CB_ComPort->setEnabled(false);
        ui_->CB_Baud->setEnabled(false);
    } else {
        closeQuietly(*comPort_);
        setPanelText(0, portClosedText());
        ui_->LED_Comport->setChecked(false);
        ui_->RBOffline->setChecked(true);
        QString message = QStringLiteral("Error : Port konnte nicht geöffnet werden");
        // A device of a group the user is not in: say so instead of leaving a bare failure.
        if (const QString hint = serial::accessHint(comPort_->DeviceName()); !hint.isEmpty())
            message += QLatin1Char('\n') + hint;
        dialogs_->showMessage(message);
    }
    UpdateGuidance();
}

void TMain::BtnCloseClick()
{
    // At once: a frame still on its way is cut short (the board forgets it when the port closes).
    abandonFrameWrite();
    closeQuietly(*comPort_);
    setPanelText(0, portClosedText());
    ui_->LED_Comport->setChecked(false);
    ui_->RBOffline->setChecked(true);
    ui_->BtnOpen->setEnabled(true);
    ui_->CB_ComPort->setEnabled(true);
    ui_->CB_Baud->setEnabled(true);
    UpdateGuidance();
}

void TMain::TimerLedOffTimer()
{
    // Each pair is judged by its first field only.
    if (widgets::isFieldLime(ui_->Stretch_xs)) {
        widgets::setFieldColour(ui_->Stretch_xs, widgets::kFieldWhite);
        widgets::setFieldColour(ui_->Stretch_ys, widgets::kFieldWhite);
    }
    if (widgets::isFieldLime(ui_->Stretch_xe)) {
        widgets::setFieldColour(ui_->Stretch_xe, widgets::kFieldWhite);
        widgets::setFieldColour(ui_->Stretch_ye, widgets::kFieldWhite);
    }
    if (ui_->Led_TX->isChecked())
        ui_->Led_TX->setChecked(false);
    if (ui_->Led_RX->isChecked())
        ui_->Led_RX->setChecked(false);
}

void TMain::SendCommand(const QString& text)
{
    if (text.isEmpty())
        return;
    if (!ui_->LED_Comport->isChecked())
        return;
    ui_->Led_TX->setChecked(true);
    if (ui_->CBSimulation->isChecked())
        return;
    finishFrameWrite();  // a tick's frame still on its way goes first, whole
    // One write call per byte, each complete before the next; a failure throws to the error box.
    const QByteArray text8 = text.toLatin1();
    for (const char byte : serial::commandLine(std::string_view(text8.constData(), std::size_t(text8.size()))))
        comPort_->Write(&byte, 1);
}

void TMain::BtnSearchClick()
{
    if (!ui_->LED_Comport->isChecked())
        return;
    SendCommand(latin1(serial::kSearchCommand));
    if (ui_->CBSimulation->isChecked())
        enterMode(base::Mode::Setting);
}

void TMain::BtnSendSettingClick()
{
    if (!ui_->LED_Comport->isChecked())
        return;
    // Each size is read when its line is due, as the user left it.
    serial::sendSettingsBlock(
        ui_->RBPortrait->isChecked(), [this] { return fieldInt(ui_->LCD_w); }, [this] { return fieldInt(ui_->LCD_h); },
        [this](std::string_view line) { SendCommand(latin1(line)); });
    if (ui_->CBSimulation->isChecked())
        enterMode(base::Mode::Capture);
}

bool TMain::finishOwedFrame(int waitMs)
{
    finishFrameWrite();
    return comPort_->FinishOwed(waitMs);
}

void TMain::ComPortRxChar()
{
    ui_->Led_RX->setChecked(true);
    const qint64 waiting = comPort_->InputCount();
    if (waiting <= 0)
        return;
    for (qint64 i = 0; i < waiting; ++i) {
        unsigned char byte = 0;
        // A byte that cannot be read ends this event quietly; later bytes get their own event.
        if (comPort_->Read(&byte, 1) != 1)
            return;
        if (const auto line = serial::feedReplyByte(state_.RxLine, byte))
            HandleReply(*line);
    }
}

void TMain::HandleReply(const QString& line)
{
    emit replyReceived(line);
    const QByteArray line8 = line.toLatin1();  // reply characters are 32 .. 126
    const serial::ReplyOutcome outcome = serial::handleReply(
        std::string_view(line8.constData(), std::size_t(line8.size())), currentMode(), state_.SendState);
    if (outcome.endAutomaticMode)
        endAutomaticMode();
    switch (outcome.action) {
    case serial::ReplyAction::EnterSettingMode:
        enterMode(base::Mode::Setting);
        break;
    case serial::ReplyAction::EnterCaptureMode:
        enterMode(base::Mode::Capture);
        break;
    case serial::ReplyAction::ReturnToOffline:
        ui_->RBOffline->setChecked(true);
        break;
    case serial::ReplyAction::ShowSettingsError:
        showResult(Result::SettingsRefused);
        break;
    case serial::ReplyAction::None:
        break;
    }
}

}  // namespace main_form

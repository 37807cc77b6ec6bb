#include "main_form/TMain.h"

#include "link/ComPort.h"

// Placeholder bodies, replaced by the link implementation.
void TMain::setupLink() { ComPort = new serial::ComPort(this); }
void TMain::BtnOpenClick() {}
void TMain::BtnCloseClick() {}
void TMain::TimerLedOffTimer() {}
void TMain::SendCommand(const QString&) {}
void TMain::BtnSearchClick() {}
void TMain::BtnSendSettingClick() {}
void TMain::ComPortRxChar() {}
void TMain::HandleReply(const QString&) {}

#include "main_form/TMain.h"

// Placeholder bodies, replaced by the transmission implementation.
void TMain::setupTransmission() {}
void TMain::SendFrame() {}
void TMain::BtnSendOneClick() {}
void TMain::BtnSendCyclicClick() {}
void TMain::CBCyclicClick() {}
void TMain::TimerCyclicTimer() {}

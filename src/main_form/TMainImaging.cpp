#include "main_form/TMain.h"

// Placeholder bodies, replaced by the imaging implementation.
void TMain::ClampRegion() {}
void TMain::StretchToLcd() {}
void TMain::BtnStretchClick() {}
void TMain::EncodePortrait() {}
void TMain::EncodeLandscape() {}

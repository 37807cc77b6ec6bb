#include "main_form/TMain.h"

// Placeholder bodies, replaced by the settings implementation.
void TMain::BtnSaveClick() {}
void TMain::BtnLoadClick() {}

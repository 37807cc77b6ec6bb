#include "main_form/TMain.h"

// Placeholder bodies, replaced by the region selection implementation.
void TMain::Source_ImageMouseDown(Qt::MouseButton, int, int) {}
void TMain::Source_ImageMouseMove(int, int, bool) {}
void TMain::RB1to1Click() {}
void TMain::RBCompleteClick() {}

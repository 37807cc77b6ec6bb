#include "main_form/TMain.h"

// Placeholder bodies, replaced by the capture implementation.
void TMain::BtnSearchHandlClick() {}
void TMain::CaptureWindow(capture::WindowHandle) {}
void TMain::ShowCapture() {}
void TMain::ClampRegionEnd() {}

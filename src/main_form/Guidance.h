#pragma once
// The guidance table as plain values: from readiness and the mode to the text of status panel 3,
// the enabled state of BtnConnect and the warning label. No Qt; the window reads its controls,
// calls this and applies the result.
#include <optional>

#include "base/Workflow.h"

namespace main_form {

struct Readiness {
    bool portOpen = false;   // LED_Comport lit
    bool stretched = false;  // Stretched > 0
    bool captured = false;   // Captured > 0
};

struct Guidance {
    const char* text = "";               // status panel 3
    std::optional<bool> connectEnabled;  // BtnConnect; empty leaves it as it is
    bool showWarning = false;            // show LWarning; guidance never hides it
};

// Until all three conditions hold, the text names the last one unmet in the order port,
// stretch, capture, and BtnConnect is disabled. When ready, the text tells the mode's next step;
// only Offline-Mode enables BtnConnect and only Capture-Mode shows the warning.
Guidance guidanceFor(const Readiness& readiness, base::Mode mode);

}  // namespace main_form

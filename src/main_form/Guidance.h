#pragma once
// The guidance and enable tables as plain values: from readiness and the mode to the text of
// status panel 3, the enabled state of BtnConnect and the warning label; from a mode to the
// controls entering it enables or disables. No Qt; the window reads its controls, calls these
// and applies the result.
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

// The workflow controls that entering a mode sets; empty leaves a control as it is. BtnConnect
// in Offline-Mode is the guidance's to decide; LWarning only Offline-Mode hides.
struct ModeControls {
    std::optional<bool> connect;      // BtnConnect
    std::optional<bool> search;       // BtnSearch
    std::optional<bool> sendSetting;  // BtnSendSetting
    std::optional<bool> sendOne;      // BtnSendOne
    std::optional<bool> sendCyclic;   // BtnSendCyclic
    std::optional<bool> simulation;   // CBSimulation
    std::optional<bool> settings;     // the twelve settings controls
};

ModeControls controlsOnEntry(base::Mode mode);

}  // namespace main_form

#pragma once
// What a reply line from the board does, as plain values: from the mode it arrives in (and the
// transmission running) to the step the window takes. No Qt.
#include <string_view>

#include "base/Workflow.h"

namespace serial {

enum class ReplyAction {
    None,               // a line of no meaning here, or one that arrived in another mode
    EnterSettingMode,   // "LM_SEARCH_OK" in Connection-Mode
    EnterCaptureMode,   // "LM_AKTIVE_OK" in Setting-Mode
    ReturnToOffline,    // "LM_STOP_OK" in Capture-Mode: check RBOffline
    ShowSettingsError,  // "LM_SETTINGS_ERR" in Setting-Mode: "error cmd from STM-Device"
};

struct ReplyOutcome {
    ReplyAction action = ReplyAction::None;
    // Stop automatic mode first (only with ReturnToOffline, while it runs).
    bool endAutomaticMode = false;
};

ReplyOutcome handleReply(std::string_view line, base::Mode mode, base::TSendState sendState);

}  // namespace serial

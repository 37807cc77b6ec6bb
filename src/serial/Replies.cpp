/*
 * Maps a classified reply to the window's next step, accepting each reply in just one mode.
 */
#include "serial/Replies.h"

#include "serial/Protocol.h"

namespace serial {

ReplyOutcome handleReply(std::string_view line, base::Mode mode, base::TSendState sendState)
{
    switch (classifyReply(line)) {
    case Reply::SearchOk:
        if (mode == base::Mode::Connection)
            return {ReplyAction::EnterSettingMode};
        break;
    case Reply::AktiveOk:
        if (mode == base::Mode::Setting)
            return {ReplyAction::EnterCaptureMode};
        break;
    case Reply::StopOk:
        // The automatic flag is true only for ssAutomatic; in another send state the return to
        // offline carries false.
        if (mode == base::Mode::Capture)
            return {ReplyAction::ReturnToOffline, sendState == base::ssAutomatic};
        break;
    case Reply::SettingsErr:
        if (mode == base::Mode::Setting)
            return {ReplyAction::ShowSettingsError};
        break;
    case Reply::None:
        break;
    }
    // A known reply in the wrong mode breaks out to here too, giving action None and no automatic
    // stop.
    return {};
}

}  // namespace serial

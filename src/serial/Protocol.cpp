/*
 * Builds the text of the board's commands and recognises its replies by prefix. The builders
 * return text without the line end, which commandLine() adds, and sendSettingsBlock() passes such
 * bare texts to its callback.
 */
#include "serial/Protocol.h"

#include <cstdio>

namespace serial {

std::string hexValue(std::int32_t value)
{
    // A 32-bit value needs at most eight hex digits, so with the terminator nine bytes suffice and
    // n is never a truncated length.
    char digits[12];
    const int n = std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(static_cast<std::uint32_t>(value)));
    return std::string(digits, std::size_t(n));
}

std::string modeCommand(bool portrait)
{
    return portrait ? "LM_MODE=0000" : "LM_MODE=0001";
}

std::string widthCommand(std::int32_t width)
{
    return "LM_WIDTH=" + hexValue(width);
}

std::string heightCommand(std::int32_t height)
{
    return "LM_HEIGHT=" + hexValue(height);
}

std::string commandLine(std::string_view text)
{
    if (text.empty())
        return {};
    std::string line(text);
    line += kLineEnd;
    return line;
}

void sendSettingsBlock(bool portrait, const std::function<std::int32_t()>& width,
                       const std::function<std::int32_t()>& height,
                       const std::function<void(std::string_view line)>& send)
{
    send(kSettingsCommand);
    // The view points into a temporary string that dies at the end of this statement, so send must
    // copy the text if it keeps it.
    send(modeCommand(portrait));
    send(widthCommand(width()));
    send(heightCommand(height()));
    send(kAktiveCommand);
}

Reply classifyReply(std::string_view line)
{
    static constexpr struct {
        std::string_view text;
        Reply reply;
    } table[] = {
        {"LM_SEARCH_OK", Reply::SearchOk},
        {"LM_AKTIVE_OK", Reply::AktiveOk},
        {"LM_STOP_OK", Reply::StopOk},
        {"LM_SETTINGS_ERR", Reply::SettingsErr},
    };
    for (const auto& entry : table) {
        if (line.starts_with(entry.text))
            return entry.reply;
    }
    return Reply::None;
}

}  // namespace serial

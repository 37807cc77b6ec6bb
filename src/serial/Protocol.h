#pragma once
// The command lines the program sends to the board and the replies it understands, as plain
// bytes (no Qt).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace serial {

// Ends every command line, and every reply line.
inline constexpr char kLineEnd = '\r';

inline constexpr std::string_view kSearchCommand = "LM_SEARCH";
inline constexpr std::string_view kSettingsCommand = "LM_SETTINGS";
inline constexpr std::string_view kAktiveCommand = "LM_AKTIVE";

// A field value as the board reads it: upper-case hex of the value taken as unsigned 32-bit,
// at least four digits ("00F0", "10000", -1 -> "FFFFFFFF").
std::string hexValue(std::int32_t value);

std::string modeCommand(bool portrait);          // "LM_MODE=0000" / "LM_MODE=0001"
std::string widthCommand(std::int32_t width);    // "LM_WIDTH=" + hex value
std::string heightCommand(std::int32_t height);  // "LM_HEIGHT=" + hex value

// The bytes of one command line: the text, then kLineEnd. An empty text is no line and gives
// nothing to send.
std::string commandLine(std::string_view text);

// The five lines of "send settings", in order: settings, orientation, width, height, activate.
// Each size is read only when its line is due, so a size that cannot be read (it throws) stops
// the block after the lines already sent.
void sendSettingsBlock(bool portrait, const std::function<std::int32_t()>& width,
                       const std::function<std::int32_t()>& height,
                       const std::function<void(std::string_view line)>& send);

enum class Reply {
    None,         // not a reply the program acts on
    SearchOk,     // "LM_SEARCH_OK..."
    AktiveOk,     // "LM_AKTIVE_OK..."
    StopOk,       // "LM_STOP_OK..."
    SettingsErr,  // "LM_SETTINGS_ERR..."
};

// Judges a line by its beginning only (exact, case-sensitive), in the order above; text after
// the reply is ignored, anything before it (a blank too) makes it no reply.
Reply classifyReply(std::string_view line);

}  // namespace serial

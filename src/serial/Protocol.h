#pragma once
// The command lines the program sends to the board and the replies it understands.
#include <QString>

#include <cstdint>

namespace serial {

// Ends every command line, and every reply line.
inline constexpr char kLineEnd = '\r';

// A field value as the board reads it: upper-case hex of the value taken as unsigned 32-bit,
// at least four digits ("00F0", "10000", -1 -> "FFFFFFFF").
QString hexValue(std::int32_t value);

QString modeCommand(bool portrait);         // "LM_MODE=0000" / "LM_MODE=0001"
QString widthCommand(std::int32_t width);   // "LM_WIDTH=" + hex value
QString heightCommand(std::int32_t height); // "LM_HEIGHT=" + hex value

enum class Reply {
    None,         // not a reply the program acts on
    SearchOk,     // "LM_SEARCH_OK..."
    AktiveOk,     // "LM_AKTIVE_OK..."
    StopOk,       // "LM_STOP_OK..."
    SettingsErr,  // "LM_SETTINGS_ERR..."
};

// Judges a line by its beginning only (exact, case-sensitive), in the order above; text after
// the reply is ignored, anything before it (a blank too) makes it no reply.
Reply classifyReply(const QString& line);

}  // namespace serial

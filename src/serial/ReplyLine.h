#pragma once
// Assembles reply lines from received bytes, one byte at a time.
#include <QString>

#include <optional>

namespace serial {

// Longest reply line taken; real replies are a few dozen characters.
inline constexpr qsizetype kMaxReplyLength = 4096;

// Takes one received byte into `line`, the line being assembled (the program's RxLine, so it
// survives closing and reopening the port). Bytes 32..126 are appended, 13 ends the line, every
// other byte is dropped wherever it occurs (so CR LF ends a line and LF alone does not). When 13
// ends a non-empty line, returns it and leaves `line` empty.
//
// A board that never sends a carriage return must not make the line grow without end. A line
// that would exceed kMaxReplyLength characters is no reply: `line` keeps only its first
// kMaxReplyLength + 1 characters (which marks it overlong), every further character up to the
// next carriage return is dropped, and that carriage return hands over nothing. The line after
// it is assembled and judged normally.
std::optional<QString> feedReplyByte(QString& line, unsigned char byte);

// True when `line` holds the start of an overlong line being dropped.
inline bool isOverlongReply(const QString& line)
{
    return line.size() > kMaxReplyLength;
}

}  // namespace serial

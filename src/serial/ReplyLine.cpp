/*
 * Collects printable bytes into the caller's line and hands the line over at a carriage return.
 */
#include "serial/ReplyLine.h"

namespace serial {

std::optional<QString> feedReplyByte(QString& line, unsigned char byte)
{
    if (byte == 13) {
        if (line.isEmpty() || isOverlongReply(line)) {
            line.clear();
            return std::nullopt;
        }
        QString complete;
        complete.swap(line);
        return complete;
    }
    // At 4096 characters one more is still appended; the resulting 4097 marks the line overlong.
    if (byte < 32 || byte > 126 || isOverlongReply(line))
        return std::nullopt;
    line.append(QLatin1Char(char(byte)));
    return std::nullopt;
}

}  // namespace serial

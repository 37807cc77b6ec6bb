#include "serial/Protocol.h"

namespace serial {

QString hexValue(std::int32_t value)
{
    return QStringLiteral("%1").arg(static_cast<std::uint32_t>(value), 4, 16, QLatin1Char('0')).toUpper();
}

QString modeCommand(bool portrait)
{
    return portrait ? QStringLiteral("LM_MODE=0000") : QStringLiteral("LM_MODE=0001");
}

QString widthCommand(std::int32_t width)
{
    return QStringLiteral("LM_WIDTH=") + hexValue(width);
}

QString heightCommand(std::int32_t height)
{
    return QStringLiteral("LM_HEIGHT=") + hexValue(height);
}

Reply classifyReply(const QString& line)
{
    static const struct {
        const char* text;
        Reply reply;
    } table[] = {
        {"LM_SEARCH_OK", Reply::SearchOk},
        {"LM_AKTIVE_OK", Reply::AktiveOk},
        {"LM_STOP_OK", Reply::StopOk},
        {"LM_SETTINGS_ERR", Reply::SettingsErr},
    };
    for (const auto& entry : table) {
        if (line.startsWith(QLatin1String(entry.text), Qt::CaseSensitive))
            return entry.reply;
    }
    return Reply::None;
}

}  // namespace serial

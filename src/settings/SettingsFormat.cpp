/*
 * Turns capture settings into lines and bytes, and back. Going out, formatSettings() makes the
 * lines that encodeLines() turns into bytes; coming in, splitLines() yields the lines that
 * isCompatible() judges and scanSettings() searches for names. No state is kept and no value is
 * checked. The scan doesn't test the identity line itself, so that is left to the caller.
 */
#include "settings/SettingsFormat.h"

namespace settings {

QStringList formatSettings(const SettingsValues& values)
{
    return {QString::fromLatin1(kFileSettings), QString::fromLatin1(kIdentity),
            QString::fromLatin1(kLcdWidth),     values.lcdWidth,
            QString::fromLatin1(kLcdHeight),    values.lcdHeight,
            QString::fromLatin1(kXStart),       values.xStart,
            QString::fromLatin1(kYStart),       values.yStart,
            QString::fromLatin1(kXEnd),         values.xEnd,
            QString::fromLatin1(kYEnd),         values.yEnd,
            QString::fromLatin1(kOrientation),
            QString::fromLatin1(values.portrait ? kPortrait : kLandscape)};
}

QByteArray encodeLines(const QStringList& lines)
{
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += line.toLatin1();
        bytes += "\r\n";
    }
    return bytes;
}

QStringList splitLines(const QByteArray& bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    const qsizetype end = nul < 0 ? bytes.size() : nul;
    QStringList lines;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < end) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            lines << QString::fromLatin1(bytes.constData() + start, i - start);
            ++i;
            // Takes CR LF as one line end: "a\r\n\nb" gives "a", "" and "b".
            if (c == '\r' && i < end && bytes[i] == '\n')
                ++i;
            start = i;
        } else {
            ++i;
        }
    }
    // Text that closes with a line end has start == end here and adds no empty last line.
    if (start < end)
        lines << QString::fromLatin1(bytes.constData() + start, end - start);
    return lines;
}

bool isCompatible(const QStringList& lines)
{
    // The size is tested first, which keeps lines[1] in range.
    return lines.size() >= 4 && lines[1] == QLatin1String(kIdentity);
}

// An orientation value other than exactly kPortrait counts as landscape.
SettingsChanges scanSettings(const QStringList& lines)
{
    SettingsChanges changes;
    // Steps by one, so a value line is also tried as a name: "[X_Start]", "[Y_Start]", "5" sets
    // xStart to "[Y_Start]" and yStart to "5".
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QString& line = lines[i];
        const QString& value = lines[i + 1];
        if (line == QLatin1String(kLcdWidth))
            changes.lcdWidth = value;
        else if (line == QLatin1String(kLcdHeight))
            changes.lcdHeight = value;
        else if (line == QLatin1String(kXStart))
            changes.xStart = value;
        else if (line == QLatin1String(kYStart))
            changes.yStart = value;
        else if (line == QLatin1String(kXEnd))
            changes.xEnd = value;
        else if (line == QLatin1String(kYEnd))
            changes.yEnd = value;
        else if (line == QLatin1String(kOrientation))
            changes.portrait = value == QLatin1String(kPortrait);
    }
    return changes;
}

}  // namespace settings

// The settings file from any bytes: split, compatibility and scan never fail, and the values put
// back are lines of the file. Property: six field texts and an orientation taken from the input,
// saved and loaded again, come back exactly (texts without line breaks or NUL, none of them a
// name line, which the reading rules would take for a name).
#include "FuzzCheck.h"
#include "settings/SettingsFormat.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

bool isName(const QString& text)
{
    using namespace settings;
    for (const char* name : {kFileSettings, kLcdWidth, kLcdHeight, kXStart, kYStart, kXEnd, kYEnd, kOrientation})
        if (text == QLatin1String(name))
            return true;
    return false;
}

void scanAnyBytes(const QByteArray& bytes)
{
    const QStringList lines = settings::splitLines(bytes);
    for (const QString& line : lines) {
        FUZZ_CHECK(!line.contains(QLatin1Char('\r')) && !line.contains(QLatin1Char('\n')));
        FUZZ_CHECK(!line.contains(QChar(0)));
    }
    if (!settings::isCompatible(lines))
        return;
    FUZZ_CHECK(lines.size() >= 4 && lines[1] == QLatin1String(settings::kIdentity));
    const settings::SettingsChanges changes = settings::scanSettings(lines);
    for (const auto* value : {&changes.lcdWidth, &changes.lcdHeight, &changes.xStart, &changes.yStart,
                              &changes.xEnd, &changes.yEnd})
        FUZZ_CHECK(!*value || lines.contains(**value));
}

void roundTrip(const QByteArray& bytes)
{
    // Fields are separated by 0x1F; the first byte's low bit is the orientation.
    if (bytes.isEmpty())
        return;
    QList<QByteArray> parts = bytes.mid(1).split('\x1f');
    while (parts.size() < 6)
        parts.append(QByteArray());
    settings::SettingsValues values;
    QString* fields[] = {&values.lcdWidth, &values.lcdHeight, &values.xStart,
                         &values.yStart, &values.xEnd, &values.yEnd};
    for (int i = 0; i < 6; ++i) {
        const QByteArray& part = parts[i];
        if (part.contains('\r') || part.contains('\n') || part.contains('\0'))
            return;
        *fields[i] = QString::fromLatin1(part);
        if (isName(*fields[i]))
            return;
    }
    values.portrait = (bytes[0] & 1) != 0;

    const QStringList written = settings::formatSettings(values);
    FUZZ_CHECK(written.size() == 16);
    const QByteArray file = settings::encodeLines(written);
    FUZZ_CHECK(file.endsWith("\r\n"));
    const QStringList read = settings::splitLines(file);
    FUZZ_CHECK(read == written);
    FUZZ_CHECK(settings::isCompatible(read));
    const settings::SettingsChanges changes = settings::scanSettings(read);
    FUZZ_CHECK(changes.lcdWidth == values.lcdWidth);
    FUZZ_CHECK(changes.lcdHeight == values.lcdHeight);
    FUZZ_CHECK(changes.xStart == values.xStart);
    FUZZ_CHECK(changes.yStart == values.yStart);
    FUZZ_CHECK(changes.xEnd == values.xEnd);
    FUZZ_CHECK(changes.yEnd == values.yEnd);
    FUZZ_CHECK(changes.portrait == values.portrait);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    scanAnyBytes(bytes);
    roundTrip(bytes);
    return 0;
}

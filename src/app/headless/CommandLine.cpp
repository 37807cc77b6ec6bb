#include "app/headless/CommandLine.h"

#include <QLatin1StringView>

namespace headless {

namespace {

bool isOurOption(const QString& arg)
{
    static const QLatin1StringView options[] = {QLatin1StringView("--help"), QLatin1StringView("-h"),
                                                QLatin1StringView("--version")};
    for (const QLatin1StringView option : options)
        if (arg == option)
            return true;
    return false;
}

}  // namespace

CommandLine parseCommandLine(const QStringList& arguments)
{
    CommandLine line;
    bool ours = false;
    for (int i = 1; i < arguments.size(); ++i)
        ours = ours || isOurOption(arguments[i]);
    if (!ours)
        return line;
    if (arguments.size() != 2) {
        line.command = Command::Invalid;
        line.error = QStringLiteral("--help and --version take no other arguments");
        return line;
    }
    line.command = arguments[1] == QLatin1StringView("--version") ? Command::Version : Command::Help;
    return line;
}

QString usageText()
{
    return QStringLiteral(
        "usage: lumatrak            the window\n"
        "       lumatrak --help     this text\n"
        "       lumatrak --version  the program's version\n"
        "Mirrors a rectangle of another application's window to a small LCD board on a serial port.\n");
}

QString versionText()
{
    return QStringLiteral("lumatrak " LUMATRAK_VERSION);
}

}  // namespace headless

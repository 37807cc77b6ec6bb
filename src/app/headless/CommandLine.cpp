#include "app/headless/CommandLine.h"

#include <QLatin1StringView>

#include "main_form/ChangedFrames.h"
#include "ports/PortRules.h"
#include "serial/SpeedTable.h"

namespace headless {

namespace {

constexpr QLatin1StringView kFlags[] = {QLatin1StringView("--help"),     QLatin1StringView("-h"),
                                        QLatin1StringView("--version"),  QLatin1StringView("--once"),
                                        QLatin1StringView("--simulate"), QLatin1StringView("--reconnect"),
                                        QLatin1StringView("--quiet"),    QLatin1StringView("--changed-only")};
constexpr QLatin1StringView kValued[] = {QLatin1StringView("--run"), QLatin1StringView("--task"),
                                         QLatin1StringView("--port"), QLatin1StringView("--baud"),
                                         QLatin1StringView("--period")};

// The option's name, "--port" for "--port=COM3" too; empty when `arg` is none of ours.
QString optionName(const QString& arg)
{
    for (const QLatin1StringView flag : kFlags)
        if (arg == flag)
            return arg;
    for (const QLatin1StringView valued : kValued)
        if (arg == valued || arg.startsWith(valued + QLatin1Char('=')))
            return valued;
    return {};
}

bool isValued(const QString& name)
{
    for (const QLatin1StringView valued : kValued)
        if (name == valued)
            return true;
    return false;
}

QString speedList()
{
    QStringList rates;
    for (const qint32 rate : serial::kSpeedTable)
        rates << QString::number(rate);
    return rates.join(QStringLiteral(", "));
}

// Plain decimal digits only: a service's unit file should not depend on the field rules.
std::optional<int> decimal(const QString& text)
{
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

CommandLine invalid(const QString& error)
{
    CommandLine line;
    line.command = Command::Invalid;
    line.error = error;
    return line;
}

}  // namespace

CommandLine parseCommandLine(const QStringList& arguments)
{
    bool ours = false;
    for (int i = 1; i < arguments.size() && !ours; ++i)
        ours = !optionName(arguments[i]).isEmpty();
    if (!ours)
        return {};

    CommandLine line;
    RunOptions& run = line.run;
    QStringList seen;
    std::optional<int> period;
    bool help = false, version = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        const QString name = optionName(arg);
        if (name.isEmpty())
            return invalid(QStringLiteral("unknown argument '%1'").arg(arg));
        if (seen.contains(name))
            return invalid(QStringLiteral("%1 is given twice").arg(name));
        seen << name;
        QString value;
        if (isValued(name)) {
            if (arg.size() > name.size()) {
                value = arg.mid(name.size() + 1);
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i];
            } else {
                return invalid(QStringLiteral("%1 needs a value").arg(name));
            }
        }
        if (name == QLatin1StringView("--help") || name == QLatin1StringView("-h")) {
            help = true;
        } else if (name == QLatin1StringView("--version")) {
            version = true;
        } else if (name == QLatin1StringView("--once")) {
            run.once = true;
        } else if (name == QLatin1StringView("--simulate")) {
            run.simulate = true;
        } else if (name == QLatin1StringView("--reconnect")) {
            run.reconnect = true;
        } else if (name == QLatin1StringView("--quiet")) {
            run.quiet = true;
        } else if (name == QLatin1StringView("--changed-only")) {
            run.changedOnly = true;
        } else if (name == QLatin1StringView("--run")) {
            if (value.isEmpty())
                return invalid(QStringLiteral("--run needs the settings file (PROFILE.ini)"));
            run.profile = value;
        } else if (name == QLatin1StringView("--task")) {
            if (value.isEmpty())
                return invalid(QStringLiteral("--task needs a part of the window's title"));
            run.task = value;
        } else if (name == QLatin1StringView("--port")) {
            if (ports::portNumber(value.toStdString()) == 0)
                return invalid(QStringLiteral("--port wants COM1 .. COM256, not '%1'").arg(value));
            run.port = value;
        } else if (name == QLatin1StringView("--baud")) {
            const std::optional<int> baud = decimal(value);
            bool listed = false;
            for (const qint32 rate : serial::kSpeedTable)
                listed = listed || (baud && *baud == rate);
            if (!listed)
                return invalid(QStringLiteral("--baud wants one of %1, not '%2'").arg(speedList(), value));
            run.baud = baud;
        } else if (name == QLatin1StringView("--period")) {
            period = decimal(value);
            if (!period || *period < kMinPeriodMs || *period > kMaxPeriodMs)
                return invalid(QStringLiteral("--period wants milliseconds, %1 .. %2, not '%3'")
                                   .arg(kMinPeriodMs).arg(kMaxPeriodMs).arg(value));
            run.periodMs = *period;
        }
    }

    if (help || version) {
        if (seen.size() != 1)
            return invalid(QStringLiteral("%1 takes no other arguments").arg(seen.constFirst()));
        line.command = help ? Command::Help : Command::Version;
        return line;
    }
    if (run.profile.isEmpty())
        return invalid(QStringLiteral("--run PROFILE.ini is missing"));
    if (run.task.isEmpty())
        return invalid(QStringLiteral("--task is missing"));
    if (run.port.isEmpty())
        return invalid(QStringLiteral("--port is missing"));
    if (run.once == period.has_value())
        return invalid(QStringLiteral("give either --period MS or --once"));
    if (run.changedOnly && run.once)
        return invalid(QStringLiteral("--changed-only is for automatic mode (--period MS), not --once"));
    line.command = Command::Run;
    return line;
}

QString usageText()
{
    return QStringLiteral(
        "usage: lumatrak\n"
        "       lumatrak --run PROFILE.ini --task TEXT --port COMn [--baud N] (--period MS | --once)\n"
        "                [--changed-only] [--simulate] [--reconnect] [--quiet]\n"
        "       lumatrak --help | --version\n"
        "Mirrors a rectangle of another application's window to a small LCD board on a serial port.\n"
        "Without arguments it is the window. With --run it walks the window's workflow without\n"
        "showing it: load the profile, capture the task, stretch, open the port, search the board,\n"
        "send the settings, then one picture or automatic mode. One line per step on stdout;\n"
        "an error is one line on stderr, naming the step.\n"
        "  --run PROFILE.ini  the settings file of \"Save\": LCD size, region, orientation\n"
        "  --task TEXT        part of the window's title (case-sensitive), as in \"Task Name\"\n"
        "  --port COMn        COM1 .. COM20, or one beyond them that the system has (on Linux the\n"
        "                     virtual board's port, else /dev/ttyACM<n-1>)\n"
        "  --baud N           4800, 9600, 14400, 19200, 38400, 57600 or 115200 (default 115200)\n"
        "  --period MS        automatic mode, a picture every MS milliseconds (1 .. 1000000),\n"
        "                     until SIGINT, SIGTERM, SIGHUP or the board's stop; every 10 s a\n"
        "                     line with frames sent, frames/s and bytes/s\n"
        "  --changed-only     with --period: a frame equal to the last one sent is not sent, so\n"
        "                     the line is free when a change comes; one goes out at least\n"
        "                     every %2 s all the same\n"
        "  --once             one picture, then its timing report\n"
        "  --simulate         Simulation-Mode: the whole road, nothing written to the port\n"
        "  --reconnect        when the board goes away, wait until the port opens again (checked\n"
        "                     every second), search, send the settings, go on; when it stops\n"
        "                     taking data but is still there, wait until it reads again and\n"
        "                     give it the rest of its frame first\n"
        "  --quiet            no statistics line\n"
        "  --help, --version  this text; the version\n"
        "The board has %1 s to answer the search and %1 s to answer the settings.\n"
        "SIGINT, SIGTERM and SIGHUP end the run at once in every step, the port closed.\n"
        "Exit status:\n"
        "  0  done: --once sent its picture, or a stop (SIGINT, SIGTERM, SIGHUP, the board's\n"
        "     LM_STOP_OK)\n"
        "  1  any other failure\n"
        "  2  bad arguments, or a profile that cannot be loaded or used\n"
        "  3  the window is not found or cannot be captured\n"
        "  4  the port cannot be opened\n"
        "  5  the board did not answer the search or the settings within %1 s\n"
        "  6  the board refused the settings (LM_SETTINGS_ERR)\n"
        "  7  writing to the board failed: a lost board, or one that took nothing for 5 s\n"
        "     (without --reconnect)\n"
#ifdef Q_OS_WIN
        "On Windows lumatrak.exe is the window. For --run, --help and --version from cmd or\n"
        "PowerShell use lumatrak-cli.exe beside it, the same program as a console program: the\n"
        "shells wait for it, show its lines and give its exit status.\n"
#endif
        )
        .arg(kReplyTimeoutSeconds)
        .arg(main_form::ChangedFrames::kRefreshMs / 1000);
}

QString versionText()
{
    return QStringLiteral("lumatrak " LUMATRAK_VERSION);
}

}  // namespace headless

/*
 * Turns the argument list into a CommandLine: a command with its run options, or Invalid with one
 * message. Qt's parser splits the arguments, firstStranger() walks the raw list again for whatever
 * is not ours, and takeValue() checks and stores each value. Unknown arguments are looked for
 * first, then repeats, then wrong values, then missing or clashing options, and the first fault
 * found is the one reported. An option is known by its address inside one Options object, so every
 * step of a parse has to share that object.
 */
#include "app/headless/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <array>

#include "main_form/ChangedFrames.h"
#include "ports/PortRules.h"
#include "serial/SpeedTable.h"

namespace headless {

namespace {

// The options of ours. A valued option has a value name; the descriptions stay empty, the
// usage text below being the one help.
struct Options {
    QCommandLineOption help{QStringList{QStringLiteral("h"), QStringLiteral("help")}};
    QCommandLineOption version{QStringLiteral("version")};
    QCommandLineOption once{QStringLiteral("once")};
    QCommandLineOption simulate{QStringLiteral("simulate")};
    QCommandLineOption reconnect{QStringLiteral("reconnect")};
    QCommandLineOption quiet{QStringLiteral("quiet")};
    QCommandLineOption changedOnly{QStringLiteral("changed-only")};
    QCommandLineOption run{QStringLiteral("run"), QString(), QStringLiteral("PROFILE.ini")};
    QCommandLineOption task{QStringLiteral("task"), QString(), QStringLiteral("TEXT")};
    QCommandLineOption port{QStringLiteral("port"), QString(), QStringLiteral("COMn")};
    QCommandLineOption baud{QStringLiteral("baud"), QString(), QStringLiteral("N")};
    QCommandLineOption period{QStringLiteral("period"), QString(), QStringLiteral("MS")};

    // Serves both to register the options with the parser and to look names up, so an option left
    // out here is unknown to both. The pointers lead into this object and last no longer than it
    // does.
    auto all() const
    {
        return std::to_array<const QCommandLineOption*>(
            {&help, &version, &once, &simulate, &reconnect, &quiet, &changedOnly, &run, &task, &port, &baud,
             &period});
    }
    // The option `name` (as the parser lists found names) belongs to.
    const QCommandLineOption* of(const QString& name) const
    {
        for (const QCommandLineOption* option : all())
            if (option->names().contains(name))
                return option;
        return nullptr;
    }
};

// A found name as the messages spell it: "-h", "--port".
QString spelled(const QString& name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// The first argument that is not ours nor one of our values, as it was written: an unknown
// option ("--fast", "-platform"), a flag given a value ("--once=1"), "--" or a loose word. The
// parser lists these without their places or spellings, and a message names what was typed.
std::optional<QString> firstStranger(const QStringList& arguments, const Options& o)
{
    // Starts at 1 to pass over the program's name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        // The length test catches an empty argument and a lone "-". An option's separate value
        // does not come here, because the step at the loop's end skips it.
        if (arg.size() < 2 || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1StringView("--"))
            return arg;
        // "--port=COM3" and "-port" both give "port": one dash or two, as the parser reads them in
        // its long-option mode.
        const QString name = arg.mid(arg.startsWith(QLatin1StringView("--")) ? 2 : 1).section(QLatin1Char('='), 0, 0);
        const QCommandLineOption* option = o.of(name);
        const bool valued = option && !option->valueName().isEmpty();
        const bool assigned = arg.contains(QLatin1Char('='));
        if (!option || (assigned && !valued))
            return arg;
        // Keeps in step with the parser, which takes the next argument as the value too: in
        // "--task --once" the task text is "--once", and no flag is set. Without the skip, "COM3"
        // after "--port" would count as a loose word.
        if (valued && !assigned)
            ++i;  // its value, whatever it looks like
    }
    return std::nullopt;
}

// Taken from the table itself, so the --baud message names exactly the rates that takeValue()
// accepts.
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
    // Nine digits reach at most 999999999, which fits a 32-bit int, so the sum below cannot
    // overflow. Leading zeros count towards the nine.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        // Compares with '0' and '9' directly, so signs, blanks and the digits of other scripts are
        // refused.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        // "42" gives 0 * 10 + 4 = 4, then 4 * 10 + 2 = 42.
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

// Only the command and the message are set; values already taken into another CommandLine are not
// carried over.
CommandLine invalid(const QString& error)
{
    CommandLine line;
    line.command = Command::Invalid;
    line.error = error;
    return line;
}

// Takes the value of the valued option `option` into `run`; the message when it is wrong.
std::optional<QString> takeValue(const Options& o, const QCommandLineOption* option, const QString& value,
                                 RunOptions& run)
{
    // Each branch checks before it stores, so a refused value leaves `run` as it was.
    if (option == &o.run) {
        if (value.isEmpty())
            return QStringLiteral("--run needs the settings file (PROFILE.ini)");
        run.profile = value;
    } else if (option == &o.task) {
        if (value.isEmpty())
            return QStringLiteral("--task needs a part of the window's title");
        run.task = value;
    } else if (option == &o.port) {
        // A port number of 0 stands for a name that is not accepted.
        if (ports::portNumber(value.toStdString()) == 0)
            return QStringLiteral("--port wants COM1 .. COM256, not '%1'").arg(value);
        run.port = value;
    } else if (option == &o.baud) {
        const std::optional<int> baud = decimal(value);
        bool listed = false;
        // Text that is not a plain number leaves `baud` empty and so `listed` false: "9600"
        // passes, while "9601" and "9600x" get the same message.
        for (const qint32 rate : serial::kSpeedTable)
            listed = listed || (baud && *baud == rate);
        if (!listed)
            return QStringLiteral("--baud wants one of %1, not '%2'").arg(speedList(), value);
        run.baud = baud;
    } else if (option == &o.period) {
        const std::optional<int> period = decimal(value);
        // Both bounds are allowed values. The test for an empty `period` has to come first, as the
        // others read its value.
        if (!period || *period < kMinPeriodMs || *period > kMaxPeriodMs)
            return QStringLiteral("--period wants milliseconds, %1 .. %2, not '%3'")
                .arg(kMinPeriodMs)
                .arg(kMaxPeriodMs)
                .arg(value);
        run.periodMs = *period;
    }
    return std::nullopt;
}

}  // namespace

CommandLine parseCommandLine(const QStringList& arguments)
{
    const Options o;
    QCommandLineParser parser;
    // "-platform" stays one word for Qt, and "-h" is ours.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const QCommandLineOption* option : o.all())
        parser.addOption(*option);
    // The parser's own verdict is not used: each fault is named below, in this program's words.
    (void)parser.parse(arguments);
    // Holds one entry for each time an option was found, without dashes, which is what makes the
    // repeat check below possible.
    const QStringList found = parser.optionNames();
    // With none of our options the default result stands, even when loose words or Qt's own
    // options such as "-platform" are there. Those are refused only beside an option of ours.
    if (found.isEmpty())
        return {};

    // Ahead of the other checks, so that a misspelt "--tsk" is named itself, and not reported as a
    // missing --task.
    if (const std::optional<QString> stranger = firstStranger(arguments, o))
        return invalid(QStringLiteral("unknown argument '%1'").arg(*stranger));
    QList<const QCommandLineOption*> seen;
    for (const QString& name : found) {
        const QCommandLineOption* option = o.of(name);
        // Compares options, not names, so "-h --help" counts as the same option given twice.
        if (seen.contains(option))
            return invalid(QStringLiteral("%1 is given twice").arg(spelled(name)));
        seen << option;
    }

    CommandLine line;
    RunOptions& run = line.run;
    // Only noted in the loop and acted on after it, so values are checked even beside --help:
    // "--help --baud 1" is refused for its rate.
    const QCommandLineOption* helpOrVersion = nullptr;
    for (const QString& name : found) {
        const QCommandLineOption* option = o.of(name);
        if (option == &o.help || option == &o.version) {
            if (!helpOrVersion)
                helpOrVersion = option;
        } else if (!option->valueName().isEmpty()) {
            // Only the last argument can lack its value: anything after a valued option is its value.
            const QStringList values = parser.values(*option);
            // Has to come before constFirst(), which needs a list that is not empty. An empty
            // value written as "--port=" is not missing in this sense; it goes on to takeValue().
            if (values.isEmpty())
                return invalid(QStringLiteral("%1 needs a value").arg(spelled(option->names().constFirst())));
            // The repeat check has left one value at most, so the first is the only one.
            if (const std::optional<QString> error = takeValue(o, option, values.constFirst(), run))
                return invalid(*error);
        }
    }
    run.once = parser.isSet(o.once);
    run.simulate = parser.isSet(o.simulate);
    run.reconnect = parser.isSet(o.reconnect);
    run.quiet = parser.isSet(o.quiet);
    run.changedOnly = parser.isSet(o.changedOnly);

    // Ahead of the checks for required options, since --help alone has no profile, task or port.
    if (helpOrVersion) {
        if (found.size() != 1)
            return invalid(QStringLiteral("%1 takes no other arguments").arg(spelled(found.constFirst())));
        line.command = helpOrVersion == &o.help ? Command::Help : Command::Version;
        return line;
    }
    // An empty profile or task means that the option was not given, because takeValue() refuses
    // empty text for both.
    if (run.profile.isEmpty())
        return invalid(QStringLiteral("--run PROFILE.ini is missing"));
    if (run.task.isEmpty())
        return invalid(QStringLiteral("--task is missing"));
    if (run.port.isEmpty())
        return invalid(QStringLiteral("--port is missing"));
    // Equal means both or neither: "--once --period 500" compares true with true, and a line with
    // neither compares false with false. Both are refused, so exactly one mode is left after this.
    if (run.once == parser.isSet(o.period))
        return invalid(QStringLiteral("give either --period MS or --once"));
    if (run.changedOnly && run.once)
        return invalid(QStringLiteral("--changed-only is for automatic mode (--period MS), not --once"));
    line.command = Command::Run;
    return line;
}

QString usageText()
{
    // The first arg() fills every %1 with the reply timeout and the second fills %2 with the
    // refresh time in whole seconds, so their order matters. The baud rates and the period's
    // bounds are written out by hand: a change to kSpeedTable, kMinPeriodMs or kMaxPeriodMs needs
    // a change here too.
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
    // The two literals are joined at compile time, so LUMATRAK_VERSION has to be defined as a
    // quoted string.
    return QStringLiteral("lumatrak " LUMATRAK_VERSION);
}

}  // namespace headless

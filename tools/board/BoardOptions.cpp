/*
 * Turns the argument list into a BoardOptions, one argument at a time, with takeValue() fetching
 * the value of an option that carries one. The first mistake puts a message in the error field and
 * ends the loop, so a caller has to look at error before it relies on the other fields. Two
 * questions are answered without that parse: wantsHeadless() scans the raw argv, and
 * displayConfigured() reads the environment.
 */
#include "BoardOptions.h"

#include "ports/PortRules.h"

#include <cstdlib>
#include <cstring>

namespace board {

namespace {

// Accepts both "--rate=500" and "--rate 500". In the second form i moves on to the value, so the
// caller's loop does not take it for an option. On failure only error is set.
bool takeValue(const QStringList& args, int& i, const QString& name, QString& value, QString& error)
{
    const QString& arg = args[i];
    if (arg.startsWith(name + QLatin1Char('='))) {
        // For "--port=COM3" the name has 6 characters, so mid(7) gives "COM3". "--port=" gives an
        // empty value and still returns true; refusing it is left to the caller.
        value = arg.mid(name.size() + 1);
        return true;
    }
    if (i + 1 >= args.size()) {
        error = QStringLiteral("%1 needs a value").arg(name);
        return false;
    }
    // The next argument is the value whatever it looks like, even when it starts with dashes.
    value = args[++i];
    return true;
}

}  // namespace

BoardOptions parseOptions(const QStringList& arguments)
{
    BoardOptions o;
    // Index 0 is the program name.
    for (int i = 1; i < arguments.size() && o.error.isEmpty(); ++i) {
        const QString& arg = arguments[i];
        QString value;
        // Matches the bare name or the name with '=' after it, so "--portable" is not taken for
        // --port and ends as an unknown argument.
        auto is = [&](const char* name) {
            return arg == QLatin1String(name) || arg.startsWith(QLatin1String(name) + QLatin1Char('='));
        };
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            o.help = true;
        } else if (arg == QLatin1String("--headless")) {
            o.headless = true;
        } else if (arg == QLatin1String("--quiet")) {
            o.quiet = true;
        } else if (is("--port")) {
            if (takeValue(arguments, i, QStringLiteral("--port"), value, o.error)) {
                o.port = ports::portNumber(value.toStdString());
                // The port field starts at 1, so its value alone cannot tell an explicit --port
                // COM1 from the default; the check against --device needs to know.
                o.portGiven = true;
                if (o.port == 0)
                    o.error = QStringLiteral("--port wants COM1 .. COM256, not '%1'").arg(value);
            }
        } else if (is("--device")) {
            if (takeValue(arguments, i, QStringLiteral("--device"), value, o.error)) {
                o.device = value;
                if (value.isEmpty())
                    o.error = QStringLiteral("--device needs a device path");
            }
        } else if (is("--save-frames")) {
            if (takeValue(arguments, i, QStringLiteral("--save-frames"), value, o.error)) {
                o.saveFrames = value;
                if (value.isEmpty())
                    o.error = QStringLiteral("--save-frames needs a folder");
            }
        } else if (is("--stop-after")) {
            if (takeValue(arguments, i, QStringLiteral("--stop-after"), value, o.error)) {
                bool ok = false;
                o.stopAfter = value.toULongLong(&ok);
                // Zero is refused because the field uses it for "never stop"; leaving the option
                // out is the way to ask for that.
                if (!ok || o.stopAfter == 0)
                    o.error = QStringLiteral("--stop-after wants a number of frames (1 or more), not '%1'").arg(value);
            }
        } else if (is("--rate")) {
            if (takeValue(arguments, i, QStringLiteral("--rate"), value, o.error)) {
                bool ok = false;
                // The signed conversion lets "-5" parse as a number, and the range check then
                // refuses it together with 0, the field's value for "unlimited".
                o.rate = value.toLongLong(&ok);
                if (!ok || o.rate < 1)
                    o.error = QStringLiteral("--rate wants bytes per second (1 or more), not '%1'").arg(value);
            }
        } else {
            o.error = QStringLiteral("unknown argument '%1'").arg(arg);
        }
    }
    // Checked after the loop so that the order of the two options does not matter, and only
    // without an earlier error, so the first message is the one reported.
    if (o.error.isEmpty() && o.portGiven && !o.device.isEmpty())
        o.error = QStringLiteral("--port and --device exclude each other (a device is not registered as a port)");
    return o;
}

QString usageText()
{
    return QStringLiteral(
        "usage: lumatrak-board [--port COMn | --device PATH] [--headless] [--save-frames DIR]\n"
        "                      [--stop-after N] [--rate BYTES_PER_SECOND] [--quiet]\n"
        "A virtual LCD board on a pseudo-terminal, registered as the virtual port COMn (default COM1).\n"
        "  --port COMn         the port to register, COM1 .. COM256\n"
        "  --device PATH       serve this serial device instead (e.g. a USB gadget's /dev/ttyGS0);\n"
        "                      when it hangs up (unplugged) the board starts over in command mode\n"
        "                      and opens it again\n"
        "  --headless          no window; for scripts and tests\n"
        "  --save-frames DIR   save every frame as DIR/frame-NNNN.png\n"
        "  --stop-after N      stop capture mode (LM_STOP_OK) after N frames of each capture\n"
        "  --rate B            read at most B bytes per second (1000000: USB full speed)\n"
        "  --quiet             do not trace the dialogue on stderr\n"
        "Stop capture mode: the window's stop button, the line 'stop' on stdin, or SIGUSR1.\n"
        "On start it prints 'lumatrak-board: COMn -> /dev/pts/N' ('device -> PATH' with --device); on exit (Ctrl+C, SIGTERM) it removes\n"
        "the port and prints 'lumatrak-board: summary: frames=F bytes=B incomplete=I dropped=D after-stop=A'\n"
        "(I: bytes of an unfinished last frame; D: bytes of frames cut short by a stop or a close;\n"
        "A: bytes of frames still in flight after a stop, up to the first quiet gap on the line).\n");
}

bool wantsHeadless(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--headless") == 0 || std::strcmp(argv[i], "--help") == 0
            || std::strcmp(argv[i], "-h") == 0)
            return true;
    return false;
}

bool displayConfigured()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as not set. A value shows only that a display
        // was configured, not that one answers.
        if (value && *value)
            return true;
    }
    return false;
}

}  // namespace board

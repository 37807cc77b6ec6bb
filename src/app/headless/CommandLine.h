#pragma once
// The program's command line. Without any of its options the program is the window, as always
// (Qt's own options such as -platform still reach Qt); with one of them the line is read strictly.
#include <QString>
#include <QStringList>

#include <optional>

namespace headless {

enum class Command {
    Window,   // no option of ours: show the main window
    Help,     // --help, -h
    Version,  // --version
    Run,      // --run PROFILE.ini ...: the workflow without the window
    Invalid,  // an option of ours, but the line as a whole is wrong: see `error`
};

struct RunOptions {
    QString profile;             // the settings file, loaded as "Load" does
    QString task;                // what "Task Name" holds
    QString port;                // "COM1" .. "COM20"
    std::optional<int> baud;     // one of the speed list's rates; none: the window's default
    int periodMs = 0;            // automatic mode's period; 0 with `once`
    bool once = false;           // one picture with its timing report, then end
    bool simulate = false;       // Simulation-Mode: nothing is written
    bool reconnect = false;      // ride out a board that goes away
    bool quiet = false;          // no statistics line in automatic mode
    bool changedOnly = false;    // automatic mode sends a frame only when it changed (and a refresh)
};

struct CommandLine {
    Command command = Command::Window;
    RunOptions run;  // for Run
    QString error;   // for Invalid: one line, what is wrong
};

// Automatic mode's period is the precision timer's range.
inline constexpr int kMinPeriodMs = 1;
inline constexpr int kMaxPeriodMs = 1000000;

// How long the board has to answer the search, and the settings.
inline constexpr int kReplyTimeoutSeconds = 5;

// `arguments` as from main: the program's name first.
CommandLine parseCommandLine(const QStringList& arguments);

// The text of --help, ending with a line break.
QString usageText();
// "lumatrak <version>", the version being the one CMake's project() declares.
QString versionText();

}  // namespace headless

#pragma once
// The program's command line. Without any of its options the program is the window, as always
// (Qt's own options such as -platform still reach Qt); with one of them the line is read strictly.
#include <QString>
#include <QStringList>

namespace headless {

enum class Command {
    Window,   // no option of ours: show the main window
    Help,     // --help, -h
    Version,  // --version
    Invalid,  // an option of ours, but the line as a whole is wrong: see `error`
};

struct CommandLine {
    Command command = Command::Window;
    QString error;  // for Invalid: one line, what is wrong
};

// `arguments` as from main: the program's name first.
CommandLine parseCommandLine(const QStringList& arguments);

// The text of --help, ending with a line break.
QString usageText();
// "lumatrak <version>", the version being the one CMake's project() declares.
QString versionText();

}  // namespace headless

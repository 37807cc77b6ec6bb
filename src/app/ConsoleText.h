#pragma once
// The program's words on the command line: its arguments as the system holds them, and lines
// written in the form the terminal or console shows right.
#include <QString>
#include <QStringList>

#include <cstdio>

namespace app {

// Every argument, the program's name first, without loss: on Windows read as UTF-16 from the
// system (argv holds only what the ANSI code page can spell), elsewhere decoded from argv.
QStringList commandLineArguments(int argc, char** argv);

// Writes `text` to `to` (stdout or stderr) and flushes it. A Windows console gets UTF-16 through
// the console's own call; a file or pipe gets UTF-8 (with the C library's CR LF on Windows).
void writeText(std::FILE* to, const QString& text);

// For the Windows window program, which has no console of its own: its output goes to the
// console of the program that started it, where it has one and the output is not redirected.
// Nothing anywhere else.
void useParentConsole();

}  // namespace app

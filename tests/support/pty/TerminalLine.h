#pragma once
// A terminal's line settings as the next program finds them, for tests on a pseudo-terminal and
// on a real device: read through a descriptor of the test's own, or set as a system leaves a
// terminal that no program has made raw yet.
#include <QString>

#include <termios.h>

namespace ptytest {

// The settings of the terminal at `path`; false when it cannot be opened or read.
bool lineSettings(const QString& path, termios& line);
// Line editing, echo, CR read as LF, CR LF written for LF: a terminal as the system makes it.
bool makeCooked(const QString& path);
// No echo, no line editing, no signal characters, CR left alone.
bool isRaw(const termios& line);

}  // namespace ptytest

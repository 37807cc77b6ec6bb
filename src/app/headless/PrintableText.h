#pragma once
// Text from outside the program (a task text, a port or file name, an argument) inside a line
// of output: control characters shown as escapes, so that a line stays one line and cannot
// drive the terminal.
#include <QString>

namespace headless {

// \n, \r, \t and \e for line feed, carriage return, tab and escape; every other control
// character (C0, DEL, C1, the line and paragraph separators) as \xHH or \uHHHH. Everything
// else, the backslash included, is left as it is.
QString printable(const QString& text);

}  // namespace headless

/*
 * Reads or changes a terminal's settings through a short-lived descriptor of its own, so callers
 * need only a path. The settings belong to the terminal, not the descriptor.
 */
#include "TerminalLine.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace ptytest {

namespace {

int openTerminal(const QString& path)
{
    // O_NOCTTY keeps the terminal from becoming the test's controlling one; O_NONBLOCK avoids
    // waiting for a carrier.
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

bool lineSettings(const QString& path, termios& line)
{
    const int fd = openTerminal(path);
    if (fd < 0)
        return false;
    const bool ok = ::tcgetattr(fd, &line) == 0;
    ::close(fd);
    return ok;
}

bool makeCooked(const QString& path)
{
    const int fd = openTerminal(path);
    if (fd < 0)
        return false;
    termios line{};
    bool ok = ::tcgetattr(fd, &line) == 0;
    line.c_iflag |= ICRNL;
    line.c_oflag |= OPOST | ONLCR;
    line.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
    ok = ok && ::tcsetattr(fd, TCSANOW, &line) == 0;
    ::close(fd);
    return ok;
}

bool isRaw(const termios& line)
{
    return !(line.c_lflag & (ICANON | ECHO | ISIG)) && !(line.c_iflag & ICRNL);
}

}  // namespace ptytest

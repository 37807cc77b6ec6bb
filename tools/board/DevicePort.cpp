#include "DevicePort.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace board {

DevicePort::DevicePort(std::string path) : path_(std::move(path))
{
    fd_ = openDevice();
    if (fd_ < 0)
        throw PortError(error_);
}

DevicePort::~DevicePort()
{
    if (fd_ >= 0)
        close(fd_);
}

int DevicePort::reopen()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    fd_ = openDevice();
    return fd_;
}

int DevicePort::openDevice()
{
    // O_NOCTTY: the board must not become the device's session leader (a hang-up would then
    // also be a SIGHUP).
    const int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error_ = "cannot open " + path_ + ": " + std::strerror(errno);
        return -1;
    }
    termios t{};
    if (!isatty(fd) || tcgetattr(fd, &t) != 0) {
        error_ = path_ + " is not a serial device";
        close(fd);
        return -1;
    }
    // One board per device, as the program holds its side: root passes TIOCEXCL, not this.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        error_ = path_ + " is in use by another program";
        close(fd);
        return -1;
    }
    // The line as the board's own firmware sees it: raw bytes, no echo, no line editing; every
    // byte the host writes is data (frames hold any value, CR and ^C included).
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        error_ = "cannot set " + path_ + " raw: " + std::strerror(errno);
        close(fd);
        return -1;
    }
    // A board that starts has received nothing yet: what an earlier host left is not for it.
    tcflush(fd, TCIFLUSH);
    error_.clear();
    return fd;
}

}  // namespace board

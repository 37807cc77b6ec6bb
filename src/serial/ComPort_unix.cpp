// Writing on POSIX systems: straight to the device's file descriptor.
#include "serial/ComPort.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace serial {

// Straight to the device: no copy into the port's buffer, no allocation per frame, and no
// chance for a received-bytes notification to run inside the write. Bytes the port still has
// queued go first, through the queue.
ComPort::Sent ComPort::SendToDevice(const char* data, qint64 count)
{
    if (serial_.bytesToWrite() != 0 || serial_.handle() < 0)
        return SendQueued(*ownQueue_, data, count);

    Sent result;
    const auto fail = [&](const QString& reason, QSerialPort::SerialPortError code, bool gone) {
        result.ok = false;
        result.gone = gone;
        result.reason = reason;
        result.code = static_cast<int>(code);
        return result;
    };
    const int fd = int(serial_.handle());
    while (result.sent < count) {
        const ssize_t written = ::write(fd, data + result.sent, size_t(count - result.sent));
        if (written > 0) {
            result.sent += written;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd, POLLOUT, 0};
            const int got = ::poll(&ready, 1, writeTimeout_);
            if (got < 0 && errno == EINTR)
                continue;
            if (got == 0)
                return fail(QStringLiteral("the device takes no more data (write timed out)"),
                            QSerialPort::TimeoutError, false);
            if (got < 0)
                return fail(QString::fromLocal8Bit(std::strerror(errno)), QSerialPort::WriteError, false);
            if ((ready.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(ready.revents & POLLOUT))
                return fail(QStringLiteral("the device is no longer connected"), QSerialPort::ResourceError, true);
            continue;
        }
        const int error = written < 0 ? errno : EIO;
        const bool gone = error == EIO || error == ENXIO || error == ENODEV;
        return fail(QString::fromLocal8Bit(std::strerror(error)),
                    gone ? QSerialPort::ResourceError : QSerialPort::WriteError, gone);
    }
    return result;
}

}  // namespace serial

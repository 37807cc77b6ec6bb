// Writing on POSIX systems: straight to the device's file descriptor.
#include "serial/ComPort.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include "serial/PortCloser.h"
#include "serial/TtyWriter.h"

namespace serial {

namespace {

// The port's error number for an open that failed with `error`, as QSerialPort names it.
int openErrorCode(int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return static_cast<int>(QSerialPort::DeviceNotFoundError);
    case EACCES:
    case EPERM:
    case EBUSY:
        return static_cast<int>(QSerialPort::PermissionError);
    default:
        return static_cast<int>(QSerialPort::OpenError);
    }
}

}  // namespace

// A descriptor of our own, opened before QSerialPort's: it holds the lock, makes the line raw
// before anything can be echoed, and keeps the device open while QSerialPort closes its
// descriptor, so that close never waits and the last close happens on PortCloser's thread. The
// settings QSerialPort puts back at its close are the raw ones it found.
void ComPort::ClaimDevice()
{
    // The kernel makes an open wait until an earlier close of the device is over.
    PortCloser::instance().waitIdle(PortCloser::kDrainMs + 500);
    echoedAtOpen_ = false;
    const QByteArray path = QFile::encodeName(device_);
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        throw ComPortError(QStringLiteral("Cannot open port %1 (%2): %3 (error code: %4)")
                               .arg(port_, device_, QString::fromLocal8Bit(std::strerror(error)))
                               .arg(openErrorCode(error))
                               .toStdString());
    }
    // Not a terminal: QSerialPort's open says what is wrong with it.
    if (!::isatty(fd)) {
        ::close(fd);
        return;
    }
    // One program per port, root or not (root passes TIOCEXCL). Nothing of the line is touched
    // before the lock is ours: it may be another program's.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);  // not the device's last close: the other program still has it open
        throw ComPortError(QStringLiteral("Cannot open port %1 (%2): the port is in use by another program (error code: %3)")
                               .arg(port_, device_)
                               .arg(static_cast<int>(QSerialPort::PermissionError))
                               .toStdString());
    }
    termios line{};
    if (::tcgetattr(fd, &line) == 0) {
        echoedAtOpen_ = (line.c_lflag & ECHO) != 0;
        ::cfmakeraw(&line);
        line.c_cflag |= CLOCAL | CREAD;
        line.c_cc[VMIN] = 0;
        line.c_cc[VTIME] = 0;
        ::tcsetattr(fd, TCSANOW, &line);
        // What the board sent while the port was closed.
        ::tcflush(fd, TCIFLUSH);
    }
    claim_ = fd;
}

bool ComPort::WriteProgressLive()
{
    return true;
}

void ComPort::ReleaseDevice(bool drain)
{
    if (claim_ < 0)
        return;
    PortCloser::instance().close(claim_, drain);
    claim_ = -1;
}

// Straight to the device: no copy into the port's buffer, no allocation per frame, and no
// chance for a received-bytes notification to run inside the write. Bytes the port still has
// queued go first, through the queue.
bool ComPort::DirectToDevice() const
{
    return !injected_ && serial_.isOpen() && serial_.bytesToWrite() == 0 && serial_.handle() >= 0;
}

ComPort::Sent ComPort::SendToDevice(Transfer& t, const char* data, qint64 count)
{
    // A write on another thread (StartWrite) touches nothing of the port's but its transfer.
    if (&t == &own_ && (serial_.bytesToWrite() != 0 || serial_.handle() < 0))
        return SendQueued(*ownQueue_, data, count);
    if (!t.tty)
        t.tty = {new TtyWriter, [](TtyWriter* writer) { delete writer; }};

    const TtyWriter::Result out = t.tty->write(int(t.handle), data, count, t.timeoutMs, int(t.cancel), &progress_);
    Sent result;
    result.sent = out.sent;
    const auto fail = [&](const QString& reason, QSerialPort::SerialPortError code, bool gone,
                          ComPortError::Kind kind = ComPortError::Kind::Other) {
        return Sent::failed(out.sent, reason, static_cast<int>(code), gone, kind);
    };
    switch (out.end) {
    case TtyWriter::End::Done:
        break;
    case TtyWriter::End::Stalled:
        return fail(QStringLiteral("the device takes no more data (write timed out)"), QSerialPort::TimeoutError, false,
                    ComPortError::Kind::Stalled);
    case TtyWriter::End::Cancelled:
        return fail(QStringLiteral("the write was cut short by a stop"), QSerialPort::TimeoutError, false,
                    ComPortError::Kind::Cancelled);
    case TtyWriter::End::Gone:
        // A cut write's EIO says little; what the user needs to hear is that the board went, in
        // the words a write gets once the loss is known: whichever notices it first, a pulled
        // cable is one failure, shown once.
        return fail(QStringLiteral("the device is no longer connected"), QSerialPort::ResourceError, true);
    case TtyWriter::End::Failed:
        return fail(QString::fromLocal8Bit(std::strerror(out.error)), QSerialPort::WriteError, false);
    }
    return result;
}

}  // namespace serial

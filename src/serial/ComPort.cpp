#include "serial/ComPort.h"

#include <QMetaObject>

#include <climits>
#include <cstring>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <poll.h>
#include <unistd.h>
#endif

#include "serial/PortNames.h"

namespace serial {

namespace {
int codeOf(QSerialPort::SerialPortError error)
{
    return static_cast<int>(error);
}
}  // namespace

ComPort::ComPort(QObject* parent) : QObject(parent)
{
    connect(&serial_, &QSerialPort::readyRead, this, &ComPort::onReadyRead);
    connect(&serial_, &QSerialPort::errorOccurred, this, &ComPort::onError);
}

ComPort::~ComPort()
{
    serial_.close();
}

void ComPort::Open()
{
    Close();
    device_ = resolvePort(port_);
    if (device_.isEmpty()) {
        throw ComPortError(QStringLiteral("Cannot open port '%1': no such port (error code: %2)")
                               .arg(port_)
                               .arg(codeOf(QSerialPort::DeviceNotFoundError))
                               .toStdString());
    }
    serial_.setPortName(device_);
    serial_.setDataBits(QSerialPort::Data8);
    serial_.setParity(QSerialPort::NoParity);
    serial_.setStopBits(QSerialPort::OneStop);
    serial_.setFlowControl(QSerialPort::NoFlowControl);
    // A rate the platform has no constant for (14400) is set as a custom rate where the
    // platform allows it; if the device refuses it, the open fails like any rejected setting.
    serial_.setBaudRate(baud_);
    serial_.clearError();
    if (!serial_.open(QIODevice::ReadWrite)) {
        const QString reason = serial_.errorString();
        const int code = codeOf(serial_.error());
        serial_.close();
        serial_.clearError();
        throw ComPortError(
            QStringLiteral("Cannot open port %1 (%2): %3 (error code: %4)").arg(port_, device_, reason).arg(code).toStdString());
    }
    // Best effort: a pseudo-terminal or a USB-CDC device may have no modem lines.
    serial_.setDataTerminalReady(false);
    serial_.setRequestToSend(false);
    serial_.clearError();
    lineDown_ = false;
    lineDownCode_ = 0;
}

void ComPort::Close()
{
    lineDown_ = false;
    lineDownCode_ = 0;
    if (serial_.isOpen())
        serial_.close();
    serial_.clearError();
}

bool ComPort::Connected() const
{
    return serial_.isOpen() && !lineDown_;
}

void ComPort::failWrite(const QString& reason, int code)
{
    // What has not gone out is dropped: it must not trickle out later behind the next write.
    if (serial_.isOpen() && serial_.bytesToWrite() > 0)
        serial_.clear(QSerialPort::Output);
    serial_.clearError();
    throw ComPortError(QStringLiteral("Error writing to %1: %2 (error code: %3)").arg(port_, reason).arg(code).toStdString());
}

qint64 ComPort::Write(const void* buffer, qint64 count)
{
    if (lineDown_)
        failWrite(QStringLiteral("the device is no longer connected"), lineDownCode_);
    if (!serial_.isOpen())
        failWrite(QStringLiteral("the port is not open"), codeOf(QSerialPort::NotOpenError));
    if (count <= 0)
        return 0;
#ifdef Q_OS_UNIX
    // Straight to the device: no copy into the port's buffer, no allocation per frame, and no
    // chance for a received-bytes notification to run inside the write.
    if (serial_.bytesToWrite() == 0 && serial_.handle() >= 0) {
        writeDirect(static_cast<const char*>(buffer), count);
        return count;
    }
#endif
    serial_.clearError();
    if (serial_.write(static_cast<const char*>(buffer), count) != count)
        failWrite(serial_.errorString(), codeOf(serial_.error()));
    while (serial_.bytesToWrite() > 0) {
        if (lineDown_)
            failWrite(QStringLiteral("the device is no longer connected"), lineDownCode_);
        if (serial_.waitForBytesWritten(writeTimeout_))
            continue;
        if (serial_.bytesToWrite() == 0)
            break;
        const QSerialPort::SerialPortError error = serial_.error();
        if (lineDown_)
            failWrite(QStringLiteral("the device is no longer connected"), lineDownCode_);
        if (error == QSerialPort::TimeoutError || error == QSerialPort::NoError)
            failWrite(QStringLiteral("the device takes no more data (write timed out)"), codeOf(QSerialPort::TimeoutError));
        failWrite(serial_.errorString(), codeOf(error));
    }
    return count;
}

#ifdef Q_OS_UNIX
void ComPort::writeDirect(const char* data, qint64 count)
{
    const int fd = int(serial_.handle());
    while (count > 0) {
        const ssize_t written = ::write(fd, data, size_t(count));
        if (written > 0) {
            data += written;
            count -= written;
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
                failWrite(QStringLiteral("the device takes no more data (write timed out)"),
                          codeOf(QSerialPort::TimeoutError));
            if (got < 0)
                failWrite(QString::fromLocal8Bit(std::strerror(errno)), codeOf(QSerialPort::WriteError));
            if ((ready.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(ready.revents & POLLOUT))
                failWrite(QStringLiteral("the device is no longer connected"), codeOf(QSerialPort::ResourceError));
            continue;
        }
        const int error = written < 0 ? errno : EIO;
        const bool gone = error == EIO || error == ENXIO || error == ENODEV;
        failWrite(QString::fromLocal8Bit(std::strerror(error)),
                  codeOf(gone ? QSerialPort::ResourceError : QSerialPort::WriteError));
    }
}
#endif

qint64 ComPort::InputCount()
{
    return serial_.isOpen() ? serial_.bytesAvailable() : 0;
}

qint64 ComPort::Read(void* buffer, qint64 count)
{
    if (!serial_.isOpen() || count <= 0)
        return 0;
    const qint64 got = serial_.read(static_cast<char*>(buffer), count);
    return got > 0 ? got : 0;
}

void ComPort::onReadyRead()
{
    // May come from inside waitForBytesWritten: never call out from here; the announcement
    // runs at the next turn of the event loop, after the writing handler has returned.
    scheduleDelivery();
}

void ComPort::onError(QSerialPort::SerialPortError error)
{
    // A device that went away (a pulled cable, the far end of a pty closed) keeps reporting
    // itself readable with nothing to read; Qt then repeats ReadError on every loop turn. Record
    // it once and close the device from the event loop (not from inside QSerialPort's own
    // notification), so nothing spins; Write then fails and Close stays a plain close.
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError)
        return;
    if (!serial_.isOpen() || lineDown_)
        return;
    lineDown_ = true;
    lineDownCode_ = codeOf(error);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (lineDown_ && serial_.isOpen()) {
                serial_.close();
                serial_.clearError();
            }
        },
        Qt::QueuedConnection);
}

void ComPort::scheduleDelivery()
{
    if (deliveryPosted_)
        return;
    deliveryPosted_ = true;
    QMetaObject::invokeMethod(this, &ComPort::deliver, Qt::QueuedConnection);
}

void ComPort::deliver()
{
    deliveryPosted_ = false;
    // One announcement at a time: a slot that lets events run must not see itself again; what
    // arrived meanwhile is announced once it has returned.
    if (delivering_) {
        redeliver_ = true;
        return;
    }
    if (!serial_.isOpen())
        return;
    const qint64 waiting = serial_.bytesAvailable();
    if (waiting <= 0)
        return;
    delivering_ = true;
    struct Done {
        ComPort* port;
        ~Done()
        {
            port->delivering_ = false;
            if (port->redeliver_) {
                port->redeliver_ = false;
                port->scheduleDelivery();
            }
        }
    } done{this};
    emit RxChar(waiting > qint64(INT_MAX) ? INT_MAX : int(waiting));
}

}  // namespace serial

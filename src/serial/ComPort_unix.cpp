// Writing on POSIX systems: straight to the device's file descriptor.
#include "serial/ComPort.h"

#include <cstring>

#include "serial/TtyWriter.h"

namespace serial {

// Straight to the device: no copy into the port's buffer, no allocation per frame, and no
// chance for a received-bytes notification to run inside the write. Bytes the port still has
// queued go first, through the queue.
bool ComPort::DirectToDevice() const
{
    return !injected_ && serial_.isOpen() && serial_.bytesToWrite() == 0 && serial_.handle() >= 0;
}

ComPort::Sent ComPort::SendToDevice(const char* data, qint64 count)
{
    // A write on another thread (StartWrite) touches nothing of the port but its descriptor.
    if (!busy_ && (serial_.bytesToWrite() != 0 || serial_.handle() < 0))
        return SendQueued(*ownQueue_, data, count);
    if (!ttyWriter_)
        ttyWriter_ = {new TtyWriter, [](TtyWriter* writer) { delete writer; }};

    const TtyWriter::Result out = ttyWriter_->write(int(busy_ ? busyHandle_ : serial_.handle()), data, count, writeTimeout_,
                                                        busy_ ? int(busyCancel_) : cancelFd_);
    Sent result;
    result.sent = out.sent;
    const auto fail = [&](const QString& reason, QSerialPort::SerialPortError code, bool gone,
                          ComPortError::Kind kind = ComPortError::Kind::Other) {
        result.ok = false;
        result.gone = gone;
        result.kind = gone ? ComPortError::Kind::Gone : kind;
        result.reason = reason;
        result.code = static_cast<int>(code);
        return result;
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

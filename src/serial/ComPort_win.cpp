// Writing on Windows: straight to the port with overlapped WriteFile, bounded by the stall time.
#include "serial/ComPort.h"

namespace serial {

ComPort::Sent ComPort::SendToDevice(const char* data, qint64 count)
{
    const Win32SerialPort::WriteResult out = serial_.writeAll(data, count, writeTimeout_);
    Sent result;
    result.sent = out.sent;
    const auto fail = [&](const QString& reason, Win32SerialPort::SerialPortError code, bool gone) {
        result.ok = false;
        result.gone = gone;
        // A stall leaves the device there: the run waits for it to read again instead of reopening.
        result.kind = gone                                       ? ComPortError::Kind::Gone
                      : code == Win32SerialPort::TimeoutError ? ComPortError::Kind::Stalled
                                                               : ComPortError::Kind::Other;
        result.reason = reason;
        result.code = static_cast<int>(code);
        return result;
    };
    switch (out.end) {
    case Win32SerialPort::End::Done:
        break;
    case Win32SerialPort::End::Stalled:
        return fail(QStringLiteral("the device takes no more data (write timed out)"), Win32SerialPort::TimeoutError,
                    false);
    case Win32SerialPort::End::Gone:
        return fail(out.reason, Win32SerialPort::ResourceError, true);
    case Win32SerialPort::End::Failed:
        return fail(out.reason, Win32SerialPort::WriteError, false);
    }
    return result;
}

// Frames are written on the port's own thread here: the Win32 port's write has not been tried
// from another thread beside its reader yet.
bool ComPort::DirectToDevice() const
{
    return false;
}

}  // namespace serial

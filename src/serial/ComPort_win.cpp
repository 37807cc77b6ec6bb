// Writing on Windows: straight to the port with overlapped WriteFile, bounded by the stall time.
#include "serial/ComPort.h"

namespace serial {

// Windows opens a COM port for one program only, and its close does not wait for the line.
void ComPort::ClaimDevice() {}

void ComPort::ReleaseDevice(bool) {}

bool ComPort::WriteProgressLive()
{
    return false;
}

ComPort::Sent ComPort::SendToDevice(Transfer& t, const char* data, qint64 count)
{
    // A write on another thread (StartWrite) watches that writer's cancel event; the handle
    // stays as StartWrite found it until FinishWrite.
    const Win32SerialPort::WriteResult out =
        serial_.writeAll(data, count, t.timeoutMs, &t == &own_ ? nullptr : reinterpret_cast<void*>(t.cancel));
    Sent result;
    result.sent = out.sent;
    progress_.fetch_add(out.sent, std::memory_order_relaxed);
    const auto fail = [&](const QString& reason, Win32SerialPort::SerialPortError code, bool gone,
                          ComPortError::Kind kind = ComPortError::Kind::Other) {
        // A stall leaves the device there: the run waits for it to read again instead of reopening.
        return Sent::failed(out.sent, reason, static_cast<int>(code), gone,
                            code == Win32SerialPort::TimeoutError ? kind : ComPortError::Kind::Other);
    };
    switch (out.end) {
    case Win32SerialPort::End::Done:
        break;
    case Win32SerialPort::End::Stalled:
        return fail(QStringLiteral("the device takes no more data (write timed out)"), Win32SerialPort::TimeoutError,
                    false, ComPortError::Kind::Stalled);
    case Win32SerialPort::End::Cancelled:
        return fail(QStringLiteral("the write was cut short by a stop"), Win32SerialPort::TimeoutError, false,
                    ComPortError::Kind::Cancelled);
    case Win32SerialPort::End::Gone:
        return fail(out.reason, Win32SerialPort::ResourceError, true);
    case Win32SerialPort::End::Failed:
        return fail(out.reason, Win32SerialPort::WriteError, false);
    }
    return result;
}

// Every write goes straight to the port (its buffered write is synchronous too), so another
// thread can wait for the device beside the port's reading thread.
bool ComPort::DirectToDevice() const
{
    return !injected_ && serial_.isOpen();
}

}  // namespace serial

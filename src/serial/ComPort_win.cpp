// Writing on Windows: straight to the port with overlapped WriteFile, bounded by the stall time.
#include "serial/ComPort.h"

#include <windows.h>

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
    // Everything the write needs is the transfer's: the handle as StartWrite found it, an event
    // of its own for the overlapped write, and (on another thread) that writer's cancel event.
    // The port's reading thread and its objects are left alone.
    if (!t.writeEvent) {
        t.writeEvent = {CreateEventW(nullptr, TRUE, FALSE, nullptr), [](void* event) { CloseHandle(event); }};
        if (!t.writeEvent.get()) {
            const DWORD code = GetLastError();
            t.writeEvent.reset();
            return Sent::failed(0, QStringLiteral("no event for writing (system error %1)").arg(code),
                                static_cast<int>(Win32SerialPort::WriteError), false, ComPortError::Kind::Other);
        }
    }
    const Win32SerialPort::WriteResult out =
        Win32SerialPort::writeAll(t.handle, t.writeEvent.get(), data, count, t.timeoutMs,
                                  &t == &own_ ? nullptr : reinterpret_cast<void*>(t.cancel));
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

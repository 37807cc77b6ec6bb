#include "serial/Win32SerialPort.h"

#include <QMetaObject>

#include <windows.h>

#include <algorithm>

namespace serial {

namespace {

QString systemText(DWORD code)
{
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
    // argument, hence the cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as
    // %1 alone, since no arguments are supplied for them.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString result = n > 0 ? QString::fromWCharArray(text, int(n)).trimmed()
                           : QStringLiteral("system error %1").arg(code);
    if (text)
        LocalFree(text);
    return result;
}

// The errors with which Windows (and Wine) report a port whose device has gone away.
bool meansGone(DWORD code)
{
    switch (code) {
    // On a port that is already open this counts as a lost device; open() reads the same code as a
    // permission problem.
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
    case ERROR_INVALID_HANDLE:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_BROKEN_PIPE:
        return true;
    default:
        return false;
    }
}

// One write of a chunk is bounded by the stall time; a chunk this small goes out in well under
// a second at the slowest speed, so "no progress" is measured finely enough.
constexpr DWORD chunkBytes = 512;

}  // namespace

Win32SerialPort::Win32SerialPort(QObject* parent) : QObject(parent) {}

Win32SerialPort::~Win32SerialPort()
{
    close();
}

void Win32SerialPort::setError(SerialPortError code, const QString& text)
{
    error_ = code;
    errorText_ = text;
}

void Win32SerialPort::clearError()
{
    setError(NoError, QString());
}

bool Win32SerialPort::open(QIODevice::OpenMode)
{
    // Ends an earlier session first, so its reader is joined before handle_ and the events are
    // replaced.
    close();
    // The device prefix is needed for port numbers above 9: COM12 opens only as \\.\COM12.
    const QString path = QStringLiteral("\\\\.\\") + name_;
    // Share mode 0 makes the port exclusive, so a second open is refused with ERROR_ACCESS_DENIED.
    // Overlapped mode lets a write proceed while the reader has a read or an event wait pending on
    // the same handle.
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            setError(DeviceNotFoundError, systemText(code));
        else if (code == ERROR_ACCESS_DENIED)
            setError(PermissionError, systemText(code) + QStringLiteral(" (is another program using the port?)"));
        else
            setError(OpenError, systemText(code));
        return false;
    }
    // Takes the error code before CloseHandle can replace it. handle_ is assigned only after the
    // last check, so a refused open leaves the port closed.
    const auto refuse = [&](const char* what) {
        const DWORD code = GetLastError();
        setError(UnsupportedOperationError, QStringLiteral("%1: %2").arg(QLatin1String(what), systemText(code)));
        CloseHandle(h);
        return false;
    };
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Starts from the driver's current settings, so fields not assigned below keep their values.
    if (!GetCommState(h, &dcb))
        return refuse("the port's settings cannot be read");
    dcb.BaudRate = DWORD(baud_);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(h, &dcb))
        return refuse("the port refuses 8N1 at this speed");
    // A read returns at once with what has arrived (readLoop waits between reads). Writes have
    // no timeout of their own: writeAll bounds them.
    COMMTIMEOUTS timeouts{};
    // MAXDWORD here with both read totals at zero is the combination that makes ReadFile return
    // immediately, even with no bytes.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (!SetCommTimeouts(h, &timeouts))
        return refuse("the port's timeouts cannot be set");
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);

    // Manual reset: once set, the event stays signalled, so every later wait of the reader sees
    // the stop as well.
    stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stopEvent_)
        return refuse("no event for the reading thread");
    writeEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!writeEvent_) {
        CloseHandle(stopEvent_);
        stopEvent_ = nullptr;
        return refuse("no event for writing");
    }
    // The handle, session number and cleared buffer must be in place before the thread starts,
    // because readLoop() uses them without waiting for open() to return.
    handle_ = h;
    ++session_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.clear();
    }
    announced_ = false;
    clearError();
    reader_ = std::thread([this] { readLoop(); });
    return true;
}

void Win32SerialPort::stopReader()
{
    if (!reader_.joinable())
        return;
    // The event is set before the cancel, so that a read aborted by it finds the stop already
    // signalled and ends quietly instead of reporting a lost device.
    SetEvent(stopEvent_);
    CancelIoEx(handle_, nullptr);
    reader_.join();
}

void Win32SerialPort::close()
{
    if (!handle_)
        return;
    stopReader();
    CloseHandle(handle_);
    CloseHandle(stopEvent_);
    CloseHandle(writeEvent_);
    handle_ = nullptr;
    stopEvent_ = nullptr;
    writeEvent_ = nullptr;
    // Bytes received but not yet read are discarded with the session.
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
}

bool Win32SerialPort::setDataTerminalReady(bool on)
{
    return handle_ && EscapeCommFunction(handle_, on ? SETDTR : CLRDTR);
}

bool Win32SerialPort::setRequestToSend(bool on)
{
    return handle_ && EscapeCommFunction(handle_, on ? SETRTS : CLRRTS);
}

void Win32SerialPort::readLoop()
{
    // Reads return at once with what has arrived (Wine leaves a waiting read pending for good, even
    // with a total timeout); between them the thread waits for the next byte with WaitCommEvent,
    // and looks again at least every 200 ms, which also notices a device that went away.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE events[2] = {ready, stopEvent_};
    char buffer[4096];
    DWORD failure = 0;
    // Without an event mask the loop still works, but falls back to looking every 20 ms.
    const bool watch = ready && SetCommMask(handle_, EV_RXCHAR | EV_ERR);
    while (ready && WaitForSingleObject(stopEvent_, 0) != WAIT_OBJECT_0) {
        // The system writes to this structure and to buffer until the read completes, so each path
        // out of a pending read first waits for completion, even after a cancel.
        OVERLAPPED ov{};
        ov.hEvent = ready;
        ResetEvent(ready);
        DWORD got = 0;
        if (!ReadFile(handle_, buffer, sizeof buffer, &got, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING) {
                failure = GetLastError();
                break;
            }
            if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0)
                CancelIoEx(handle_, &ov);
            if (!GetOverlappedResult(handle_, &ov, &got, TRUE)) {
                const DWORD code = GetLastError();
                // An abort counts as a stop only when the stop event is set; otherwise it is kept
                // as a failure and reported below.
                if (code == ERROR_OPERATION_ABORTED && WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0)
                    break;
                failure = code;
                break;
            }
        }
        if (got == 0) {
            OVERLAPPED wait{};
            wait.hEvent = ready;
            ResetEvent(ready);
            DWORD what = 0;
            if (watch && WaitCommEvent(handle_, &what, &wait))
                continue;  // something came meanwhile
            if (watch && GetLastError() == ERROR_IO_PENDING) {
                // After 200 ms or a stop the event wait is cancelled and collected. The loop then
                // checks for a stop and reads again, and a device that has gone shows up as an
                // error of that read.
                if (WaitForMultipleObjects(2, events, FALSE, 200) != WAIT_OBJECT_0)
                    CancelIoEx(handle_, &wait);
                DWORD ignored = 0;
                GetOverlappedResult(handle_, &wait, &ignored, TRUE);
            } else {
                WaitForSingleObject(stopEvent_, 20);  // no way to wait for a byte: look again soon
            }
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.append(buffer, qsizetype(got));
        }
        // One announcement in flight at a time; what comes meanwhile is read with it.
        if (!announced_.exchange(true)) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Cleared before the signal, so bytes arriving while a slot runs queue a new
                    // announcement instead of going unnoticed.
                    announced_ = false;
                    if (isOpen())
                        emit readyRead();
                },
                Qt::QueuedConnection);
        }
    }
    if (ready)
        CloseHandle(ready);
    if (failure == 0)
        return;
    // The device went away (or reading broke for good): said once, through the event loop, as
    // Qt Serial Port says it. A port closed meanwhile hears nothing.
    const QString text = systemText(failure);
    QMetaObject::invokeMethod(
        this,
        [this, text, session = session_] {
            // If the reader of session 3 fails and the port is reopened as session 4 before this
            // runs, the numbers differ and the new session is left undisturbed.
            if (session != session_ || !isOpen())
                return;
            setError(ResourceError, text);
            emit errorOccurred(ResourceError);
        },
        Qt::QueuedConnection);
}

Win32SerialPort::WriteResult Win32SerialPort::writeAll(qintptr port, void* done, const char* data, qint64 count,
                                                       int stallMs, void* cancel)
{
    WriteResult result;
    const HANDLE handle = reinterpret_cast<HANDLE>(port);
    HANDLE events[2] = {done, cancel};
    const DWORD watched = cancel ? 2 : 1;
    while (result.sent < count) {
        const DWORD chunk = DWORD(std::min<qint64>(chunkBytes, count - result.sent));
        OVERLAPPED ov{};
        ov.hEvent = done;
        ResetEvent(done);
        DWORD wrote = 0;
        DWORD failure = 0;
        bool cancelled = false;
        if (!WriteFile(handle, data + result.sent, chunk, &wrote, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING) {
                failure = GetLastError();
            } else {
                bool stalled = false;
                const DWORD woke = WaitForMultipleObjects(watched, events, FALSE, DWORD(std::max(stallMs, 0)));
                if (woke != WAIT_OBJECT_0) {
                    CancelIoEx(handle, &ov);
                    stalled = woke != WAIT_OBJECT_0 + 1;
                    cancelled = !stalled;
                }
                if (!GetOverlappedResult(handle, &ov, &wrote, TRUE)) {
                    const DWORD code = GetLastError();
                    if (!((stalled || cancelled) && code == ERROR_OPERATION_ABORTED))
                        failure = code;
                }
                if (failure == 0 && stalled && wrote == 0) {
                    result.end = End::Stalled;
                    break;
                }
            }
        }
        result.sent += wrote;
        if (failure != 0) {
            result.end = meansGone(failure) ? End::Gone : End::Failed;
            result.reason = systemText(failure);
            break;
        }
        // What went out before the cancel counts; the rest stays owed.
        if (cancelled && result.sent < count) {
            result.end = End::Cancelled;
            break;
        }
        if (wrote == 0) {
            // A completed write that moved nothing: the device takes nothing.
            result.end = End::Stalled;
            break;
        }
    }
    return result;
}

qint64 Win32SerialPort::write(const char* data, qint64 count)
{
    if (!handle_) {
        setError(NotOpenError, QStringLiteral("the port is not open"));
        return -1;
    }
    const WriteResult out = writeAll(handle(), writeEvent_, data, count, 5000);
    switch (out.end) {
    case End::Done:
        return out.sent;
    case End::Cancelled:  // not asked for here
    case End::Stalled:
        setError(TimeoutError, QStringLiteral("the device takes no more data (write timed out)"));
        break;
    case End::Gone:
        setError(ResourceError, out.reason);
        break;
    case End::Failed:
        setError(WriteError, out.reason);
        break;
    }
    return out.sent > 0 ? out.sent : -1;
}

bool Win32SerialPort::clear(Direction directions)
{
    if (!handle_)
        return false;
    // The reader has already moved bytes out of the driver's queue, so clearing input must empty
    // received_ as well as purge the driver.
    if (directions & Input) {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.clear();
    }
    DWORD flags = 0;
    if (directions & Input)
        flags |= PURGE_RXCLEAR;
    if (directions & Output)
        flags |= PURGE_TXCLEAR;
    return PurgeComm(handle_, flags);
}

qint64 Win32SerialPort::bytesAvailable() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.size();
}

qint64 Win32SerialPort::read(char* data, qint64 count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Takes what is there, up to count, and returns 0 when the buffer is empty. Bytes left behind
    // are not announced again until more arrive, so a caller should read until nothing remains.
    const qint64 n = std::min<qint64>(count, received_.size());
    if (n > 0) {
        std::copy_n(received_.constData(), n, data);
        received_.remove(0, n);
    }
    return n;
}

}  // namespace serial

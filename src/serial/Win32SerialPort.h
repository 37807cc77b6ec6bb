#pragma once
// A COM port through the system's own calls (CreateFileW, SetCommState, overlapped ReadFile and
// WriteFile), so the Windows build needs nothing beyond Qt's base module. It offers the part of Qt
// Serial Port's class that ComPort uses, with the same names and error numbers, so ComPort and
// its messages are the same on every system.
#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

namespace serial {

class Win32SerialPort : public QObject {
    Q_OBJECT
public:
    // Numbered as Qt Serial Port numbers them: the codes appear in messages.
    enum SerialPortError {
        NoError,
        DeviceNotFoundError,
        PermissionError,
        OpenError,
        WriteError,
        ReadError,
        ResourceError,
        UnsupportedOperationError,
        UnknownError,
        TimeoutError,
        NotOpenError
    };
    Q_ENUM(SerialPortError)
    enum DataBits { Data8 = 8 };
    enum Parity { NoParity = 0 };
    enum StopBits { OneStop = 1 };
    enum FlowControl { NoFlowControl = 0 };
    enum Direction { Input = 1, Output = 2, AllDirections = Input | Output };

    explicit Win32SerialPort(QObject* parent = nullptr);
    ~Win32SerialPort() override;

    // "COMn" (any name the system knows as a device under \\.\).
    void setPortName(const QString& name) { name_ = name; }
    // Only 8N1 without flow control is offered: the board speaks nothing else.
    void setDataBits(DataBits) {}
    void setParity(Parity) {}
    void setStopBits(StopBits) {}
    void setFlowControl(FlowControl) {}
    bool setBaudRate(qint32 baud)
    {
        baud_ = baud;
        return true;
    }

    bool open(QIODevice::OpenMode mode);
    void close();
    bool isOpen() const { return handle_ != nullptr; }
    // Best effort: a port without modem lines (Wine's link to a pseudo-terminal) ignores them.
    bool setDataTerminalReady(bool on);
    bool setRequestToSend(bool on);

    SerialPortError error() const { return error_; }
    QString errorString() const { return errorText_; }
    void clearError();

    // How a blocking write ended.
    enum class End { Done, Stalled, Gone, Failed, Cancelled };
    struct WriteResult {
        qint64 sent = 0;
        End end = End::Done;
        QString reason;  // the system's words, for Gone and Failed
    };
    // Writes every byte to the port's `handle` (overlapped), waiting on the event `done` (a
    // manual-reset HANDLE of the caller's own) while they go out; ends Stalled when no byte went
    // out for `stallMs`, Gone when the device went away, Cancelled as soon as the event `cancel`
    // (a HANDLE; nullptr: none) is set. Touches no port object: a writer on another thread brings
    // the handle and events it needs, and the port's reading thread goes on beside it.
    static WriteResult writeAll(qintptr handle, void* done, const char* data, qint64 count, int stallMs,
                                void* cancel = nullptr);

    // Buffered writing as Qt Serial Port offers it; here every write is complete on return (or
    // failed), so nothing is ever left queued.
    qint64 write(const char* data, qint64 count);
    qint64 bytesToWrite() const { return 0; }
    bool waitForBytesWritten(int) { return true; }
    bool clear(Direction directions);

    qint64 bytesAvailable() const;
    qint64 read(char* data, qint64 count);
    qintptr handle() const { return reinterpret_cast<qintptr>(handle_); }

signals:
    void readyRead();
    void errorOccurred(serial::Win32SerialPort::SerialPortError error);

private:
    void readLoop();
    void setError(SerialPortError code, const QString& text);
    void stopReader();

    QString name_;
    qint32 baud_ = 9600;
    void* handle_ = nullptr;  // HANDLE; nullptr when closed
    void* stopEvent_ = nullptr;
    void* writeEvent_ = nullptr;  // write()'s overlapped event, made once per open
    quint64 session_ = 0;  // counts opens: news of an earlier one is not for this one
    SerialPortError error_ = NoError;
    QString errorText_;

    // Shared with the reading thread.
    mutable std::mutex mutex_;
    QByteArray received_;
    std::thread reader_;
    std::atomic<bool> announced_{false};
};

}  // namespace serial

// Qt Serial Port is not part of the Windows build: ComPort and the code that names its error
// numbers see the Win32 port under the class name they know.
using QSerialPort = serial::Win32SerialPort;

#pragma once
// The serial port as the program uses it: a small layer over QSerialPort (on Windows over the
// Win32 port of Win32SerialPort.h, which offers the same class).
#include <QByteArray>
#include <QObject>
#include <QString>
#ifdef _WIN32
#include "serial/Win32SerialPort.h"
#else
#include <QSerialPort>
#endif

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace serial {

class TtyWriter;  // TtyWriter.h, POSIX systems only

// A device's own output queue, as the buffered write uses it: bytes are queued, then go out while
// the writer waits. QSerialPort's queue serves the real port (the way Windows writes); tests put in
// a device that fails after a given number of bytes.
class OutputQueue {
public:
    virtual ~OutputQueue() = default;
    // Queues the bytes; false when the device refuses them.
    virtual bool append(const char* data, qint64 count) = 0;
    // Queued bytes not yet handed to the line.
    virtual qint64 pending() const = 0;
    // Waits up to `ms` for queued bytes to go out; false when none did or the device failed.
    virtual bool drain(int ms) = 0;
    // Drops whatever is still queued.
    virtual void discard() = 0;
    // Why the last append or drain failed; the code is a QSerialPort::SerialPortError, with
    // NoError or TimeoutError when the device simply took nothing in time.
    virtual QString errorText() const = 0;
    virtual int errorCode() const = 0;
};

// Errors of the port; the message ends in " (error code: N)", N being the QSerialPort error
// number (QSerialPort::SerialPortError).
class ComPortError : public std::runtime_error {
public:
    enum class Kind {
        Other,
        Stalled,    // a write made no progress for the timeout; the device is still there
        Gone,       // the device went away
        Cancelled,  // a write waited and a stop was asked for (SetCancelDescriptor)
    };
    explicit ComPortError(const std::string& message, Kind kind = Kind::Other)
        : std::runtime_error(message), kind_(kind)
    {
    }
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// 8 data bits, no parity, 1 stop bit, no flow control; DTR and RTS off where the device has
// those lines. Received bytes are announced by RxChar, always through the event loop and never
// while a Write blocks, and never again while a slot of RxChar is still running.
class ComPort : public QObject {
    Q_OBJECT
public:
    explicit ComPort(QObject* parent = nullptr);
    ~ComPort() override;

    // A list name, "COM1" .. "COM20"; resolved to a device by PortNames at each Open.
    QString Port() const { return port_; }
    void SetPort(const QString& name) { port_ = name; }
    qint32 BaudRate() const { return baud_; }
    void SetBaudRate(qint32 baud) { baud_ = baud; }

    // Throws ComPortError and stays closed on failure. On POSIX systems the device is held by
    // this program alone (TIOCEXCL, and an exclusive flock that holds for root too), raw from
    // the first moment, with what was waiting dropped; a close of the port before that is still
    // going on is waited for first (PortCloser bounds it).
    void Open();
    // Does nothing when closed. Returns at once however long the device would hold the close:
    // the device is let go on PortCloser's thread, left raw (its echo stays off for the next open).
    void Close();
    // Open, and the device has not gone away since.
    bool Connected() const;

    // Returns when every byte has been handed to the device; throws ComPortError when the port
    // is not open, the device went away, or no byte could be written for WriteTimeout() ms.
    //
    // The board counts bytes: a write that fails after part of it reached the line leaves the
    // rest owed. The owed bytes go out first, before anything else, at the next Write; Close,
    // Open and a device that goes away forgive them (the board starts afresh then).
    qint64 Write(const void* buffer, qint64 count);
    // Bytes of a failed write still owed to the line; while a write on another thread goes
    // on, as they were when it began (it pays them first).
    qint64 OwedBytes() const { return busy_ ? busyOwed_ : own_.debt.size(); }
    // Hands the owed bytes to the device, waiting at most `waitMs` for progress; true once
    // nothing is owed, false while the device still takes nothing (what went out is paid).
    // Throws ComPortError as Write does, but never for a stall.
    bool FinishOwed(int waitMs);
    // The device echoed what it received until the last Open made it raw (its settings from
    // before had echo on): the board may hold the start of a line it did not send itself.
    bool EchoedAtOpen() const { return echoedAtOpen_; }
    // Drops every received byte not yet read.
    void DiscardInput();
    // Received bytes waiting to be read.
    qint64 InputCount();
    // Up to `count` waiting bytes, at once; 0 when none can be read.
    qint64 Read(void* buffer, qint64 count);

    // Longest wait for progress of a write before it counts as stalled.
    int WriteTimeout() const { return writeTimeout_; }
    void SetWriteTimeout(int ms) { writeTimeout_ = ms; }

    // A descriptor that becomes readable when the program is asked to stop (-1: none). A write
    // that has to wait watches it and fails at once as Cancelled, owing its rest as a stall
    // does. POSIX writes only; elsewhere it is not watched.
    void SetCancelDescriptor(int fd) { cancelFd_ = fd; }

    // ---- a write whose wait for the device runs on another thread (FrameWriter)
    // How far a write got: `sent` bytes reached the line; on failure, why.
    struct Sent {
        qint64 sent = 0;
        bool ok = true;
        bool gone = false;  // the device went away
        ComPortError::Kind kind = ComPortError::Kind::Other;
        QString reason;
        int code = 0;
        // A write that failed after `sent` bytes; one whose device went away is Gone whatever
        // `kind` says.
        static Sent failed(qint64 sent, const QString& reason, int code, bool gone, ComPortError::Kind kind)
        {
            Sent result;
            result.sent = sent;
            result.ok = false;
            result.gone = gone;
            result.kind = gone ? ComPortError::Kind::Gone : kind;
            result.reason = reason;
            result.code = code;
            return result;
        }
    };
    // Whoever writes on another thread (FrameWriter): Close and Open end its write first.
    class WriteOwner {
    public:
        // Cuts the write in progress short and waits for it; FinishWrite has run when it returns.
        virtual void EndWrite() = 0;

    protected:
        ~WriteOwner() = default;
    };
    // Everything a write works with: the device's descriptor or handle and the cut as the write
    // found them, its stall time, the owed rest, and the thread's own means of writing (on POSIX
    // systems its writer, on Windows its overlapped write event). The port has one for its own thread's writes; a write on another thread is
    // held by its writer (FrameWriter) from StartWrite to FinishWrite, the owed rest moved into
    // it meanwhile, so that the other thread touches nothing of the port's.
    class Transfer {
    public:
        Transfer() = default;
        Transfer(const Transfer&) = delete;
        Transfer& operator=(const Transfer&) = delete;
        // The device's descriptor or handle and the cut, as StartWrite set them: for the writing
        // thread's wait on the driver's output queue.
        qintptr Handle() const { return handle; }
        qintptr Cancel() const { return cancel; }

    private:
        friend class ComPort;
        qintptr handle = -1;
        qintptr cancel = -1;
        int timeoutMs = 0;
        QByteArray debt;
        std::unique_ptr<TtyWriter, void (*)(TtyWriter*)> tty{nullptr, nullptr};
#ifdef _WIN32
        // A HANDLE, made by the first write through this transfer and kept for the next ones.
        std::unique_ptr<void, void (*)(void*)> writeEvent{nullptr, nullptr};
#endif
    };
    // The port is written straight to its device now (no queue of this thread's objects), so
    // that another thread can wait for the device.
    bool DirectToDevice() const;
    // This thread: Write's checks, throwing as Write does; from then on the port is busy. While
    // busy it must be neither written, closed nor opened here; received bytes are announced only
    // after FinishWrite, and a device that goes away is dropped then. `cancel` cuts the write
    // short: a descriptor that becomes readable (POSIX), an event that is set (Windows). Close
    // and Open end the write through `owner` before they touch the port. `transfer` takes the
    // owed rest until FinishWrite.
    void StartWrite(Transfer& transfer, qintptr cancel, WriteOwner& owner);
    // One other thread, once between the two: Write's work with the device (owed bytes first,
    // the rest of a failed write owed), watching `cancel` of StartWrite instead of the stop
    // descriptor. Touches only `transfer` (and WriteProgress()).
    Sent TransferWrite(Transfer& transfer, const char* data, qint64 count);
    // This thread, after TransferWrite has returned: the port is free again and has the owed
    // rest back; throws what Write would have thrown for `sent`.
    void FinishWrite(Transfer& transfer, const Sent& sent);
    bool Busy() const { return busy_; }
    // Bytes that reached the line since the port opened; any thread. A write in progress that
    // leaves it unchanged stands still.
    std::int64_t WriteProgress() const { return progress_.load(std::memory_order_relaxed); }
    // WriteProgress() grows while a write goes on (POSIX), not only when it has ended (Windows).
    static bool WriteProgressLive();

    // The device the last Open used (empty before).
    QString DeviceName() const { return device_; }

    // Writes go through `queue` (not owned; nullptr for the port's own) instead of the port.
    // Unix writes the port's descriptor directly and uses a queue only when one is put in.
    void SetOutputQueue(OutputQueue* queue) { injected_ = queue; }

signals:
    // Received bytes are waiting; count is how many at the time of delivery.
    void RxChar(int count);
    // The device went away while the port was open (from the event loop, once per open);
    // Connected() is false from then on.
    void LineDown();

private:
    // The port's own Transfer, as this thread's write finds the port now.
    Transfer& OwnTransfer();
    // Owed bytes first, then these; books the rest of a failed write as owed.
    Sent SendOwedThen(Transfer& t, const char* data, qint64 count);
    Sent Send(Transfer& t, const char* data, qint64 count);
    // Throws unless the port can be written.
    void CheckWritable();
    // Sends what is owed; keeps what did not go out unless the device went away.
    Sent PayDebt(Transfer& t);
    Sent SendQueued(OutputQueue& queue, const char* data, qint64 count);
    // The platform's way to the device (ComPort_unix.cpp, ComPort_win.cpp).
    Sent SendToDevice(Transfer& t, const char* data, qint64 count);
    void OnReadyRead();
    void OnError(QSerialPort::SerialPortError error);
    // A device that went away: nothing is owed to it, and it is closed from the event loop.
    void DropLostDevice();
    void ScheduleDelivery();
    void Deliver();
    [[noreturn]] void FailWrite(const QString& reason, int code,
                                ComPortError::Kind kind = ComPortError::Kind::Other);
    void ForgiveDebt() { own_.debt.clear(); }
    void EndWriteInProgress();
    // The platform's hold on the device beside the port's own descriptor (ComPort_unix.cpp,
    // ComPort_win.cpp): taken before the port opens, let go after it has closed. `drain`: what
    // the device still has queued may go out first.
    void ClaimDevice();
    void ReleaseDevice(bool drain);

    class SerialQueue;
    QSerialPort serial_;
    std::unique_ptr<OutputQueue> ownQueue_;
    // This thread's writes. POSIX: its writer goes straight to the device, with the timer that
    // bounds its blocking write; made by the first write after Open that has to wait, dropped
    // by Close; it brings its own deleter, so this file needs only its name.
    Transfer own_;
    OutputQueue* injected_ = nullptr;
    QString port_ = QStringLiteral("COM1");
    QString device_;
    qint32 baud_ = 9600;
    int writeTimeout_ = 5000;
    int cancelFd_ = -1;
    int claim_ = -1;             // POSIX: the descriptor that holds the device and its lock
    bool echoedAtOpen_ = false;
    bool lineStuck_ = false;     // the last write stalled or was cut: nothing queued will move
    std::atomic<std::int64_t> progress_{0};
    bool lineDown_ = false;       // the device went away; the port only waits to be closed
    int lineDownCode_ = 0;
    bool deliveryPosted_ = false;
    bool delivering_ = false;
    bool redeliver_ = false;
    bool busy_ = false;       // between StartWrite and FinishWrite
    WriteOwner* busyOwner_ = nullptr;
    qint64 busyOwed_ = 0;     // the owed rest that StartWrite handed to the transfer
};

}  // namespace serial

#include "serial/ComPort.h"

#include <QMetaObject>

#include <algorithm>
#include <climits>
#include <cstring>

#include "serial/PortNames.h"

namespace serial {

namespace {
int codeOf(QSerialPort::SerialPortError error)
{
    return static_cast<int>(error);
}
}  // namespace

// The port's own output buffer.
class ComPort::SerialQueue final : public OutputQueue {
public:
    explicit SerialQueue(QSerialPort& port) : port_(port) {}
    bool append(const char* data, qint64 count) override
    {
        port_.clearError();
        return port_.write(data, count) == count;
    }
    qint64 pending() const override { return port_.bytesToWrite(); }
    bool drain(int ms) override { return port_.waitForBytesWritten(ms); }
    void discard() override
    {
        if (port_.isOpen() && port_.bytesToWrite() > 0)
            port_.clear(QSerialPort::Output);
    }
    QString errorText() const override { return port_.errorString(); }
    int errorCode() const override { return codeOf(port_.error()); }

private:
    QSerialPort& port_;
};

ComPort::ComPort(QObject* parent) : QObject(parent), ownQueue_(std::make_unique<SerialQueue>(serial_))
{
    connect(&serial_, &QSerialPort::readyRead, this, &ComPort::OnReadyRead);
    connect(&serial_, &QSerialPort::errorOccurred, this, &ComPort::OnError);
}

ComPort::~ComPort()
{
    Close();
}

void ComPort::Open()
{
    Close();  // ends a write in progress first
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
    ClaimDevice();
    if (!serial_.open(QIODevice::ReadWrite)) {
        const QString reason = serial_.errorString();
        const int code = codeOf(serial_.error());
        serial_.close();
        serial_.clearError();
        ReleaseDevice(false);
        throw ComPortError(
            QStringLiteral("Cannot open port %1 (%2): %3 (error code: %4)").arg(port_, device_, reason).arg(code).toStdString());
    }
    // What came in before the line was raw is no reply to anything of ours: a USB-CDC device
    // hands over at the open what the board sent while the port was closed, and the settings
    // the device had until then (the system's: CR turned into LF) would glue that stale line to
    // the board's answer to the search.
    serial_.clear(QSerialPort::Input);
    // Best effort: a pseudo-terminal or a USB-CDC device may have no modem lines.
    serial_.setDataTerminalReady(false);
    serial_.setRequestToSend(false);
    serial_.clearError();
    lineDown_ = false;
    lineDownCode_ = 0;
    lineStuck_ = false;
    progress_.store(0, std::memory_order_relaxed);
}

void ComPort::EndWriteInProgress()
{
    // The writer's thread touches the device and the owed bytes until FinishWrite.
    if (busy_ && busyOwner_)
        busyOwner_->EndWrite();
}

void ComPort::Close()
{
    EndWriteInProgress();
    // Queued output of a line that stands still will not go out: no reason to wait for it.
    const bool drain = !lineStuck_ && own_.debt.isEmpty() && !lineDown_;
    ForgiveDebt();
    own_.tty.reset();
    lineDown_ = false;
    lineDownCode_ = 0;
    lineStuck_ = false;
    if (serial_.isOpen())
        serial_.close();
    serial_.clearError();
    ReleaseDevice(drain);
}

void ComPort::DiscardInput()
{
    if (serial_.isOpen())
        serial_.clear(QSerialPort::Input);
}

bool ComPort::Connected() const
{
    return serial_.isOpen() && !lineDown_;
}

void ComPort::FailWrite(const QString& reason, int code, ComPortError::Kind kind)
{
    if (kind == ComPortError::Kind::Stalled || kind == ComPortError::Kind::Cancelled)
        lineStuck_ = true;
    // What has not gone out is dropped: it must not trickle out later behind the next write.
    if (serial_.isOpen() && serial_.bytesToWrite() > 0)
        serial_.clear(QSerialPort::Output);
    serial_.clearError();
    throw ComPortError(QStringLiteral("Error writing to %1: %2 (error code: %3)").arg(port_, reason).arg(code).toStdString(),
                       kind);
}

qint64 ComPort::Write(const void* buffer, qint64 count)
{
    CheckWritable();
    if (count <= 0)
        return 0;
    const Sent done = SendOwedThen(OwnTransfer(), static_cast<const char*>(buffer), count);
    if (!done.ok)
        FailWrite(done.reason, done.code, done.kind);
    lineStuck_ = false;
    return count;
}

ComPort::Transfer& ComPort::OwnTransfer()
{
    own_.handle = serial_.isOpen() ? serial_.handle() : -1;
    own_.cancel = cancelFd_;
    own_.timeoutMs = writeTimeout_;
    return own_;
}

ComPort::Sent ComPort::SendOwedThen(Transfer& t, const char* data, qint64 count)
{
    if (!t.debt.isEmpty()) {
        const Sent paid = PayDebt(t);
        if (!paid.ok)
            return paid;
    }
    const Sent done = Send(t, data, count);
    // Only a write that started owes its rest; one that never began leaves the line in step.
    if (!done.ok && !done.gone && done.sent > 0)
        t.debt = QByteArray(data + done.sent, count - done.sent);
    return done;
}

void ComPort::StartWrite(Transfer& transfer, qintptr cancel, WriteOwner& owner)
{
    CheckWritable();
    transfer.handle = serial_.handle();
    transfer.cancel = cancel;
    transfer.timeoutMs = writeTimeout_;
    transfer.debt.swap(own_.debt);
    busyOwed_ = transfer.debt.size();
    busyOwner_ = &owner;
    busy_ = true;
}

ComPort::Sent ComPort::TransferWrite(Transfer& transfer, const char* data, qint64 count)
{
    if (count <= 0)
        return {};
    return SendOwedThen(transfer, data, count);
}

void ComPort::FinishWrite(Transfer& transfer, const Sent& sent)
{
    own_.debt.swap(transfer.debt);
    transfer.debt.clear();
    busy_ = false;
    busyOwner_ = nullptr;
    busyOwed_ = 0;
    if (lineDown_ && serial_.isOpen())
        DropLostDevice();
    if (redeliver_ && !delivering_) {
        redeliver_ = false;
        ScheduleDelivery();
    }
    if (!sent.ok)
        FailWrite(sent.reason, sent.code, sent.kind);
    lineStuck_ = false;
}

void ComPort::CheckWritable()
{
    if (lineDown_) {
        ForgiveDebt();
        FailWrite(QStringLiteral("the device is no longer connected"), lineDownCode_, ComPortError::Kind::Gone);
    }
    if (!serial_.isOpen())
        FailWrite(QStringLiteral("the port is not open"), codeOf(QSerialPort::NotOpenError));
}

ComPort::Sent ComPort::PayDebt(Transfer& t)
{
    const Sent paid = Send(t, t.debt.constData(), t.debt.size());
    if (paid.ok || paid.gone)
        t.debt.clear();
    else
        t.debt.remove(0, paid.sent);
    return paid;
}

bool ComPort::FinishOwed(int waitMs)
{
    CheckWritable();
    if (own_.debt.isEmpty())
        return true;
    Transfer& t = OwnTransfer();
    t.timeoutMs = waitMs;
    const Sent paid = PayDebt(t);
    if (paid.ok) {
        lineStuck_ = false;
        return true;
    }
    if (paid.kind == ComPortError::Kind::Stalled) {
        lineStuck_ = true;
        return false;
    }
    FailWrite(paid.reason, paid.code, paid.kind);
}

ComPort::Sent ComPort::Send(Transfer& t, const char* data, qint64 count)
{
    // A write on another thread never has a queue (DirectToDevice): only this thread's own.
    if (&t == &own_ && injected_)
        return SendQueued(*injected_, data, count);
    return SendToDevice(t, data, count);
}

ComPort::Sent ComPort::SendQueued(OutputQueue& queue, const char* data, qint64 count)
{
    const auto fail = [&](const QString& reason, int code, bool gone) {
        // The queue held only these bytes: what is still queued never reached the line.
        const qint64 sent = std::max<qint64>(0, count - queue.pending());
        queue.discard();
        return Sent::failed(sent, reason, code, gone,
                            code == codeOf(QSerialPort::TimeoutError) ? ComPortError::Kind::Stalled
                                                                      : ComPortError::Kind::Other);
    };
    const QString goneText = QStringLiteral("the device is no longer connected");
    if (!queue.append(data, count))
        return fail(queue.errorText(), queue.errorCode(), queue.errorCode() == codeOf(QSerialPort::ResourceError));
    while (queue.pending() > 0) {
        if (lineDown_)
            return fail(goneText, lineDownCode_, true);
        if (queue.drain(writeTimeout_))
            continue;
        if (queue.pending() == 0)
            break;
        if (lineDown_)
            return fail(goneText, lineDownCode_, true);
        const int code = queue.errorCode();
        if (code == codeOf(QSerialPort::TimeoutError) || code == codeOf(QSerialPort::NoError))
            return fail(QStringLiteral("the device takes no more data (write timed out)"),
                        codeOf(QSerialPort::TimeoutError), false);
        return fail(queue.errorText(), code, code == codeOf(QSerialPort::ResourceError));
    }
    Sent result;
    result.sent = count;
    return result;
}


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

void ComPort::OnReadyRead()
{
    // May come from inside waitForBytesWritten: never call out from here; the announcement
    // runs at the next turn of the event loop, after the writing handler has returned.
    ScheduleDelivery();
}

void ComPort::OnError(QSerialPort::SerialPortError error)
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
    // Another thread may be writing the device: FinishWrite lets it go.
    if (!busy_)
        DropLostDevice();
}

void ComPort::DropLostDevice()
{
    ForgiveDebt();
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (lineDown_ && serial_.isOpen() && !busy_) {
                serial_.close();
                serial_.clearError();
                ReleaseDevice(false);
                emit LineDown();
            }
        },
        Qt::QueuedConnection);
}

void ComPort::ScheduleDelivery()
{
    if (deliveryPosted_)
        return;
    deliveryPosted_ = true;
    QMetaObject::invokeMethod(this, &ComPort::Deliver, Qt::QueuedConnection);
}

void ComPort::Deliver()
{
    deliveryPosted_ = false;
    // One announcement at a time: a slot that lets events run must not see itself again; what
    // arrived meanwhile is announced once it has returned. Nor while another thread writes:
    // what came during a write is announced after it.
    if (delivering_ || busy_) {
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
                port->ScheduleDelivery();
            }
        }
    } done{this};
    emit RxChar(waiting > qint64(INT_MAX) ? INT_MAX : int(waiting));
}

}  // namespace serial

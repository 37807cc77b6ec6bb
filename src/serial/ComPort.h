#pragma once
// The serial port as the program uses it: a small layer over QSerialPort.
#include <QObject>
#include <QSerialPort>
#include <QString>

#include <stdexcept>

namespace serial {

// Errors of the port; the message ends in " (error code: N)", N being the QSerialPort error
// number (QSerialPort::SerialPortError).
class ComPortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
    void setPort(const QString& name) { port_ = name; }
    qint32 BaudRate() const { return baud_; }
    void setBaudRate(qint32 baud) { baud_ = baud; }

    void Open();   // throws ComPortError and stays closed on failure
    void Close();  // does nothing when closed
    // Open, and the device has not gone away since.
    bool Connected() const;

    // Returns when every byte has been handed to the device; throws ComPortError when the port
    // is not open, the device went away, or no byte could be written for writeTimeout() ms.
    qint64 Write(const void* buffer, qint64 count);
    // Received bytes waiting to be read.
    qint64 InputCount();
    // Up to `count` waiting bytes, at once; 0 when none can be read.
    qint64 Read(void* buffer, qint64 count);

    // Longest wait for progress of a write before it counts as stalled.
    int writeTimeout() const { return writeTimeout_; }
    void setWriteTimeout(int ms) { writeTimeout_ = ms; }

    // The device the last Open used (empty before).
    QString deviceName() const { return device_; }

signals:
    // Received bytes are waiting; count is how many at the time of delivery.
    void RxChar(int count);

private:
#ifdef Q_OS_UNIX
    void writeDirect(const char* data, qint64 count);
#endif
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    void scheduleDelivery();
    void deliver();
    [[noreturn]] void failWrite(const QString& reason, int code);

    QSerialPort serial_;
    QString port_ = QStringLiteral("COM1");
    QString device_;
    qint32 baud_ = 9600;
    int writeTimeout_ = 5000;
    bool lineDown_ = false;       // the device went away; the port only waits to be closed
    int lineDownCode_ = 0;
    bool deliveryPosted_ = false;
    bool delivering_ = false;
    bool redeliver_ = false;
};

}  // namespace serial

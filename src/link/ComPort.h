#pragma once
// The serial port as the program uses it.
#include <QObject>
#include <QString>

#include <stdexcept>

namespace serial {

// Errors of the port; the message ends in " (error code: N)".
class ComPortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ComPort : public QObject {
    Q_OBJECT
public:
    explicit ComPort(QObject* parent = nullptr);
    ~ComPort() override;

    QString Port() const { return port_; }
    void setPort(const QString& name) { port_ = name; }
    qint32 BaudRate() const { return baud_; }
    void setBaudRate(qint32 baud) { baud_ = baud; }

    void Open();   // throws ComPortError and stays closed on failure
    void Close();  // does nothing when closed; may throw
    bool Connected() const;

    // Returns when every byte is out; throws ComPortError on failure or stall.
    qint64 Write(const void* buffer, qint64 count);
    qint64 InputCount();
    qint64 Read(void* buffer, qint64 count);

signals:
    // Received bytes are waiting; always delivered through the event loop.
    void RxChar(int count);

private:
    QString port_ = QStringLiteral("COM1");
    qint32 baud_ = 9600;
};

}  // namespace serial

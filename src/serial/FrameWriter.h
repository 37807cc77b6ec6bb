#pragma once
// Writes a frame on a thread of its own, so that the thread that owns the port (the window's)
// never waits for the device. The port stays where it lives and keeps every rule of a write
// (the stall bound, the owed rest); only the wait moves: ComPort::StartWrite on the port's
// thread, ComPort::TransferWrite on the writer's, ComPort::FinishWrite back on the port's.
#include <QMutex>
#include <QObject>
#include <QWaitCondition>

#include "serial/ComPort.h"

class QThread;

namespace serial {

class FrameWriter : public QObject {
    Q_OBJECT
public:
    explicit FrameWriter(ComPort& port, QObject* parent = nullptr);
    ~FrameWriter() override;  // cuts a write in progress short and ends the thread

    // The port can be written from the writer's thread now; otherwise ComPort::Write here.
    bool CanStart() const;
    // Begins handing `count` bytes at `data` to the port; they must stay unchanged until the
    // write is finished. Throws as ComPort::Write does when the port cannot be written.
    void Start(const char* data, qint64 count);
    // A write was started and not yet finished.
    bool Busy() const { return busy_; }
    // The write in progress has returned on the writer's thread; Finish() will not wait.
    bool Ended() const;
    // Waits for the write in progress and books it on the port; throws what ComPort::Write
    // would have thrown. Nothing when no write is in progress.
    void Finish();
    // Cuts the write in progress short as a stop does (the rest stays owed until the port
    // closes), waits for it and books it quietly.
    void Abandon();

signals:
    // A write returned on the writer's thread (delivered through the event loop): Finish().
    void ended();

private:
    void run(const char* data, qint64 count);
    void clearCancel();

    ComPort& port_;
    QThread* thread_ = nullptr;
    QObject* worker_ = nullptr;  // lives on thread_
    bool busy_ = false;
    int cancel_[2] = {-1, -1};   // a pipe: a byte in it cuts the write short

    mutable QMutex mutex_;
    QWaitCondition returned_;
    bool done_ = true;           // guarded by mutex_
    ComPort::Sent sent_;         // guarded by mutex_
};

}  // namespace serial

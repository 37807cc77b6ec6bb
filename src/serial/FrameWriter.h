#pragma once
// Writes a frame on a thread of its own, so that the thread that owns the port (the window's)
// never waits for the device. The port stays where it lives and keeps every rule of a write
// (the stall bound, the owed rest); only the wait moves: ComPort::StartWrite on the port's
// thread, ComPort::TransferWrite on the writer's, ComPort::FinishWrite back on the port's.
//
// The write counts as returned once the device's driver holds no more than about a millisecond
// of the line's bytes (OutputDrain), so that the next picture is as fresh as the line allows.
//
// A frame costs no allocation: the writer's thread waits on a condition for the next frame,
// and its end reaches the port's thread through a wake-up that thread owns (WriterWakeup), not
// through a posted event.
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QWaitCondition>

#include <memory>

#include "serial/ComPort.h"

namespace serial {

class WriterWakeup;

class FrameWriter : public QObject, private ComPort::WriteOwner {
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
    // A write returned on the writer's thread and waits to be booked: Finish() will not wait.
    // Emitted on the port's thread from its event loop (never from inside Start or Finish), and
    // never for a write already booked.
    void ended();

private:
    class Thread : public QThread {
    public:
        explicit Thread(FrameWriter& writer) : writer_(writer) {}

    protected:
        void run() override { writer_.serve(); }

    private:
        FrameWriter& writer_;
    };

    // The port closes or opens while the write is in progress.
    void EndWrite() override { Abandon(); }
    // The writer's thread: one frame after another until asked to quit.
    void serve();
    void stopThread();
    void onWakeup();

    ComPort& port_;
    ComPort::Transfer transfer_;  // the port's part of the write in progress, and this thread's writer
    std::unique_ptr<WriterWakeup> wakeup_;
    std::unique_ptr<Thread> thread_;
    bool busy_ = false;

    mutable QMutex mutex_;
    QWaitCondition work_;      // a frame to write, or quit
    QWaitCondition returned_;  // the frame's write returned
    // Guarded by mutex_.
    const char* data_ = nullptr;
    qint64 count_ = 0;
    bool pending_ = false;
    bool quit_ = false;
    bool done_ = true;
    ComPort::Sent sent_;
};

}  // namespace serial

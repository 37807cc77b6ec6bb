#include "serial/FrameWriter.h"

#include <QMutexLocker>

#include <exception>

#include "serial/OutputDrain.h"
#include "serial/WriterWakeup.h"

namespace serial {

FrameWriter::FrameWriter(ComPort& port, QObject* parent)
    : QObject(parent), port_(port), wakeup_(std::make_unique<WriterWakeup>([this] { onWakeup(); }))
{
}

FrameWriter::~FrameWriter()
{
    Abandon();
    stopThread();
}

void FrameWriter::stopThread()
{
    if (!thread_)
        return;
    {
        QMutexLocker lock(&mutex_);
        quit_ = true;
    }
    work_.wakeAll();
    thread_->wait();
    thread_.reset();
}

bool FrameWriter::CanStart() const
{
    // Without a way to cut it short, a write there could hold a close for the stall time.
    return !busy_ && wakeup_->valid() && port_.DirectToDevice();
}

void FrameWriter::Start(const char* data, qint64 count)
{
    port_.StartWrite(transfer_, wakeup_->cancelHandle(), *this);
    if (!thread_) {
        // Made with the first frame, by the port's thread: it inherits that thread's blocked signals.
        thread_ = std::make_unique<Thread>(*this);
        thread_->setObjectName(QStringLiteral("frame writer"));
        thread_->start();
    }
    {
        QMutexLocker lock(&mutex_);
        data_ = data;
        count_ = count;
        pending_ = true;
        done_ = false;
    }
    busy_ = true;
    work_.wakeOne();
}

void FrameWriter::serve()
{
    QMutexLocker lock(&mutex_);
    for (;;) {
        while (!pending_ && !quit_)
            work_.wait(&mutex_);
        if (quit_)
            return;
        pending_ = false;
        const char* const data = data_;
        const qint64 count = count_;
        PortQueueProbe probe(transfer_.Handle(), transfer_.Cancel());
        lock.unlock();

        ComPort::Sent sent;
        try {
            OutputDrain drain(probe);
            sent = port_.TransferWrite(transfer_, data, count);
            // A write that failed has nothing to wait for.
            if (sent.ok)
                drain.wait(count);
        } catch (const std::exception& e) {
            sent.ok = false;
            sent.reason = QString::fromUtf8(e.what());
        }

        lock.relock();
        sent_ = sent;
        done_ = true;
        returned_.wakeAll();
        wakeup_->notifyReturned();
    }
}

void FrameWriter::onWakeup()
{
    // A write already booked by a wait (Finish) leaves a stale wake-up: nothing to say then.
    if (Ended())
        emit ended();
}

bool FrameWriter::Ended() const
{
    QMutexLocker lock(&mutex_);
    return busy_ && done_;
}

void FrameWriter::Finish()
{
    if (!busy_)
        return;
    ComPort::Sent sent;
    {
        QMutexLocker lock(&mutex_);
        while (!done_)
            returned_.wait(&mutex_);
        sent = sent_;
        sent_ = {};
    }
    busy_ = false;
    wakeup_->clearCancel();
    port_.FinishWrite(transfer_, sent);
}

void FrameWriter::Abandon()
{
    if (!busy_)
        return;
    wakeup_->cancel();
    try {
        Finish();
    } catch (const ComPortError&) {
        // Cut short on purpose: the caller closes the port, which forgives the rest.
    }
}

}  // namespace serial

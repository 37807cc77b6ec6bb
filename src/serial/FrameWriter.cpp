#include "serial/FrameWriter.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

#include <exception>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace serial {

FrameWriter::FrameWriter(ComPort& port, QObject* parent) : QObject(parent), port_(port)
{
#ifdef Q_OS_UNIX
    if (::pipe2(cancel_, O_CLOEXEC | O_NONBLOCK) != 0)
        cancel_[0] = cancel_[1] = -1;
#endif
}

FrameWriter::~FrameWriter()
{
    Abandon();
    if (thread_) {
        thread_->quit();
        thread_->wait();
        delete worker_;
        delete thread_;
    }
#ifdef Q_OS_UNIX
    for (const int fd : cancel_)
        if (fd >= 0)
            ::close(fd);
#endif
}

bool FrameWriter::CanStart() const
{
    // Without a way to cut it short, a write there could hold a close for the stall time.
    return !busy_ && cancel_[0] >= 0 && port_.DirectToDevice();
}

void FrameWriter::Start(const char* data, qint64 count)
{
    port_.StartWrite(cancel_[0]);
    if (!thread_) {
        // Made with the first frame, by the port's thread: it inherits that thread's blocked signals.
        thread_ = new QThread;
        thread_->setObjectName(QStringLiteral("frame writer"));
        worker_ = new QObject;
        worker_->moveToThread(thread_);
        thread_->start();
    }
    {
        QMutexLocker lock(&mutex_);
        done_ = false;
    }
    busy_ = true;
    QMetaObject::invokeMethod(worker_, [this, data, count] { run(data, count); }, Qt::QueuedConnection);
}

void FrameWriter::run(const char* data, qint64 count)
{
    ComPort::Sent sent;
    try {
        sent = port_.TransferWrite(data, count);
    } catch (const std::exception& e) {
        sent.ok = false;
        sent.reason = QString::fromUtf8(e.what());
    }
    {
        QMutexLocker lock(&mutex_);
        sent_ = sent;
        done_ = true;
    }
    returned_.wakeAll();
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
    clearCancel();
    port_.FinishWrite(sent);
}

void FrameWriter::Abandon()
{
    if (!busy_)
        return;
#ifdef Q_OS_UNIX
    const char byte = 1;
    [[maybe_unused]] const ssize_t put = ::write(cancel_[1], &byte, 1);
#endif
    try {
        Finish();
    } catch (const ComPortError&) {
        // Cut short on purpose: the caller closes the port, which forgives the rest.
    }
}

void FrameWriter::clearCancel()
{
#ifdef Q_OS_UNIX
    char bytes[16];
    while (::read(cancel_[0], bytes, sizeof bytes) > 0) {
    }
#endif
}

}  // namespace serial

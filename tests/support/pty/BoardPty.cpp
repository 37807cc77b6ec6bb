/*
 * Runs the test's end of a pseudo-terminal with two threads. A reader thread moves bytes from the
 * master into received_, while the test thread changes the reader's settings, takes bytes out and
 * writes replies straight to the master. mutex_ guards the buffer and the settings; a byte written
 * to the wake pipe makes the reader leave poll and look at the changed settings at once. The
 * reader must be joined before the descriptors it polls are closed, which is the order the
 * destructor and hangUp keep.
 */
#include "BoardPty.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace ptytest {

int lineSpeedOf(int fd);  // LineSpeed.cpp

namespace {
// Reads errno, so call it straight after the failing call, before a closeFd can change the value.
QString systemError(const char* what)
{
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(errno)));
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}
}  // namespace

BoardPty::BoardPty()
{
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    cfsetspeed(&raw, B9600);
    raw.c_cflag |= CLOCAL | CREAD;
    if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
        error_ = systemError("openpty");
        master_ = slave_ = -1;
        return;
    }
    slavePath_ = QString::fromLocal8Bit(name);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error_ = systemError("pipe2");
        // Closing the master makes isOpen() false for this failure too; the reader was never
        // started, so stopReader returns at once.
        closeFd(master_);
        closeFd(slave_);
        return;
    }
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    reader_ = std::thread([this] { readerLoop(); });
}

BoardPty::~BoardPty()
{
    stopReader();
    closeFd(master_);
    closeFd(slave_);
    closeFd(wakeRead_);
    closeFd(wakeWrite_);
}

void BoardPty::readerLoop()
{
    char chunk[4096];
    for (;;) {
        bool reading;
        qsizetype burst;
        qsizetype budget;
        int pause;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_)
                return;
            // A budget of 0 stops reading, -1 means no limit. With a budget of 10 and 6 bytes
            // read, 4 remain, the next read asks for at most 4, and at 0 the master is left out of
            // the poll.
            reading = reading_ && budget_ != 0;
            burst = burstBytes_;
            budget = budget_;
            pause = pauseMs_;
        }
        pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {master_, POLLIN, 0}};
        const int n = ::poll(fds, reading ? 2 : 1, 50);
        if (n < 0 && errno != EINTR)
            return;
        if (fds[0].revents & POLLIN) {
            char drop[64];
            while (::read(wakeRead_, drop, sizeof drop) > 0) {
            }
            continue;  // woken for a change: never read by the settings from before it
        }
        if (!reading || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        size_t want = burst > 0 && size_t(burst) < sizeof chunk ? size_t(burst) : sizeof chunk;
        if (budget > 0 && size_t(budget) < want)
            want = size_t(budget);
        const ssize_t got = ::read(master_, chunk, want);
        if (got > 0) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_.append(chunk, got);
                // The budget may have been lowered since it was copied above. Capping at budget_
                // keeps it from going negative: 3 left and 10 read gives 0, where -7 would count
                // as no limit.
                if (budget_ > 0)
                    budget_ -= std::min<qsizetype>(budget_, got);
                changed_.notify_all();
            }
            if (burst > 0 && pause > 0) {
                // Rests on the wake pipe, not in a sleep, so a change or a stop ends the pause
                // early; the byte stays there for the next round to drain.
                pollfd wake{wakeRead_, POLLIN, 0};
                ::poll(&wake, 1, pause);
            }
        } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
            // No slave open (EIO): wait instead of spinning on the ready flag.
            ::poll(nullptr, 0, 10);
        }
    }
}

void BoardPty::stopReader()
{
    if (!reader_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    const char wake = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wakeWrite_, &wake, 1);
    reader_.join();
}

QByteArray BoardPty::readExact(qsizetype n, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (received_.size() >= n || deadline.hasExpired()) {
                // Bytes past n stay for the next call: with 14 received and n = 10, 4 remain.
                const QByteArray out = received_.left(n);
                received_.remove(0, out.size());
                return out;
            }
        }
        // Events run without the lock, or the reader could not append while a handler of the
        // program blocks on a full pty.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(2), [&] { return received_.size() >= n; });
    }
}

QByteArray BoardPty::readAll(int settleMs)
{
    pumpEvents(settleMs);
    return takeReceived();
}

QByteArray BoardPty::takeReceived()
{
    std::lock_guard<std::mutex> lock(mutex_);
    QByteArray out;
    out.swap(received_);
    return out;
}

qsizetype BoardPty::receivedCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.size();
}

bool BoardPty::write(const QByteArray& bytes)
{
    if (master_ < 0)
        return false;
    QDeadlineTimer deadline(10000);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        // The master is non-blocking, so a full queue gives EAGAIN, which is retried until the
        // deadline. On false, part of the bytes may have been sent.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (deadline.hasExpired())
            return false;
        // The program's input queue is full: let it read.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd fd{master_, POLLOUT, 0};
        ::poll(&fd, 1, 5);
    }
    return true;
}

void BoardPty::setReading(bool on)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reading_ = on;
        // Either value of on clears a limit left by stopReadingAfter.
        budget_ = -1;
    }
    const char wake = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wakeWrite_, &wake, 1);
}

void BoardPty::stopReadingAfter(qsizetype n)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // reading_ stays as it is, so a paused reader takes nothing until setReading(true), which
        // also drops this limit.
        budget_ = n > 0 ? n : 0;
    }
    const char wake = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wakeWrite_, &wake, 1);
}

void BoardPty::setPace(qsizetype burstBytes, int pauseMs)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        burstBytes_ = burstBytes > 0 ? burstBytes : 0;
        pauseMs_ = pauseMs > 0 ? pauseMs : 0;
    }
    const char wake = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wakeWrite_, &wake, 1);
}

void BoardPty::hangUp()
{
    stopReader();
    closeFd(master_);
    closeFd(slave_);
    hungUp_ = true;
}

int BoardPty::lineSpeed() const
{
    // After hangUp slave_ is -1, and so is the result.
    return lineSpeedOf(slave_);
}

void BoardPty::pumpEvents(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

}  // namespace ptytest

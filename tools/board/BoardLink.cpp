/*
 * Connects a file descriptor to a BoardSession. Socket notifiers feed what the host writes to
 * session_.receive(), and the session answers through the SessionSink methods at the end, which
 * queue replies, decode and save frames and pass events on as signals. hostOpen_ governs both
 * directions: a hang-up clears it and the reply queue, and reopenPoll_ then looks for the host or
 * device until it is back. The descriptor has to be non-blocking, because replies are written from
 * the event loop until the line takes no more.
 */
#include "BoardLink.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace board {

namespace {
constexpr std::size_t kReadChunk = 65536;
}  // namespace

BoardLink::BoardLink(int masterFd, QObject* parent)
    : QObject(parent), session_(*this), buffer_(kReadChunk)
{
    attach(masterFd);
    quiet_.setSingleShot(true);
    quiet_.setInterval(kQuietGapMs);
    connect(&quiet_, &QTimer::timeout, this, [this] {
        if (!session_.inStopTail())
            return;
        session_.endStopTail();
        emit note(QStringLiteral("line quiet after the stop: %1 bytes after it taken as frames in flight")
                      .arg(session_.afterStopBytes()));
    });
    reopenPoll_.setInterval(kReopenPollMs);
    connect(&reopenPoll_, &QTimer::timeout, this, &BoardLink::watchForReopen);
    pace_.setSingleShot(true);
    pace_.setTimerType(Qt::PreciseTimer);
    connect(&pace_, &QTimer::timeout, this, [this] {
        if (hostOpen_)
            readable_->setEnabled(true);
    });
    clock_.start();
}

// Runs again with the new descriptor after a device was reopened, since a notifier stays bound to
// the one it was made for. The write notifier starts disabled: an idle line is nearly always
// writable and would wake the loop without end.
void BoardLink::attach(int fd)
{
    fd_ = fd;
    readable_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(readable_, &QSocketNotifier::activated, this, &BoardLink::readAvailable);
    writable_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    writable_->setEnabled(false);
    connect(writable_, &QSocketNotifier::activated, this, &BoardLink::writeQueued);
}

void BoardLink::setRate(qint64 bytesPerSecond)
{
    rate_ = std::max<qint64>(0, bytesPerSecond);
    // The time before this call earns no credit, so a new rate starts from nothing and not with a
    // burst.
    lastRefill_ = clock_.nsecsElapsed();
    credit_ = 0;
}

bool BoardLink::stop()
{
    const bool stopped = session_.stop();
    watchStopTail();
    return stopped;
}

void BoardLink::watchStopTail()
{
    // Every byte of the tail puts the end of the quiet gap off again.
    if (session_.inStopTail())
        quiet_.start();
    else
        quiet_.stop();
}

void BoardLink::readAvailable()
{
    std::size_t allowed = kReadChunk;
    if (rate_ > 0) {
        // Credit accrues at the rate, up to 20 ms worth, so the board never drains in bursts
        // faster than the link it stands for.
        const qint64 now = clock_.nsecsElapsed();
        // At 11520 bytes per second the burst is 230.4 bytes. Below 3200 the floor of 64 applies.
        const double burst = std::max(64.0, double(rate_) / 50.0);
        credit_ = std::min(burst, credit_ + double(rate_) * double(now - lastRefill_) / 1e9);
        lastRefill_ = now;
        if (credit_ < 1.0) {
            // With unread bytes waiting the notifier would fire again at once, so it stays off
            // until pace_ turns it on. The wait is for 64 bytes of credit, not for one: from 0 at
            // 11520 bytes per second that is 5.6 ms, rounded to 6.
            readable_->setEnabled(false);
            const double waitMs = (std::min(burst, 64.0) - credit_) * 1000.0 / double(rate_);
            pace_.start(std::max(1, int(waitMs + 0.5)));
            return;
        }
        // At least 1 here, as less credit returned above. A read of 0 bytes would return 0 and be
        // taken for a hang-up.
        allowed = std::min<std::size_t>(kReadChunk, static_cast<std::size_t>(credit_));
    }
    const ssize_t n = read(fd_, buffer_.data(), allowed);
    if (n > 0) {
        if (rate_ > 0)
            credit_ -= double(n);
        session_.receive(std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(n)));
        watchStopTail();
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // EIO: the host closed its last descriptor of the terminal; a device that hung up reads 0
    // (end of file) or EIO.
    hostWentAway();
}

void BoardLink::hostWentAway()
{
    // A descriptor that hung up stays readable, so an enabled notifier would call this over and
    // over.
    readable_->setEnabled(false);
    pace_.stop();
    hostOpen_ = false;
    writable_->setEnabled(false);
    outQueue_.clear();
    // Taken before the session is told of the hang-up, as the note is about the frame that this
    // cuts off.
    const std::size_t cut = session_.pendingFrameBytes();
    if (reopen_) {
        // The descriptor is dead: its notifiers go before the device is closed.
        readable_->deleteLater();
        writable_->deleteLater();
        // They stay null until attach() runs again. Nothing uses them meanwhile, because send()
        // and the pace_ timer check hostOpen_ first. deleteLater() is needed since this runs
        // inside the read notifier's own signal.
        readable_ = writable_ = nullptr;
        session_.powerCycled();
        watchStopTail();
        emit note(cut > 0 ? QStringLiteral("device hung up (unplugged); %1 bytes of an unfinished frame dropped").arg(cut)
                          : QStringLiteral("device hung up (unplugged)"));
    } else {
        session_.hostClosed();
        watchStopTail();
        emit note(cut > 0 ? QStringLiteral("host closed the port; %1 bytes of an unfinished frame dropped").arg(cut)
                          : QStringLiteral("host closed the port"));
    }
    emit hostChanged(false);
    reopenPoll_.start();
}

void BoardLink::watchForReopen()
{
    if (reopen_) {
        const int fd = reopen_();
        if (fd < 0)
            return;
        reopenPoll_.stop();
        attach(fd);
        hostOpen_ = true;
        emit note(QStringLiteral("device open again"));
        emit hostChanged(true);
        return;
    }
    // With no host the master reports a hang-up; it clears as soon as the host opens again.
    pollfd p{fd_, POLLIN, 0};
    // A timeout of 0 only looks and never holds up the event loop.
    if (poll(&p, 1, 0) < 0 || (p.revents & POLLHUP))
        return;
    reopenPoll_.stop();
    hostOpen_ = true;
    emit note(QStringLiteral("host opened the port"));
    emit hostChanged(true);
    readable_->setEnabled(true);
}

void BoardLink::send(std::string_view bytes)
{
    std::string shown(bytes);
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r'))
        shown.pop_back();
    if (!hostOpen_) {
        emit note(QStringLiteral("no host: %1 not sent").arg(QString::fromStdString(shown)));
        return;
    }
    // A reply is queued whole or not at all, so the host never gets half a line: with 65530 bytes
    // waiting, one of 10 is dropped.
    if (outQueue_.size() + bytes.size() > kMaxQueuedReplyBytes) {
        emit note(QStringLiteral("host reads nothing: %1 not sent").arg(QString::fromStdString(shown)));
        return;
    }
    outQueue_.append(bytes);
    writeQueued();
    emit note(QStringLiteral("> %1").arg(QString::fromStdString(shown)));
}

void BoardLink::writeQueued()
{
    while (!outQueue_.empty()) {
        const ssize_t n = write(fd_, outQueue_.data(), outQueue_.size());
        if (n > 0) {
            // The line may take only a part; the rest stays in front, so the order of the replies
            // holds.
            outQueue_.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            writable_->setEnabled(true);
            return;
        }
        // The host went away; its close is noticed on the read side.
        emit note(QStringLiteral("cannot send replies: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        outQueue_.clear();
        break;
    }
    writable_->setEnabled(false);
}

void BoardLink::frameReceived(std::span<const std::uint8_t> frame, const FrameGeometry& geometry,
                              std::uint64_t number)
{
    // A frame that cannot be decoded is neither saved nor announced, whereas a failed save below
    // gives a note and the frame is still announced.
    if (!decodeFrame(frame, geometry, image_))
        return;
    if (files_.isOpen()) {
        QString error;
        if (!files_.save(image_, number, &error))
            emit note(error);
    }
    emit frameDecoded(image_, number);
}

void BoardLink::lineReceived(std::string_view line)
{
    // Latin-1 gives every byte a character, so noise on the line shows up in the note instead of
    // being lost in decoding.
    emit note(QStringLiteral("< %1").arg(QString::fromLatin1(line.data(), qsizetype(line.size()))));
}

void BoardLink::modeChanged(BoardMode mode)
{
    if (mode == BoardMode::Capture) {
        const auto g = session_.geometry();
        if (g)
            emit note(QStringLiteral("capture mode: %1 x %2 %3, %4 bytes per frame")
                          .arg(g->width).arg(g->height).arg(QLatin1String(orientationName(g->orientation)))
                          .arg(g->frameBytes()));
    } else if (mode == BoardMode::Command) {
        emit note(QStringLiteral("command mode"));
    }
    emit boardModeChanged(mode);
}

}  // namespace board

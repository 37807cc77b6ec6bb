// POSIX: two pipes; the port's thread reads the second through a socket notifier.
#include "serial/WriterWakeup.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace serial {

namespace {

bool makePipe(int (&fds)[2])
{
    // Neither end may block: drain() needs a failing read to stop its loop, and poke() must return
    // even when the pipe is full.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0)
        return true;
    // Marks the pair as absent, so the destructor closes nothing for it.
    fds[0] = fds[1] = -1;
    return false;
}

void drain(int fd)
{
    char bytes[16];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
}

void poke(int fd)
{
    // A full pipe already says it: nothing is lost when this byte is not taken.
    const char byte = 1;
    [[maybe_unused]] const ssize_t put = ::write(fd, &byte, 1);
}

}  // namespace

struct WriterWakeup::Parts {
    int cancel[2] = {-1, -1};
    int returned[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void()> onReturned;
};

WriterWakeup::WriterWakeup(std::function<void()> returned) : parts_(std::make_unique<Parts>())
{
    Parts& p = *parts_;
    p.onReturned = std::move(returned);
    // A failure here leaves the notifier null, which is what valid() tests.
    if (!makePipe(p.cancel) || !makePipe(p.returned))
        return;
    p.notifier = std::make_unique<QSocketNotifier>(p.returned[0], QSocketNotifier::Read);
    QObject::connect(p.notifier.get(), &QSocketNotifier::activated, [&p] {
        // Drained before the callback: a notifyReturned() during it leaves a new byte and fires
        // the notifier again, where draining afterwards would swallow it.
        drain(p.returned[0]);
        p.onReturned();
    });
}

WriterWakeup::~WriterWakeup()
{
    // Goes first, so it never watches a closed descriptor.
    parts_->notifier.reset();
    for (int* pair : {parts_->cancel, parts_->returned})
        for (int i = 0; i < 2; ++i)
            if (pair[i] >= 0)
                ::close(pair[i]);
}

bool WriterWakeup::valid() const
{
    return parts_->notifier != nullptr;
}

qintptr WriterWakeup::cancelHandle() const
{
    // The byte stays readable until clearCancel(), so a cancel that comes before the wait begins
    // still counts.
    return parts_->cancel[0];
}

void WriterWakeup::cancel()
{
    poke(parts_->cancel[1]);
}

void WriterWakeup::clearCancel()
{
    drain(parts_->cancel[0]);
}

void WriterWakeup::notifyReturned()
{
    poke(parts_->returned[1]);
}

}  // namespace serial

/*
 * Turns stop signals into a Qt signal: block() keeps them pending, the constructor opens a
 * signalfd for the same set, and a socket notifier has the event loop call readSignals() to drain
 * it.
 */
#include "app/headless/StopSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace headless {

namespace {
sigset_t stopSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // A closed terminal or a service manager's reload: the same orderly end.
    sigaddset(&set, SIGHUP);
    return set;
}
}  // namespace

bool StopSignals::block()
{
    // New threads inherit this mask; one started earlier could still take a signal and end the
    // process by its default action.
    const sigset_t set = stopSet();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

StopSignals::StopSignals(QObject* parent) : QObject(parent)
{
    const sigset_t set = stopSet();
    // Non-blocking, so that the loop in readSignals() ends when nothing is pending instead of
    // hanging the event loop.
    fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0)
        return;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::readSignals);
}

StopSignals::~StopSignals()
{
    // Deleted by hand because QObject would delete this child only after the descriptor it watches
    // was closed.
    delete notifier_;
    if (fd_ >= 0)
        ::close(fd_);
}

int StopSignals::descriptor() const
{
    return fd_;
}

void StopSignals::readSignals()
{
    signalfd_siginfo info{};
    while (::read(fd_, &info, sizeof info) == ssize_t(sizeof info)) {
        const int number = int(info.ssi_signo);
        emit stopRequested(number == SIGINT   ? QStringLiteral("SIGINT")
                           : number == SIGHUP ? QStringLiteral("SIGHUP")
                                              : QStringLiteral("SIGTERM"));
    }
}

}  // namespace headless

/*
 * Turns process signals into Qt signals through one non-blocking pipe shared by the process: the
 * handler writes a byte, the notifier wakes the event loop, and drain() emits.
 */
#include "SignalPipe.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace board {

namespace {

int pipeFds[2] = {-1, -1};

extern "C" void onSignal(int signal)
{
    // write() may change errno while the interrupted code is about to read it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = write(pipeFds[1], &byte, 1);
    errno = saved;
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1};

}  // namespace

SignalPipe::SignalPipe(QObject* parent) : QObject(parent)
{
    // The pipe must exist before the handler is installed, since the handler writes to it. On
    // failure notifier_ stays null, which ok() reports.
    if (pipeFds[0] < 0 && pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalPipe::drain);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals)
        sigaction(s, &action, nullptr);
    // A host that goes away mid-write must not end the board.
    signal(SIGPIPE, SIG_IGN);
}

SignalPipe::~SignalPipe()
{
    for (int s : kSignals)
        signal(s, SIG_DFL);
}

void SignalPipe::drain()
{
    unsigned char bytes[64];
    ssize_t n;
    // On an empty pipe read() returns -1 instead of blocking, which ends the loop.
    while ((n = read(pipeFds[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (bytes[i] == SIGUSR1)
                emit stopRequested();
            else
                emit quitRequested(bytes[i]);
        }
    }
}

}  // namespace board

#include "serial/ThreadAlarm.h"

#include <csignal>
#include <unistd.h>

namespace serial {

namespace {

// Does nothing: its only job is that the blocked call returns.
void onAlarm(int) {}

bool isDefault(const struct sigaction& action)
{
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_DFL;
}

}  // namespace

int interruptSignal()
{
    static const int number = [] {
        for (int number = SIGRTMAX; number >= SIGRTMIN; --number) {
            struct sigaction old {};
            if (::sigaction(number, nullptr, &old) != 0 || !isDefault(old))
                continue;
            struct sigaction ours {};
            ours.sa_handler = onAlarm;
            sigemptyset(&ours.sa_mask);
            if (::sigaction(number, &ours, &old) != 0)
                continue;
            if (isDefault(old))
                return number;
            ::sigaction(number, &old, nullptr);  // taken meanwhile: give it back
        }
        return 0;
    }();
    return number;
}

ThreadAlarm::~ThreadAlarm()
{
    drop();
}

void ThreadAlarm::drop()
{
    if (have_)
        ::timer_delete(timer_);
    have_ = false;
}

bool ThreadAlarm::readyForThisThread()
{
    const int number = interruptSignal();
    if (number == 0)
        return false;
    // A thread that blocks the signal could never be woken.
    sigset_t blocked;
    if (::pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0 || sigismember(&blocked, number))
        return false;
    // A part of the program that took the signal since must not get the ticks, and its handler
    // might restart the call instead of ending it.
    struct sigaction now {};
    if (::sigaction(number, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) || now.sa_handler != onAlarm)
        return false;
    if (have_ && ::pthread_equal(owner_, ::pthread_self()))
        return true;
    // A timer interrupts one thread only: another thread needs its own.
    drop();
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = number;
#ifdef sigev_notify_thread_id
    event.sigev_notify_thread_id = ::gettid();
#else
    event._sigev_un._tid = ::gettid();
#endif
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0)
        return false;
    have_ = true;
    owner_ = ::pthread_self();
    return true;
}

bool ThreadAlarm::arm(std::int64_t periodNs)
{
    if (!have_)
        return false;
    const timespec tick{time_t(periodNs / 1000000000), long(periodNs % 1000000000)};
    const itimerspec every{tick, tick};
    return ::timer_settime(timer_, 0, &every, nullptr) == 0;
}

void ThreadAlarm::disarm()
{
    if (!have_)
        return;
    const itimerspec off{};
    ::timer_settime(timer_, 0, &off, nullptr);
}

}  // namespace serial

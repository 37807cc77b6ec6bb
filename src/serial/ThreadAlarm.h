#pragma once
// A signal that interrupts one thread's blocking call and does nothing else: a real-time signal
// that nobody else handles, with a handler that does nothing, installed without SA_RESTART. A
// write() to a device that takes nothing returns with what went out; the close() of a terminal
// whose output still waits to be sent stops waiting. POSIX systems only.
#include <cstdint>
#include <ctime>
#include <pthread.h>

namespace serial {

// The signal's number (installed once for the whole program on the first call); 0 when every
// real-time signal is taken.
int interruptSignal();

// A timer that sends interruptSignal() to the thread that made it, at a period once armed.
class ThreadAlarm {
public:
    ThreadAlarm() = default;
    ~ThreadAlarm();
    ThreadAlarm(const ThreadAlarm&) = delete;
    ThreadAlarm& operator=(const ThreadAlarm&) = delete;

    // The calling thread can be interrupted through this timer: made now for this thread if need
    // be. False when the signal is missing, blocked by the thread, taken over by another part of
    // the program, or no timer can be made.
    bool readyForThisThread();
    // Every `periodNs` from now on, until disarm(); false when the timer refuses.
    bool arm(std::int64_t periodNs);
    // No more expiries; one still pending is delivered when this returns.
    void disarm();

private:
    void drop();

    timer_t timer_{};
    bool have_ = false;
    pthread_t owner_{};  // the thread the timer interrupts
};

}  // namespace serial

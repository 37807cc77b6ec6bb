#pragma once
// The two signals between the frame writer's thread and the port's thread, neither of which
// allocates: "cut it short", which the write watches (a pipe on POSIX systems, an event on
// Windows), and "it returned", which the port's thread reads from its event loop (a pipe with a
// socket notifier, a message to a window of that thread).
#include <QtGlobal>

#include <functional>
#include <memory>

namespace serial {

class WriterWakeup {
public:
    // `returned` runs on the constructing thread, from its event loop, after notifyReturned().
    explicit WriterWakeup(std::function<void()> returned);
    ~WriterWakeup();
    WriterWakeup(const WriterWakeup&) = delete;
    WriterWakeup& operator=(const WriterWakeup&) = delete;

    // Both signals exist.
    bool valid() const;
    // What ComPort::StartWrite watches: a descriptor (POSIX) or an event's HANDLE (Windows).
    qintptr cancelHandle() const;
    // Any thread: the write watching cancelHandle() ends soon.
    void cancel();
    // The constructing thread, while no write watches it.
    void clearCancel();
    // Any thread: `returned` runs soon on the constructing thread.
    void notifyReturned();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace serial

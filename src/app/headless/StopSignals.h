#pragma once
// SIGINT, SIGTERM and SIGHUP (on Windows: Ctrl+C and Ctrl+Break in the console) as a Qt signal on the
// main thread, so a stop ends the run the way the window's own controls would instead of killing
// the process mid-write.
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace headless {

class StopSignals : public QObject {
    Q_OBJECT
public:
    // Holds SIGINT, SIGTERM and SIGHUP back from every thread; call before any thread is started.
    static bool block();

    // Receives the held-back signals; ok() is false when that is not possible.
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;
    bool ok() const { return fd_ >= 0; }
    // POSIX: a descriptor that is readable while a stop waits to be delivered, for a blocked
    // write to watch (ComPort::SetCancelDescriptor); -1 elsewhere.
    int descriptor() const;

signals:
    void stopRequested(const QString& signalName);  // "SIGINT", "SIGTERM" or "SIGHUP"

private:
    void readSignals();
    int fd_ = -1;  // >= 0 once stops arrive: the signal descriptor (POSIX), 0 (Windows console)
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace headless

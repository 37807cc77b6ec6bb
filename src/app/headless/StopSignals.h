#pragma once
// SIGINT and SIGTERM (on Windows: Ctrl+C and Ctrl+Break in the console) as a Qt signal on the
// main thread, so a stop ends the run the way the window's own controls would instead of killing
// the process mid-write.
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace headless {

class StopSignals : public QObject {
    Q_OBJECT
public:
    // Holds SIGINT and SIGTERM back from every thread; call before any thread is started.
    static bool block();

    // Receives the held-back signals; ok() is false when that is not possible.
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;
    bool ok() const { return fd_ >= 0; }

signals:
    void stopRequested(const QString& signalName);  // "SIGINT" or "SIGTERM"

private:
    void readSignals();
    int fd_ = -1;  // >= 0 once stops arrive: the signal descriptor (POSIX), 0 (Windows console)
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace headless

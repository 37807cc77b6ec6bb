#pragma once
// Brings SIGINT, SIGTERM, SIGHUP and SIGUSR1 into the event loop: the handler only writes the
// signal's number to a pipe, and a socket notifier reads it on the main thread.
#include <QObject>

class QSocketNotifier;

namespace board {

class SignalPipe : public QObject {
    Q_OBJECT
public:
    explicit SignalPipe(QObject* parent = nullptr);
    ~SignalPipe() override;
    bool ok() const { return notifier_ != nullptr; }

signals:
    void quitRequested(int signal);  // SIGINT, SIGTERM, SIGHUP
    void stopRequested();            // SIGUSR1

private:
    void drain();
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace board

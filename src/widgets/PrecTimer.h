#pragma once
#include <QObject>
#include <QTimer>

// A millisecond timer: one-shot or periodic, ticks delivered through the event loop.
class PrecTimer : public QObject {
    Q_OBJECT
public:
    static constexpr int MinInterval = 1;
    static constexpr int MaxInterval = 1000000;

    explicit PrecTimer(QObject* parent = nullptr);

    int Interval() const { return interval_; }
    // Taken only within MinInterval .. MaxInterval; any other value is ignored.
    void setInterval(int ms);
    bool Periodic() const { return periodic_; }
    void setPeriodic(bool periodic);
    bool Enabled() const { return enabled_; }
    void setEnabled(bool enabled);

signals:
    void OnTimer();

private:
    void restart();

    QTimer timer_;
    int interval_ = 1000;
    bool periodic_ = false;
    bool enabled_ = false;
};

#pragma once
#include <QObject>
#include <QTimer>

namespace base {

// A millisecond timer: one-shot or periodic, ticks delivered through the event loop.
class PrecTimer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinInterval = 1;
    static constexpr int kMaxInterval = 1000000;

    explicit PrecTimer(QObject* parent = nullptr);

    int interval() const { return interval_; }
    // Taken only within kMinInterval .. kMaxInterval; any other value is ignored.
    void setInterval(int ms);
    bool isPeriodic() const { return periodic_; }
    void setPeriodic(bool periodic);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);

signals:
    // The tick (OnTimer).
    void timeout();

private:
    void restart();

    QTimer timer_;
    int interval_ = 1000;
    bool periodic_ = false;
    bool enabled_ = false;
};

}  // namespace base

/*
 * Keeps the settings itself and applies them to a QTimer: a setter that changes one calls
 * restart(), which begins a full new interval if the timer is enabled.
 */
#include "base/PrecTimer.h"

namespace base {

PrecTimer::PrecTimer(QObject* parent) : QObject(parent)
{
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Cleared before the emit, so that a slot calling setEnabled(true) re-arms the one-shot
        // instead of being ignored as no change.
        if (!periodic_)
            enabled_ = false;
        emit timeout();
    });
}

void PrecTimer::setInterval(int ms)
{
    if (ms < kMinInterval || ms > kMaxInterval || ms == interval_)
        return;
    interval_ = ms;
    restart();
}

void PrecTimer::setPeriodic(bool periodic)
{
    if (periodic == periodic_)
        return;
    periodic_ = periodic;
    restart();
}

void PrecTimer::setEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    restart();
}

void PrecTimer::restart()
{
    timer_.stop();
    if (!enabled_)
        return;
    timer_.setSingleShot(!periodic_);
    timer_.start(interval_);
}

}  // namespace base

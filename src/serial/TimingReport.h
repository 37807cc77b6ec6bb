#pragma once
// The timing breakdown of a single picture, as shown in the speed field and its hint.
#include <QLocale>
#include <QString>

#include <cstdint>

struct PictureTimes {
    std::int64_t screenshot = 0;  // all in whole milliseconds
    std::int64_t stretch = 0;
    std::int64_t convert = 0;
    std::int64_t send = 0;
    std::int64_t sum = 0;
};

struct TimingTotal {
    QString text;  // the speed field
    QString unit;  // "ms" or "s"
};

// Fixed point with three decimals, in the locale's decimal separator.
QString formatDuration(double value, const QLocale& locale);
// Five lines "screenshot=", "stretch=", "convert=", "send=", "sum=", each ending " ms",
// separated by LF then CR.
QString timingHint(const PictureTimes& times, const QLocale& locale);
// Over 1000 ms the total is shown in seconds.
TimingTotal timingTotal(std::int64_t sumMs, const QLocale& locale);

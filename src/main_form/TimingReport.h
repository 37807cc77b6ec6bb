#pragma once
// The timing breakdown of a single picture, as shown in the speed field and its hint.
#include <QLocale>
#include <QString>

#include <cstdint>

#include "main_form/PicturePipeline.h"

namespace main_form {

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

}  // namespace main_form

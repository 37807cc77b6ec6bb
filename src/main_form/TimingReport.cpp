/*
 * Turns millisecond picture times into display text, with formatDuration setting the number format
 * for both the hint and the total.
 */
#include "main_form/TimingReport.h"

namespace main_form {

QString formatDuration(double value, const QLocale& locale)
{
    // The option is set on a copy because the caller's locale is const; without it, 1234 could
    // show as "1,234.000".
    QLocale plain(locale);
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    return plain.toString(value, 'f', 3);
}

QString timingHint(const PictureTimes& t, const QLocale& locale)
{
    const QString sep = QStringLiteral("\n\r");
    auto line = [&](const char* name, std::int64_t ms) {
        return QLatin1String(name) + formatDuration(double(ms), locale) + QStringLiteral(" ms");
    };
    return line("screenshot=", t.screenshot) + sep + line("stretch=", t.stretch) + sep
           + line("convert=", t.convert) + sep + line("send=", t.send) + sep + line("sum=", t.sum);
}

TimingTotal timingTotal(std::int64_t sumMs, const QLocale& locale)
{
    // Exactly 1000 stays "1000.000" ms, while 1001 becomes "1.001" s, given a decimal point
    // locale.
    if (sumMs > 1000)
        return {formatDuration(double(sumMs) / 1000.0, locale), QStringLiteral("s")};
    return {formatDuration(double(sumMs), locale), QStringLiteral("ms")};
}

}  // namespace main_form

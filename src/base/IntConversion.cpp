/*
 * Parses in one pass from left to right, with blanks, sign, base prefix and digits each advancing
 * the same index; a failure throws with the whole text, so no partial value gets out.
 */
#include "base/IntConversion.h"

namespace base {

ConversionError::ConversionError(const QString& text)
    : std::runtime_error(("'" + text + "' is not a valid integer value").toStdString())
{
}

std::int32_t StrToInt(const QString& text)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // The prefix comes after the sign, so "-$10" is -16. A leading zero without an x stays
    // decimal: "010" is 10.
    int base = 10;
    if (i < n && text[i] == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i < n && (text[i] == QLatin1Char('x') || text[i] == QLatin1Char('X'))) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == QLatin1Char('0')
               && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    // Catches empty or blank text, a lone sign and a prefix without digits.
    if (i >= n)
        throw ConversionError(text);
    // Accumulate the magnitude; -2147483648 is the one value whose magnitude exceeds INT32_MAX.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t value = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            throw ConversionError(text);
        value = value * base + digit;
        // Checked after every digit, so even a very long text cannot overflow the 64-bit value.
        // "$FFFFFFFF" throws rather than becoming -1.
        if (value > limit)
            throw ConversionError(text);
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace base

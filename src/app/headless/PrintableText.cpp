/*
 * Copies a string with its control characters turned into visible escapes; text without one is
 * returned as it came, otherwise the clean start is kept and the rest rewritten.
 */
#include "app/headless/PrintableText.h"

namespace headless {

namespace {

bool isControl(char16_t c)
{
    // Surrogate halves lie outside these ranges, so characters beyond 16 bits pass through intact.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

}  // namespace

QString printable(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && !isControl(text[i].unicode()))
        ++i;
    if (i == text.size())
        return text;
    QString shown = text.left(i);
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!isControl(c)) {
            shown += QChar(c);
            continue;
        }
        switch (c) {
        case u'\n': shown += QLatin1StringView("\\n"); break;
        case u'\r': shown += QLatin1StringView("\\r"); break;
        case u'\t': shown += QLatin1StringView("\\t"); break;
        case 0x1b: shown += QLatin1StringView("\\e"); break;
        default:
            if (c < 0x100)
                shown += QStringLiteral("\\x%1").arg(unsigned(c), 2, 16, QLatin1Char('0'));
            else
                shown += QStringLiteral("\\u%1").arg(unsigned(c), 4, 16, QLatin1Char('0'));
        }
    }
    return shown;
}

}  // namespace headless

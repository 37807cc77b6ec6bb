// Field-text conversion against a small independent reference of its rules: leading blanks, one
// sign, then decimal digits, or hex digits after "$", "x" or "0x" (x either case); nothing else,
// and the value within the signed 32-bit range.
#include "FuzzCheck.h"
#include "base/IntConversion.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace {

std::optional<std::int64_t> reference(const std::u16string& text)
{
    std::size_t at = text.find_first_not_of(u' ');
    if (at == std::u16string::npos)
        return std::nullopt;
    std::u16string rest = text.substr(at);
    bool negative = false;
    if (rest[0] == u'+' || rest[0] == u'-') {
        negative = rest[0] == u'-';
        rest.erase(0, 1);
    }
    int base = 10;
    for (const std::u16string prefix : {u"0x", u"0X", u"$", u"x", u"X"}) {
        if (rest.size() >= prefix.size() && rest.compare(0, prefix.size(), prefix) == 0) {
            base = 16;
            rest.erase(0, prefix.size());
            break;
        }
    }
    if (rest.empty())
        return std::nullopt;
    static const std::u16string digits = u"0123456789abcdefABCDEF";
    const std::u16string allowed = base == 10 ? digits.substr(0, 10) : digits;
    if (rest.find_first_not_of(allowed) != std::u16string::npos)
        return std::nullopt;
    // Leading zeros add nothing; more significant digits than the range has is out of range.
    rest.erase(0, std::min(rest.find_first_not_of(u'0'), rest.size() - 1));
    if (rest.size() > (base == 10 ? 10u : 8u))
        return std::nullopt;
    std::int64_t value = std::stoll(std::string(rest.begin(), rest.end()), nullptr, base);
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // UTF-8 too, so digits and blanks of other scripts are tried.
    for (const QString& text : {QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size)),
                                QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size))}) {
        const std::optional<std::int64_t> want = reference(text.toStdU16String());
        std::optional<std::int64_t> got;
        try {
            got = base::StrToInt(text);
        } catch (const base::ConversionError& e) {
            // what() stops at a NUL of the text; the message itself is whole.
            if (!text.contains(QChar(0)))
                FUZZ_CHECK(std::string(e.what()).ends_with("' is not a valid integer value"));
        }
        FUZZ_CHECK(got == want);
    }
    return 0;
}

#pragma once
#include <QString>

#include <cstdint>
#include <stdexcept>

namespace base {

// Thrown when a field text is not a valid integer; the message is the one the user sees.
class ConversionError : public std::runtime_error {
public:
    explicit ConversionError(const QString& text);
};

// Field text to a signed 32-bit integer: leading blanks, one sign, then decimal digits or
// hexadecimal digits after "$", "x" or "0x" (x in either case). Anything else throws.
std::int32_t StrToInt(const QString& text);

}  // namespace base

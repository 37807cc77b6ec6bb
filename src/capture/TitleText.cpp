#include "capture/TitleText.h"

#include <cstdint>
#include <cstring>

namespace capture {

namespace {

constexpr unsigned char kEsc = 0x1b;
constexpr char kReplacement[] = "\xef\xbf\xbd";  // U+FFFD

bool continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// The length of the valid UTF-8 sequence at text[i], 0 when there is none.
std::size_t sequenceAt(std::string_view text, std::size_t i)
{
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80)
        return 1;
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
        cp = c & 0x1fu;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        cp = c & 0x0fu;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        cp = c & 0x07u;
    } else {
        return 0;
    }
    if (i + n > text.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(text[i + k]);
        if (!continuation(d))
            return 0;
        cp = (cp << 6) | (d & 0x3fu);
    }
    // Overlong forms, surrogates and beyond U+10FFFF are not UTF-8.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return n;
}

// Appends `bytes` when they fit whole; false when they do not.
bool put(char* out, std::size_t max, std::size_t& at, const char* bytes, std::size_t n)
{
    if (at + n > max)
        return false;
    std::memcpy(out + at, bytes, n);
    at += n;
    return true;
}

bool putLatin1(char* out, std::size_t max, std::size_t& at, unsigned char c)
{
    if (c < 0x80) {
        const char b = char(c);
        return put(out, max, at, &b, 1);
    }
    const char two[2] = {char(0xc0 | (c >> 6)), char(0x80 | (c & 0x3f))};
    return put(out, max, at, two, 2);
}

}  // namespace

std::size_t utf8PrefixBytes(std::string_view text, std::size_t characters)
{
    std::size_t i = 0;
    for (std::size_t n = 0; n < characters && i < text.size(); ++n) {
        ++i;
        // The continuation bytes of a character belong to it, however malformed it is.
        while (i < text.size() && continuation(static_cast<unsigned char>(text[i])))
            ++i;
    }
    return i;
}

bool isUtf8WithNonAscii(std::string_view bytes)
{
    bool nonAscii = false;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = sequenceAt(bytes, i);
        if (n == 0)
            return false;
        nonAscii = nonAscii || n > 1;
        i += n;
    }
    return nonAscii;
}

std::size_t latin1ToUtf8(std::string_view latin1, char* out, std::size_t max)
{
    std::size_t at = 0;
    for (char c : latin1)
        if (!putLatin1(out, max, at, static_cast<unsigned char>(c)))
            break;
    return at;
}

std::size_t copyUtf8(std::string_view utf8, char* out, std::size_t max)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t n = sequenceAt(utf8, i);
        // A broken sequence is passed on byte by byte, as the window gave it.
        const std::size_t take = n == 0 ? 1 : n;
        if (!put(out, max, at, utf8.data() + i, take))
            break;
        i += take;
    }
    return at;
}

std::size_t compoundTextToUtf8(std::string_view text, char* out, std::size_t max)
{
    // What the left (GL, 0x21-0x7e) and right (GR, 0xa1-0xfe) halves hold now: Latin-1's
    // halves, or another charset (two bytes a character where it is a 94^2 one).
    bool glLatin1 = true, grLatin1 = true, glWide = false, grWide = false, utf8 = false;
    std::size_t at = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == kEsc) {
            // ESC, intermediate bytes 0x20-0x2f, a final byte 0x30-0x7e.
            std::size_t end = i + 1;
            while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x20
                   && static_cast<unsigned char>(text[end]) <= 0x2f)
                ++end;
            if (end >= text.size())
                break;
            const std::string_view seq = text.substr(i + 1, end - i);
            i = end + 1;
            const bool wide = seq[0] == '$';
            const char half = wide && seq.size() > 2 ? seq[1] : (wide ? '(' : seq[0]);
            if (seq == "%G") {
                utf8 = true;
            } else if (seq == "%@") {
                utf8 = false;
            } else if (half == '(') {
                glLatin1 = seq == "(B";
                glWide = wide;
            } else if (half == ')' || half == '-') {
                grLatin1 = seq == "-A";
                grWide = wide;
            }
            continue;
        }
        if (utf8) {
            const std::size_t n = sequenceAt(text, i);
            if (!(n == 0 ? put(out, max, at, kReplacement, 3) : put(out, max, at, text.data() + i, n)))
                break;
            i += n == 0 ? 1 : n;
            continue;
        }
        const bool graphic = (c > 0x20 && c < 0x7f) || c > 0xa0;
        const bool left = c < 0x80;
        if (!graphic || (left ? glLatin1 : grLatin1)) {
            if (!putLatin1(out, max, at, c))
                break;
            ++i;
            continue;
        }
        if (!put(out, max, at, kReplacement, 3))
            break;
        i += (left ? glWide : grWide) ? 2 : 1;
    }
    return at;
}

}  // namespace capture

#pragma once
// Window titles as the search compares them: UTF-8, cut after a number of characters, and the
// legacy encodings X windows still use for WM_NAME turned into UTF-8.
#include <cstddef>
#include <string_view>

namespace capture {

// The bytes of the first `characters` characters of UTF-8 `text` (all of it when shorter). A
// byte that cannot start a character counts as one.
std::size_t utf8PrefixBytes(std::string_view text, std::size_t characters);

// Whether `bytes` is valid UTF-8 holding at least one non-ASCII character (which a Latin-1
// text almost never is: xterm in the C locale writes its UTF-8 title into a STRING property).
bool isUtf8WithNonAscii(std::string_view bytes);

// Decoders into out[0 .. max): each writes whole characters only, stops where the next would
// not fit, and returns the bytes written (no terminating zero).
// ISO 8859-1, the ICCCM's STRING.
std::size_t latin1ToUtf8(std::string_view latin1, char* out, std::size_t max);
// COMPOUND_TEXT: its Latin-1 parts (the initial state, and what ESC ( B / ESC - A select) and
// its UTF-8 segments (ESC % G ... ESC % @, which Xlib writes for text no other charset holds);
// a character of any other charset is U+FFFD.
std::size_t compoundTextToUtf8(std::string_view text, char* out, std::size_t max);
// UTF-8 as it is, cut at the last whole character that fits.
std::size_t copyUtf8(std::string_view utf8, char* out, std::size_t max);

}  // namespace capture

// Code pages: UTF-8, UTF-16 and GBK.
//
// The program's own text encoding (its "ANSI code page") is UTF-8; UTF-16 texts are
// std::u16string. GBK appears only where outside data is GBK, and is converted here through
// glibc's iconv. Like the converters of the system this program came from, no conversion here
// fails on bad input: every byte that does not start a valid sequence, and every character that
// the target cannot show, becomes "?" (the default character).
#pragma once

#include <string>
#include <string_view>

namespace zeva::platform {

// The default character put in place of what cannot be converted.
inline constexpr char kDefaultChar = '?';

// True when the bytes are well-formed UTF-8: shortest forms only, no surrogate code points,
// nothing above U+10FFFF. The empty text is valid.
bool IsValidUtf8(std::string_view bytes);

// UTF-8 to UTF-16. Each byte that does not start a well-formed sequence becomes u'?'; characters
// above U+FFFF become surrogate pairs. Zero bytes are converted like any other character.
std::u16string Utf8ToUtf16(std::string_view utf8);

// UTF-16 to UTF-8. A surrogate without its partner becomes "?".
std::string Utf16ToUtf8(std::u16string_view utf16);

// UTF-8 as it would come back from a round trip through UTF-16: well-formed sequences unchanged,
// each other byte "?". The result is always valid UTF-8 and never longer than the input.
std::string NormalizeUtf8(std::string_view utf8);

// GBK (code page 936) to UTF-8. Each byte that does not start a valid GBK character becomes "?".
std::string GbkToUtf8(std::string_view gbk);

// UTF-8 to GBK. Each character that GBK cannot show becomes "?", as does each byte of the input
// that does not start a well-formed UTF-8 sequence.
std::string Utf8ToGbk(std::string_view utf8);

}  // namespace zeva::platform

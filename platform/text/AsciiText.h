// Small character helpers of the stand-in layers and the program: ASCII case folding, hex and
// Base64 digit values, and UTF-8 encoding of one code point. Bytes above 0x7F are never folded.
#pragma once

#include <string>
#include <string_view>

namespace zeva::platform {

char AsciiLower(char c);
std::string AsciiLower(std::string_view text);

// Case-insensitive (ASCII) comparison used for file names and other Windows names.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// 0 to 15 for "0"-"9", "a"-"f" and "A"-"F"; -1 for every other character.
int HexDigitValue(char c);

// 0 to 63 for the characters of the standard Base64 alphabet; -1 for every other one ("=" too).
int Base64DigitValue(char c);

// Appends the UTF-8 form of one code point (at most U+10FFFF; the caller checks).
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace zeva::platform

// The answer body of the plug-in service, byte for byte as the pages expect it: members sorted by
// the bytes of their names, one per line, three blanks of indent per level, "name" : value, the
// opening and closing braces on lines of their own and a line feed at the end. Strings escape the
// quotation mark, the backslash and the bytes below 0x20 only; the solidus and bytes of 0x80 and
// above pass unchanged, so the text keeps its own encoding.
#pragma once

#include <json/value.h>

#include <string>
#include <string_view>

std::string WriteStyledJson(const Json::Value& value);
std::string QuoteJsonString(std::string_view text);

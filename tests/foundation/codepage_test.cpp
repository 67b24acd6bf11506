#include <gtest/gtest.h>

#include <string>

#include "platform/codepage/CodePage.h"

using namespace zeva::platform;

namespace {

TEST(CodePage, Utf8AndUtf16RoundTrip) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        // clang-format off
        {"", u""},
        {"plain ASCII", u"plain ASCII"},
        {"中文证书", u"中文证书"},
        {"\xC2\x80\xEF\xBF\xBF", u"\u0080\uFFFF"},
        {"a😀b", u"a\xD83D\xDE00" u"b"},                   // 4-byte UTF-8 <-> surrogate pair
        {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},             // U+10FFFF, the last code point
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},  // zero bytes are characters
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_TRUE(IsValidUtf8(c.utf8));
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
        EXPECT_EQ(NormalizeUtf8(c.utf8), c.utf8);
    }
}

TEST(CodePage, EachMalformedUtf8ByteBecomesDefaultChar) {
    struct Case {
        std::string in;
        std::string want;
    } cases[] = {
        // clang-format off
        {"a\xFF" "b", "a?b"},
        {"\x80", "?"},                          // continuation byte without a lead
        {"\xE4\xB8", "??"},                     // truncated at the end
        {"\xF0\x9F\x98" "A", "???A"},           // truncated emoji before a valid byte
        {"\xC0\xAF", "??"},                     // overlong "/"
        {"\xE0\x80\xAF", "???"},                // overlong, three bytes
        {"\xF0\x8F\xBF\xBF", "????"},           // overlong, four bytes
        {"\xED\xA0\x80", "???"},                // an encoded surrogate
        {"\xF4\x90\x80\x80", "????"},           // above U+10FFFF
        {"\xE4\xB8\xAD\xFF\xE6\x96\x87", "中?文"},  // valid neighbours stay whole
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_FALSE(IsValidUtf8(c.in));
        EXPECT_EQ(NormalizeUtf8(c.in), c.want);
        EXPECT_EQ(Utf8ToUtf16(c.in), Utf8ToUtf16(c.want));
    }
}

TEST(CodePage, LoneSurrogatesBecomeDefaultChar) {
    EXPECT_EQ(Utf16ToUtf8(u"\xD800"), "?");
    EXPECT_EQ(Utf16ToUtf8(u"\xDC00"
                          u"x"),
              "?x");
    EXPECT_EQ(Utf16ToUtf8(u"\xD83D"
                          u"A"),
              "?A");
    EXPECT_EQ(Utf16ToUtf8(u"\xDE00\xD83D"), "??");  // a pair in the wrong order
}

TEST(CodePage, GbkRoundTrip) {
    struct Case {
        std::string utf8;
        std::string gbk;
    } cases[] = {
        // clang-format off
        {"", ""},
        {"ABC", "ABC"},
        {"中文", "\xD6\xD0\xCE\xC4"},
        {"€", "\x80"},  // code page 936 carries the euro sign in one byte
        {"证书导入成功!", "\xD6\xA4\xCA\xE9\xB5\xBC\xC8\xEB\xB3\xC9\xB9\xA6!"},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk);
        EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
    }

    // Longer than one conversion buffer.
    std::string longText;
    for (int i = 0; i < 3000; ++i)
        longText += "数字证书 ";
    EXPECT_EQ(GbkToUtf8(Utf8ToGbk(longText)), longText);
}

TEST(CodePage, WhatGbkCannotCarryBecomesDefaultChar) {
    // clang-format off
    struct Case {
        std::string in;
        std::string want;
    } toGbk[] = {
        {"A😀B", "A?B"},                      // outside GBK, one "?" per character
        {"한글", "??"},
        {"\xFF" "中", "?\xD6\xD0"},            // malformed UTF-8
    }, toUtf8[] = {
        {"\xFF" "A", "?A"},                   // not a GBK lead byte
        {"A\xD6", "A?"},                      // lead byte cut off at the end
        {"\xD6\xD0\xD6", "中?"},
    };
    // clang-format on
    for (const auto& c : toGbk)
        EXPECT_EQ(Utf8ToGbk(c.in), c.want) << c.want;
    for (const auto& c : toUtf8)
        EXPECT_EQ(GbkToUtf8(c.in), c.want) << c.want;
}

}  // namespace

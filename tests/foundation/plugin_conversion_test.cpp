#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugin/Conversion.h"

namespace {

std::string Bytes(const unsigned char* p, int n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

TEST(PluginConversion, TextBetweenUtf8AndAnsi) {
    using Fn = int (*)(const char*, char*, int);
    for (Fn convert : {&Utf8ToAnsi, &AnsiToUtf8}) {
        char out[32];
        EXPECT_EQ(convert("证书😀", out, 11), 11);  // six + four bytes and the terminator
        EXPECT_STREQ(out, "证书😀");
        EXPECT_EQ(convert("", out, 1), 1);
        EXPECT_STREQ(out, "");

        // One byte short: -1 and the output untouched.
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(convert("证书😀", out, 10), -1);
        EXPECT_EQ(out[0], '#');
        EXPECT_EQ(convert("x", out, 0), -1);
        EXPECT_EQ(convert(nullptr, out, sizeof out), -1);
        EXPECT_EQ(convert("x", nullptr, 8), -1);

        // What the code page cannot show comes out as the default character, one per byte.
        EXPECT_EQ(convert("a\xC3(\xF0\x9F\x98", out, sizeof out), 7);
        EXPECT_STREQ(out, "a?(???");
    }
}

TEST(PluginConversion, Base64CharValue) {
    struct Case {
        char c;
        int value;
    } cases[] = {{'A', 0},  {'Z', 25}, {'a', 26}, {'z', 51}, {'0', 52},  {'9', 61},  {'+', 62},
                 {'/', 63}, {'=', -1}, {'-', -1}, {'_', -1}, {'\n', -1}, {'\0', -1}, {'\x80', -1}};
    for (const auto& c : cases)
        EXPECT_EQ(Base64CharValue(c.c), c.value) << int(c.c);
}

TEST(PluginConversion, Base64ToBytesTable) {
    struct Case {
        std::string text;
        int length;  // -1: the whole text
        std::string bytes;
    } cases[] = {
        {"QUJD", -1, "ABC"},
        {"QUI=", -1, "AB"},
        {"QQ==", -1, "A"},
        {"QQ", -1, "A"},                            // two characters give one byte
        {"Q", -1, ""},                              // one gives none
        {"QU\r\nJD\r\nREVG\r\n", -1, "ABCDEF"},     // line breaks change nothing
        {"Q=U=J=D", -1, "ABC"},                     // "=" is skipped like any non-alphabet character
        {"QUI=REVG", -1, "AB\x11\x11Q"},            // and does not end the text
        {"QUJDREVG", 4, "ABC"},                     // the length bounds the text
        {std::string("QUJD\0REVG", 9), -1, "ABC"},  // a zero byte where a group starts ends it
        {std::string("QU\0JD", 5), -1, "ABC"},      // inside a group it is skipped
        {"", -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char out[16];
        int size = sizeof out;
        const int length = c.length < 0 ? static_cast<int>(c.text.size()) : c.length;
        EXPECT_TRUE(Base64ToBytes(c.text.data(), length, out, &size));
        EXPECT_EQ(Bytes(out, size), c.bytes);
    }
}

TEST(PluginConversion, Base64ToBytesReportsTheSizeItNeeds) {
    unsigned char out[8];
    std::memset(out, '#', sizeof out);
    int size = 2;
    EXPECT_FALSE(Base64ToBytes("QUJD", 4, out, &size));
    EXPECT_EQ(size, 3);
    EXPECT_EQ(out[0], '#');  // nothing written

    // Once too small, later groups are counted but not written, even when they would fit.
    size = 4;
    EXPECT_FALSE(Base64ToBytes("QUJDREVGQQ", 10, out, &size));
    EXPECT_EQ(size, 7);
    EXPECT_EQ(Bytes(out, 4), "ABC#");

    size = 100;
    EXPECT_FALSE(Base64ToBytes("QUJD", 4, nullptr, &size));
    EXPECT_EQ(size, 3);

    EXPECT_FALSE(Base64ToBytes(nullptr, 4, out, &size));
    EXPECT_FALSE(Base64ToBytes("QUJD", 4, out, nullptr));
}

}  // namespace

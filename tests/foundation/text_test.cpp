/*
 * Checks the text, Base64, hex, time and splitting helpers of CUtil against fixed inputs and exact
 * outputs. The buffer functions share one int for the capacity going in and the length coming out,
 * so the tests set it again before a call unless they mean to reuse what the last call left there.
 * What a failing call leaves in that int differs by function: the size needed, zero, or the old
 * value. Buffers filled with "#" show which bytes a call has touched.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/Util.h"
#include "tests/support/TestSupport.h"

using testing::ElementsAre;

namespace {

// The explicit length keeps zero bytes, so binary results compare in full instead of ending at the
// first zero.
std::string Bytes(const unsigned char* p, int n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

TEST(TextConversion, AnsiToOleString) {
    // Starts non-empty, so the empty check below proves that a null input clears the output.
    std::u16string wide = u"stale";
    EXPECT_FALSE(CUtil::AnsiToOleString(nullptr, wide));
    EXPECT_TRUE(wide.empty());

    EXPECT_TRUE(CUtil::AnsiToOleString("Microsoft 中文 😀", wide));
    // The emoji lies above U+FFFF and takes two units: 0x1F600 - 0x10000 = 0xF600, which splits
    // into 0xD83D and 0xDE00.
    EXPECT_EQ(wide, u"Microsoft 中文 \xD83D\xDE00");
    EXPECT_TRUE(CUtil::AnsiToOleString("bad\xFF", wide));
    // The earlier text is gone: the result replaces the string and is not appended to it.
    EXPECT_EQ(wide, u"bad?");
}

// AnsiToUtf8 and Utf8ToAnsi share their contract: the code page is UTF-8 on both sides.
TEST(TextConversion, AnsiUtf8BufferConversions) {
    using Fn = bool (*)(const char*, int, char*, int*);
    for (Fn convert : {&CUtil::AnsiToUtf8, &CUtil::Utf8ToAnsi}) {
        char out[32];
        int size = sizeof out;

        // -1 converts up to and including the terminator.
        ASSERT_TRUE(convert("中文😀", -1, out, &size));
        // 3 + 3 + 4 bytes of text plus the terminator, which counts because the input length was
        // -1.
        EXPECT_EQ(size, 11);
        EXPECT_EQ(std::string(out, size), std::string("中文😀", 11));

        // An explicit count converts just those bytes, zero bytes included.
        size = sizeof out;
        ASSERT_TRUE(convert("a\0b", 3, out, &size));
        EXPECT_EQ(std::string(out, size), std::string("a\0b", 3));

        // Each malformed byte becomes "?".
        size = sizeof out;
        // E4 B8 starts a three-byte sequence that "y" cuts short, and C0 AF is an overlong form
        // that UTF-8 forbids. Both bytes of each pair are replaced, while the "y" between them
        // survives.
        ASSERT_TRUE(convert("x\xE4\xB8y\xC0\xAF", 6, out, &size));  // "y" is no hex digit
        EXPECT_EQ(std::string(out, size), "x??y??");

        // One byte short: nothing written, the needed size reported.
        std::memset(out, '#', sizeof out);
        // Ten bytes would hold the characters but not the terminator.
        size = 10;
        EXPECT_FALSE(convert("中文😀", -1, out, &size));
        EXPECT_EQ(size, 11);
        EXPECT_EQ(out[0], '#');

        size = sizeof out;
        EXPECT_FALSE(convert(nullptr, -1, out, &size));
        EXPECT_FALSE(convert("x", -1, out, nullptr));
    }
}

TEST(TextConversion, Utf8ToAnsiString) {
    // 5000 rounds of 6 bytes make 30000 bytes, so a conversion through a small fixed buffer would
    // show up as a cut text.
    std::string longText;
    for (int i = 0; i < 5000; ++i)
        longText += "证书";
    EXPECT_EQ(CUtil::Utf8ToAnsiString(longText), longText);
    EXPECT_EQ(CUtil::Utf8ToAnsiString("ok\xFF\xFE"), "ok??");
    EXPECT_EQ(CUtil::Utf8ToAnsiString(""), "");
}

TEST(TextConversion, WideToAnsi) {
    const std::u16string wide = u"中😀A";
    char out[16];
    int size = sizeof out;
    // The input length is in bytes, not units. The two eights agree by chance: 4 units of 2 bytes
    // go in, and 3 + 4 + 1 bytes of UTF-8 come out.
    EXPECT_EQ(CUtil::WideToAnsi(wide.data(), static_cast<int>(wide.size() * 2), out, &size), 8);
    EXPECT_EQ(size, 8);
    EXPECT_EQ(std::string(out, size), "中😀A");

    // An odd byte length covers the complete units only.
    size = sizeof out;
    EXPECT_EQ(CUtil::WideToAnsi(u"AB", 3, out, &size), 1);
    EXPECT_EQ(out[0], 'A');

    // A lone surrogate becomes "?".
    size = sizeof out;
    // Four bytes are two units, the unpaired high surrogate and "z". The hex escape ends at "z"
    // because that is no hex digit.
    EXPECT_EQ(CUtil::WideToAnsi(u"\xD83Dz", 4, out, &size), 2);
    EXPECT_EQ(std::string(out, 2), "?z");

    // No room, or nothing to convert: 0.
    std::memset(out, '#', sizeof out);
    // One byte less than the 8 needed. Unlike AnsiToUtf8, the function then reports 0 and not the
    // size it needs.
    size = 7;
    EXPECT_EQ(CUtil::WideToAnsi(wide.data(), static_cast<int>(wide.size() * 2), out, &size), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(out[0], '#');
    // The failed call left 0 here; without the reset the next call would fail for lack of room
    // instead of for its empty input.
    size = sizeof out;
    EXPECT_EQ(CUtil::WideToAnsi(wide.data(), 0, out, &size), 0);
    size = sizeof out;
    EXPECT_EQ(CUtil::WideToAnsi(nullptr, 4, out, &size), 0);
}

TEST(Base64, DecodeTable) {
    // A byte needs two characters before the padding: "QQ==" carries 12 bits and gives one byte,
    // "Q===" carries only 6 and gives none, yet still counts as success.
    struct Case {
        std::string text;
        int result;
        std::string bytes;
    } cases[] = {
        {"QUJD", 0, "ABC"},
        {"QUI=", 0, "AB"},
        {"QQ==", 0, "A"},
        {"", 0, ""},
        {"QUJDREVG", 0, "ABCDEF"},
        {"QUJDREVGR", 0, "ABCDEF"},  // an incomplete last group is ignored
        {"QUJDREVGR0h", 0, "ABCDEF"},
        {"QUJD\r\nREVG", -1, ""},  // a line break is outside the alphabet
        {"QU D", -1, ""},
        {"QUI=QUJD", 0, "AB"},  // padding ends the decoding
        {"QQ==!!!!", 0, "A"},
        {"Q===", 0, ""},
        {"====", 0, ""},
        {"+/+/", 0, "\xFB\xFF\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char out[16];
        int size = sizeof out;
        EXPECT_EQ(CUtil::Base64Decode(c.text.data(), static_cast<int>(c.text.size()), out, &size), c.result);
        if (c.result == 0)
            EXPECT_EQ(Bytes(out, size), c.bytes);
        else
            EXPECT_EQ(size, static_cast<int>(sizeof out));  // nothing reported on failure
    }
}

TEST(Base64, DecodeNeverWritesPastCapacity) {
    unsigned char out[8];
    std::memset(out, '#', sizeof out);
    int size = 5;  // room for one group of three, not for two
    // The first group fits in 5 bytes, but the second would bring the total to 6, so the whole
    // call fails and leaves size alone. out[5] is the first byte past the stated capacity.
    EXPECT_EQ(CUtil::Base64Decode("QUJDREVG", 8, out, &size), -1);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(out[5], '#');

    // An exact fit is enough, since decoded bytes get no terminator.
    size = 6;
    EXPECT_EQ(CUtil::Base64Decode("QUJDREVG", 8, out, &size), 0);
    EXPECT_EQ(Bytes(out, size), "ABCDEF");

    size = 1;
    EXPECT_EQ(CUtil::Base64Decode("QUI=", 4, out, &size), -1);
    size = 0;
    EXPECT_EQ(CUtil::Base64Decode("QUJD", 4, nullptr, &size), -1);
}

TEST(Base64, EncodeTable) {
    std::string full;  // 48 bytes "A" give 64 characters
    for (int i = 0; i < 16; ++i)
        full += "QUFB";
    // With lineBreaks set, a break follows a full line of 64 characters even when no text comes
    // after it: 48 bytes give 66 characters, 49 give 64 + 2 + 4 = 70.
    struct Case {
        std::string bytes;
        bool lineBreaks;
        std::string text;
    } cases[] = {
        {"", false, ""},
        {"A", false, "QQ=="},
        {"AB", false, "QUI="},
        {"ABC", true, "QUJD"},
        {"\xFB\xFF\xBF", false, "+/+/"},
        {std::string(48, 'A'), true, full + "\r\n"},  // ends with the break
        {std::string(48, 'A'), false, full},
        {std::string(49, 'A'), true, full + "\r\nQQ=="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char out[128];
        int size = sizeof out;
        ASSERT_EQ(CUtil::Base64Encode(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                      static_cast<int>(c.bytes.size()), out, &size, c.lineBreaks),
                  0);
        EXPECT_EQ(size, static_cast<int>(c.text.size()));
        // Reads up to the terminator, whereas size above leaves it out.
        EXPECT_EQ(std::string(out), c.text);  // zero-terminated
    }
}

TEST(Base64, EncodeReportsTheRoomItNeeds) {
    const unsigned char data[49] = {};
    char out[72];
    std::memset(out, '#', sizeof out);
    int size = 71;  // 64 + 2 + 4 + terminator = 71 fits exactly
    EXPECT_EQ(CUtil::Base64Encode(data, 49, out, &size, true), 0);
    // Success reports the 70 characters without the terminator; the failure below reports 71, the
    // capacity to supply.
    EXPECT_EQ(size, 70);
    EXPECT_EQ(out[71], '#');

    size = 70;
    EXPECT_EQ(CUtil::Base64Encode(data, 49, out, &size, true), -1);
    EXPECT_EQ(size, 71);
    size = 4;  // "QQ==" needs its terminator too
    EXPECT_EQ(CUtil::Base64Encode(data, 1, out, &size, false), -1);
    EXPECT_EQ(size, 5);
}

TEST(Base64, EncodeThenDecodeGivesTheBytesBack) {
    std::vector<unsigned char> data(200);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 37 + 11);
    // Running through the lengths from 0 covers the empty input and the three possible sizes of
    // the last group. The longest text is 67 groups, 268 characters and a terminator, which fits
    // in 300.
    for (int n = 0; n <= 200; ++n) {
        char text[300];
        int textSize = sizeof text;
        // No line breaks here, because Base64Decode rejects them.
        ASSERT_EQ(CUtil::Base64Encode(data.data(), n, text, &textSize, false), 0);
        unsigned char back[200];
        int backSize = sizeof back;
        ASSERT_EQ(CUtil::Base64Decode(text, textSize, back, &backSize), 0);
        ASSERT_EQ(Bytes(back, backSize), Bytes(data.data(), n)) << n;
    }
}

TEST(Base64, DecodePairAlwaysSucceeds) {
    std::string longText(4001, 'Q');  // an incomplete last group must not overrun the scratch buffer
    EXPECT_TRUE(CUtil::Base64DecodePair("x", longText.c_str(), "QQ=="));
    // The result says nothing about whether the texts could be decoded: null arguments and invalid
    // text also give true.
    EXPECT_TRUE(CUtil::Base64DecodePair(nullptr, "not base64!", nullptr));
}

TEST(Hex, BytesToHex) {
    const unsigned char bytes[] = {0x0A, 0xFF};
    char out[8];
    int size = 4;
    // Two bytes need four digits and a terminator, so a capacity of 4 fails and 5 is reported.
    EXPECT_EQ(CUtil::BytesToHex(bytes, 2, out, &size), -1);
    EXPECT_EQ(size, 5);

    std::memset(out, '#', sizeof out);
    size = sizeof out;
    EXPECT_EQ(CUtil::BytesToHex(bytes, 2, out, &size), 0);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(std::string(out, sizeof out), std::string("0AFF\0\0\0\0", 8));  // the whole buffer cleared

    // Empty input still needs room for the terminator.
    size = 1;
    EXPECT_EQ(CUtil::BytesToHex(bytes, 0, out, &size), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(out[0], '\0');
}

TEST(Hex, HexToBytes) {
    // Digits of either case are accepted, and an odd count is read as if a "0" stood in front:
    // "abc" becomes 0A BC.
    struct Case {
        std::string text;
        int result;
        std::string bytes;
    } cases[] = {
        {"abc", 0, "\x0A\xBC"},
        {"0aBC", 0, "\x0A\xBC"},
        {"00ff7F", 0, std::string("\x00\xFF\x7F", 3)},
        {"", 0, ""},
        {"0g", -1, ""},
        {"12 4", -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char out[8];
        // Without this fill, the check for a cleared byte after the result could pass on memory
        // that happened to be zero.
        std::memset(out, '#', sizeof out);
        int size = sizeof out;
        EXPECT_EQ(CUtil::HexToBytes(c.text.data(), static_cast<int>(c.text.size()), out, &size), c.result);
        if (c.result == 0) {
            EXPECT_EQ(Bytes(out, size), c.bytes);
            EXPECT_EQ(out[size], 0);  // the rest is cleared
        }
    }

    // length / 2 + 1 after the leading "0": "abcde" needs 4.
    unsigned char out[4];
    int size = 3;
    EXPECT_EQ(CUtil::HexToBytes("abcde", 5, out, &size), -1);
    EXPECT_EQ(size, 4);
    // Reuses the 4 that the failed call left in size as the capacity for the retry.
    EXPECT_EQ(CUtil::HexToBytes("abcde", 5, out, &size), 0);
    EXPECT_EQ(Bytes(out, size), "\x0A\xBC\xDE");
}

TEST(Hex, SwapBytes16) {
    unsigned char buf[] = {'a', 'b', 'c', 'd', 'e'};
    // Returns the number of bytes swapped: two pairs make 4, and the odd "e" at the end stays
    // where it is.
    EXPECT_EQ(CUtil::SwapBytes16(buf, 5), 4);
    EXPECT_EQ(Bytes(buf, 5), "badce");
    EXPECT_EQ(CUtil::SwapBytes16(buf, 1), 0);
    EXPECT_EQ(CUtil::SwapBytes16(nullptr, 4), 0);
}

TEST(Times, FileTimeToTime) {
    // The file time of second 0. One second is 10000000 ticks, so file time 0 lies 11644473600
    // seconds earlier and the result has to be signed.
    constexpr uint64_t epoch = 116444736000000000ULL;
    struct Case {
        uint64_t fileTime;
        int64_t seconds;
    } cases[] = {
        {epoch, 0},
        {epoch + 10000000, 1},
        {epoch + 9999999, 0},
        {epoch - 9999999, 0},  // rounded toward zero, not down
        {epoch - 10000000, -1},
        {0, -11644473600},
        {epoch + 17000000000ULL * 10000000, 17000000000},  // past 2038
    };
    for (const auto& c : cases)
        EXPECT_EQ(CUtil::FileTimeToTime(c.fileTime), c.seconds) << c.fileTime;
}

TEST(Times, LocalTimeText) {
    zeva::test::ScopedEnv tz("TZ", "Asia/Shanghai");
    // localtime_r need not read TZ again by itself, so the new zone has to be loaded before any
    // formatting.
    tzset();
    const auto format = [](std::time_t t) {
        std::tm tm{};
        localtime_r(&t, &tm);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
        return std::string(text);
    };
    // The clock may pass into the next second during the call, so the text may match the time
    // taken before it or after it.
    const std::time_t before = std::time(nullptr);
    const std::string text = CUtil::GetLocalTimeText();
    const std::time_t after = std::time(nullptr);
    EXPECT_THAT(text, testing::AnyOf(format(before), format(after)));
    EXPECT_THAT(text, testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
}

TEST(SplitString, Table) {
    // Each character of delimiters separates on its own, and a run of them counts as one. A
    // leading delimiter yields an empty first piece, a trailing one yields nothing, and empty text
    // yields one empty piece.
    struct Case {
        std::string text;
        std::string delimiters;
        std::list<std::string> pieces;
    } cases[] = {
        {"a,,b,", ",", {"a", "b"}},
        {",a", ",", {"", "a"}},
        {"", ",", {""}},
        {"abc", ",", {"abc"}},
        {",,,", ",", {""}},
        {"a; b;c", "; ", {"a", "b", "c"}},
        {" x ", ",", {" x "}},  // pieces are not trimmed
        {"http://a.cn,https://b.cn", ",", {"http://a.cn", "https://b.cn"}},
    };
    for (const auto& c : cases) {
        std::list<std::string> pieces;
        CUtil::SplitString(c.text, c.delimiters, pieces);
        EXPECT_EQ(pieces, c.pieces) << c.text;
    }

    // Pieces are added behind what the list already holds, so a caller that reuses a list must
    // clear it first.
    std::list<std::string> pieces{"kept"};
    CUtil::SplitString("a,b", ",", pieces);
    EXPECT_THAT(pieces, ElementsAre("kept", "a", "b"));
}

}  // namespace

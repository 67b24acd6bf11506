#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/MsgPacket.h"

namespace {

std::string Serialized(const CMsgPacket& packet) {
    std::string buffer(256, '\0');
    size_t size = buffer.size();
    EXPECT_EQ(packet.Serialize(buffer.data(), size), CMsgPacket::kOk);
    buffer.resize(size);
    return buffer;
}

std::string Block(int32_t type, int32_t length, const std::string& text) {
    std::string out(8, '\0');
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>((static_cast<uint32_t>(type) >> (8 * i)) & 0xFF);
        out[4 + i] = static_cast<char>((static_cast<uint32_t>(length) >> (8 * i)) & 0xFF);
    }
    return out + text;
}

TEST(MsgPacket, SerialisesByteForByte) {
    CMsgPacket packet;
    packet.SetType(1000);
    packet.AddString("Provider", "a");
    packet.AddString("CSP", "b");
    packet.AddString("Provider", "ignored");  // the first value stays
    const std::string want(
        "\xE8\x03\x00\x00\x10\x00\x00\x00"
        "CSP=b$Provider=a@$@",
        27);
    EXPECT_EQ(Serialized(packet), want);
    EXPECT_EQ(Serialized(packet), want);  // serialising does not change the packet

    CMsgPacket one;
    one.AddString("A", "1");
    EXPECT_EQ(Serialized(one), std::string("\0\0\0\0\3\0\0\0A=1@$@", 14));

    CMsgPacket numbers;
    numbers.AddInt("m", -1);
    numbers.AddInt("z", 0);
    numbers.AddInt("f", 255);
    EXPECT_EQ(Serialized(numbers).substr(8), "f=ff$m=ffffffff$z=0@$@");
}

TEST(MsgPacket, SerialiseChecksItsBuffer) {
    CMsgPacket packet;
    packet.AddString("Z", "26");
    packet.AddString("A", "1");  // text "A=1$Z=26": 8 bytes, so 19 in all
    size_t size = 0;
    std::string buffer(19, 'x');
    size = 18;
    EXPECT_EQ(packet.Serialize(buffer.data(), size), CMsgPacket::kBufferTooSmall);
    EXPECT_EQ(buffer, std::string(19, 'x'));
    EXPECT_EQ(size, 18u);
    size = 19;
    EXPECT_EQ(packet.Serialize(buffer.data(), size), CMsgPacket::kOk);
    EXPECT_EQ(size, 19u);
    EXPECT_EQ(buffer.substr(8), "A=1$Z=26@$@");
    EXPECT_EQ(packet.Serialize(nullptr, size), CMsgPacket::kNullBuffer);

    // Separators that would split a pair differently on the other side are refused.
    for (auto [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"k=", "v"}, {"k$", "v"}, {"k", "v$w"}}) {
        CMsgPacket bad;
        bad.AddString(key, value);
        size = buffer.size();
        EXPECT_EQ(bad.Serialize(buffer.data(), size), CMsgPacket::kUnwritablePair) << key << value;
    }
}

TEST(MsgPacket, ParsesWhatItSerialised) {
    CMsgPacket sent;
    sent.SetType(1000);
    sent.AddString("Provider", "a");
    sent.AddString("CSP", "b");
    sent.AddString("Cert", "TUlJQg==");  // "=" inside a value travels
    sent.AddString("Empty", "");
    const std::string block = Serialized(sent);
    CMsgPacket got;
    ASSERT_EQ(got.Parse(block.data(), block.size()), CMsgPacket::kOk);
    EXPECT_EQ(got.GetType(), 1000);
    EXPECT_EQ(got.GetParams(), sent.GetParams());
}

TEST(MsgPacket, ParseOfDamagedBlocks) {
    using Pairs = std::map<std::string, std::string>;
    struct Case {
        std::string block;
        Pairs want;
    };
    const Case cases[] = {
        // Header length beyond the bytes received: the text ends at the received count.
        {Block(1, 100, "A=1$B=2"), Pairs{{"A", "1"}, {"B", "2"}}},
        // Header length shorter than the text: the text ends there.
        {Block(1, 3, "A=1$B=2@$@"), Pairs{{"A", "1"}}},
        // A zero byte ends the text.
        {Block(1, 7, std::string("A=1\0B=2", 7)), Pairs{{"A", "1"}}},
        // A negative length declares no text.
        {Block(1, -5, "A=1"), Pairs{}},
        {Block(1, INT32_MIN, "A=1"), Pairs{}},
        // Items without "=" carry no pair; the first value of a key stays.
        {Block(1, 14, "A=1$$junk$A=2$"), Pairs{{"A", "1"}}},
        {Block(1, 0, ""), Pairs{}},
    };
    for (const Case& c : cases) {
        CMsgPacket packet;
        EXPECT_EQ(packet.Parse(c.block.data(), c.block.size()), CMsgPacket::kOk);
        EXPECT_EQ(packet.GetType(), 1);
        EXPECT_EQ(packet.GetParams(), c.want);
    }

    CMsgPacket packet;
    EXPECT_EQ(packet.Parse(nullptr, 10), CMsgPacket::kNullBuffer);
    EXPECT_EQ(packet.Parse("\1\0\0\0\3\0\0", 7), CMsgPacket::kBufferTooSmall);  // shorter than its header
    EXPECT_EQ(packet.GetType(), 0);
    EXPECT_TRUE(packet.GetParams().empty());
    EXPECT_EQ(packet.GetValue("absent"), "");
    EXPECT_EQ(packet.GetParams().count("absent"), 1u);
}

}  // namespace

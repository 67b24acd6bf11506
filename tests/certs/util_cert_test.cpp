// The certificate helpers of CUtil: key usage, extensions, bit strings and the validity window.
#include <gtest/gtest.h>

#include "foundation/Util.h"
#include "platform/certstore/CertStore.h"
#include "tests/certs/CertMaker.h"
#include "tests/support/TestSupport.h"

using namespace zeva::test;
using zeva::platform::Certificate;

// A bit string's first byte lands in the low half of the result and its second in the high half,
// so {0x00, 0x80} gives 0x80 << 8 = 0x8000 while {0xC0} alone gives 192. Where no usage can be
// read, only the return value is checked.
TEST(UtilCertTest, KeyUsageBits) {
    const struct {
        std::string value;
        bool found;
        uint16_t usage;
    } rows[] = {
        {KeyUsageValue({0xC0}, 6), true, 192},           // digital signature + non-repudiation
        {KeyUsageValue({0x30}, 4), true, 0x30},          // key + data encipherment
        {KeyUsageValue({0x80, 0x80}, 7), true, 0x8080},  // digital signature + decipher only
        {KeyUsageValue({0x00, 0x80}, 7), true, 0x8000},  // decipher only is not digital signature
        {KeyUsageValue({}, 0), false, 0},                // empty bit string
        {Der(0x04, "\x80"), false, 0},                   // not a bit string
    };
    for (const auto& row : rows) {
        CertSpec spec;
        spec.extensions.push_back({"2.5.29.15", row.value, true});
        auto cert = Certificate::FromDer(MakeCert(spec));
        ASSERT_TRUE(cert);
        uint16_t usage = 0;
        EXPECT_EQ(CUtil::GetKeyUsage(*cert, usage), row.found);
        if (row.found) {
            EXPECT_EQ(usage, row.usage);
        }
    }
    // A certificate built from the default spec, with no extension added, must give false as well.
    auto plain = Certificate::FromDer(MakeCert(CertSpec{}));
    uint16_t usage = 0;
    EXPECT_FALSE(CUtil::GetKeyUsage(*plain, usage));
}

TEST(UtilCertTest, FindExtensionSizeProtocol) {
    CertSpec spec;
    spec.extensions.push_back({"1.2.3.4", Der(0x04, "abcdef")});
    auto cert = Certificate::FromDer(MakeCert(spec));
    size_t size = 0;
    ASSERT_TRUE(CUtil::FindExtension("1.2.3.4", *cert, nullptr, size));
    // With a null buffer the call only reports the size: a tag byte, a length byte and the six
    // characters make 8.
    EXPECT_EQ(size, 8u);
    uint8_t small[4] = {};
    size = sizeof small;
    EXPECT_FALSE(CUtil::FindExtension("1.2.3.4", *cert, small, size));  // never written past the buffer
    // The 4-byte buffer is refused and size goes from 4 to the 8 bytes needed, so a caller can
    // allocate and call again.
    EXPECT_EQ(size, 8u);
    uint8_t buf[8] = {};
    size = sizeof buf;
    EXPECT_TRUE(CUtil::FindExtension("1.2.3.4", *cert, buf, size));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), Der(0x04, "abcdef"));
    // The identifier has to match whole; 1.2.3 is only a prefix of the one present.
    EXPECT_FALSE(CUtil::FindExtension("1.2.3", *cert, nullptr, size));
}

TEST(UtilCertTest, DecodeBitString) {
    const std::string enc = KeyUsageValue({0xA0, 0x80}, 7);
    const auto* p = reinterpret_cast<const uint8_t*>(enc.data());
    size_t size = 0;
    ASSERT_TRUE(CUtil::DecodeObject(p, enc.size(), CUtil::X509_BITS, nullptr, size));
    CertBitBlob blob;
    size = sizeof blob;
    ASSERT_TRUE(CUtil::DecodeObject(p, enc.size(), CUtil::X509_BITS, &blob, size));
    EXPECT_EQ(blob.cbData, 2u);
    // The encoding is 03 03 07 A0 80: tag, length, unused-bit count, then data. The blob points at
    // the data inside enc rather than at a copy, so enc has to outlive it.
    EXPECT_EQ(blob.pbData, p + 3);
    EXPECT_EQ(blob.cUnusedBits, 7u);

    // Cut to 03 03 07, the header still promises three content bytes but only one is left.
    const std::string truncated = enc.substr(0, 3);
    EXPECT_FALSE(CUtil::DecodeObject(p, 0, CUtil::X509_BITS, nullptr, size));
    EXPECT_FALSE(CUtil::DecodeObject(reinterpret_cast<const uint8_t*>(truncated.data()), truncated.size(),
                                     CUtil::X509_BITS, nullptr, size));
}

TEST(UtilCertTest, CheckValidityWindow) {
    // POSIX zone strings count westwards, so CST-8 is eight hours ahead of UTC; tzset makes the C
    // library take up the changed variable.
    ScopedEnv tz("TZ", "CST-8");
    tzset();
    const struct {
        const char* time;
        const char* from;
        const char* to;
        bool inside;
    } rows[] = {
        {"260101120000", "250101000000", "270101000000", true},
        {"270101000000", "250101000000", "270101000000", true},  // equal to the end
        {"250101000000", "250101000000", "270101000000", true},  // equal to the start
        {"270101000001", "250101000000", "270101000000", false},
        {"241231235959", "250101000000", "270101000000", false},
        {"2601011200", "250101000000", "270101000000", false},    // too short
        {"26010112000x", "250101000000", "270101000000", false},  // not digits
    };
    for (const auto& row : rows)
        EXPECT_EQ(CUtil::CheckValidity(row.time, row.from, row.to), row.inside) << row.time;
}

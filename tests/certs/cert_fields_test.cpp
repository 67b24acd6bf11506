// Field texts of certificates made at run time, read as the windows and the plug-in service show
// them.
#include <gtest/gtest.h>

#include <ctime>

#include "tests/certs/CertMaker.h"
#include "tests/support/TestSupport.h"
#include "tokens/CertFields.h"

using namespace zeva::test;

namespace {

// Local time is China Standard Time (UTC+8, no daylight saving) for every test here.
class CertFieldsTest : public ::testing::Test {
protected:
    void SetUp() override { tzset(); }
    // The override is dropped before tzset() so that the C library reads the environment as it
    // then stands. In the other order it would keep the test's zone cached for whatever runs next.
    void TearDown() override {
        tz_.reset();
        tzset();
    }
    // Optional, so that TearDown can end the override before the fixture is destroyed. POSIX
    // counts the offset westwards, which is why UTC+8 is written as -8.
    std::optional<ScopedEnv> tz_{std::in_place, "TZ", "CST-8"};
};

std::string Utf8Bytes(const std::string& s) {
    return Der(0x0C, s);
}

}  // namespace

// Each row makes a certificate with the same names, serial and dates but another key and digest,
// so only the algorithm text may differ between rows.
TEST_F(CertFieldsTest, FieldTextsOfRsaAndSm2Certificates) {
    struct Row {
        KeyKind key;
        Digest digest;
        std::string algorithm;
    };
    const Row rows[] = {
        {KeyKind::Rsa, Digest::Sha256, "SHA256withRSA"},      {KeyKind::Rsa, Digest::Sha1, "SHA1withRSA"},
        {KeyKind::Rsa, Digest::Sha512, "SHA512withRSA"},      {KeyKind::Sm2, Digest::Sm3, "SM3withSM2"},
        {KeyKind::Ec, Digest::Sha256, "1.2.840.10045.4.3.2"},  // no name: the OID itself
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.algorithm);
        CertSpec spec;
        spec.key = row.key;
        spec.digest = row.digest;
        spec.subject = {{"C", "CN"}, {"L", "北京"}, {"O", "ZEVA"}, {"OU", "研发部"}, {"CN", "张三"}};
        spec.issuer = {{"C", "CN"}, {"O", "ZEVA CA"}, {"OU", "证书中心"}, {"CN", "ZEVA"}};
        spec.serial = std::string("\x8F\x01\x02", 3);  // high bit set: stored with a leading zero byte
        spec.notBefore = 1700000000;
        spec.notAfter = 2840000000;  // after 2049: a GeneralizedTime
        std::string der = MakeCert(spec);

        EXPECT_EQ(GetSubjectName(der), "张三");
        EXPECT_EQ(GetIssuerName(der), "ZEVA");
        EXPECT_EQ(GetSubjectDN(der), "C=CN, L=北京, O=ZEVA, OU=研发部, CN=张三");
        EXPECT_EQ(GetIssuerDN(der), "C=CN, O=ZEVA CA, OU=证书中心, CN=ZEVA");
        EXPECT_EQ(GetSubjectLocality(der), "北京");
        EXPECT_EQ(GetSubjectOU(der), "研发部");
        EXPECT_EQ(GetIssuerOU(der), "证书中心");
        // 1700000000 is 14 November 2023, 22:13:20 UTC; the eight hours of the fixture's zone move
        // it to the next day.
        EXPECT_EQ(GetNotBeforeText(der), "2023年11月15日 06时13分20秒");
        EXPECT_EQ(GetNotAfterText(der), "2059年12月30日 16时53分20秒");
        EXPECT_EQ(GetNotBeforeCompact(der), "20231115061320");
        // The text shows the stored bytes, padding included: three serial bytes become four,
        // because 8F alone would read as a negative number.
        EXPECT_EQ(GetSerialNumberHex(der), "008F0102");
        EXPECT_EQ(GetSignatureAlgorithmName(der), row.algorithm);
        EXPECT_EQ(GetCertVersion(der), 2);
    }
}

// The counterpart of the test above: the older time encoding, a serial whose high bit is clear and
// so needs no padding, and version 1, which is stored as 0.
TEST_F(CertFieldsTest, UtcTimeValidityAndVersionOne) {
    CertSpec spec;
    spec.version = 0;
    spec.notAfter = 1900000000;  // before 2050: a UTCTime
    spec.serial = std::string("\x01\x02", 2);
    std::string der = MakeCert(spec);
    EXPECT_EQ(GetNotAfterText(der), "2030年03月18日 01时46分40秒");
    EXPECT_EQ(GetCertVersion(der), 0);
    EXPECT_EQ(GetSerialNumberHex(der), "0102");
}

TEST_F(CertFieldsTest, UndecodableBytesGiveEmptyResults) {
    std::string good = MakeCert(CertSpec{});
    // Three ways to fail: no bytes at all, well-formed DER that is a sequence with one integer and
    // no certificate, and a real certificate cut short so that its outer length runs past the end.
    for (const std::string& bad :
         {std::string(), std::string("\x30\x03\x02\x01\x01", 5), good.substr(0, 100)}) {
        EXPECT_EQ(GetSubjectName(bad), "");
        EXPECT_EQ(GetSubjectDN(bad), "");
        EXPECT_EQ(GetNotAfterText(bad), "");
        EXPECT_EQ(GetSerialNumberHex(bad), "");
        EXPECT_EQ(GetSignatureAlgorithmName(bad), "");
        EXPECT_EQ(GetExtensionValue(bad, "2.5.29.15"), "");
        // Zero is also what a certificate ending right now gives, so this result alone does not
        // reveal a decoding failure. The version does: -1 cannot be confused with the 0 of a
        // version 1 certificate.
        EXPECT_EQ(GetDaysToExpiry(bad, 0), 0);
        EXPECT_EQ(GetCertVersion(bad), -1);
    }
}

// Whole days are truncated towards zero, except that a remainder of less than a day before the end
// counts as 1. So 3600 seconds left give 1 and not 0, while 3600 seconds past the end give 0. Two
// and a half days past, 216000 seconds, give -2 and not -3.
TEST_F(CertFieldsTest, DaysToExpiryAtItsBoundaries) {
    CertSpec spec;
    spec.notAfter = 1900000000;
    std::string der = MakeCert(spec);
    const std::time_t end = spec.notAfter;
    const struct {
        std::time_t now;
        int days;
    } rows[] = {
        {end - 3600, 1},            // less than a day left
        {end - 1, 1},               // one second left
        {end, 0},                   // ends right now
        {end - 86400, 1},           // exactly one day
        {end - 2 * 86400 - 10, 2},  // truncated
        {end + 3600, 0},            // expired less than a day ago
        {end + 5 * 86400 / 2, -2},  // expired two and a half days ago
        {end - 100 * 86400 - 5, 100},
    };
    for (const auto& row : rows)
        EXPECT_EQ(GetDaysToExpiry(der, row.now), row.days) << row.now - end;
    EXPECT_GT(GetDaysToExpiry(der), 0);  // the real clock: well before 2030
}

TEST_F(CertFieldsTest, ExtensionValuesByTag) {
    std::string longText(200, 'x');
    std::string bmp("\x5F\x20\x4E\x09", 4);  // "张三" in UTF-16BE
    // Each row pairs an encoded value with the text expected for its tag. Any non-zero boolean
    // byte is true, an octet string becomes hex digits, and a set or sequence is opened down to
    // the string inside it. Undecodable characters turn into a question mark while the rest of the
    // text stays. Values with a zero byte are built with an explicit length, since a plain literal
    // would end there.
    const struct {
        std::string oid;
        std::string value;
        std::string text;
    } rows[] = {
        {"1.2.3.1", Der(0x01, "\xFF"), "是"},
        {"1.2.3.2", Der(0x01, "\x01"), "是"},
        {"1.2.3.3", Der(0x01, std::string(1, '\0')), "否"},
        {"1.2.3.4", Der(0x02, std::string("\x01\x00", 2)), "256"},
        {"1.2.3.5", Der(0x02, "\xFF"), "255"},  // read as unsigned
        {"1.2.3.6", Der(0x05, ""), ""},
        {"1.2.156.10260.4.1.4", Utf8Bytes("91110000123456789X"), "91110000123456789X"},
        {"2.4.16.11.7.3", Utf8Bytes("张三"), "张三"},
        {"1.2.156.10260.4.1.1", Der(0x13, "ABC 123"), "ABC 123"},
        {"1.2.3.10", Der(0x16, "a@b.cn"), "a@b.cn"},
        {"1.2.86.11.7.1", Der(0x1E, bmp), "张三"},
        {"1.2.3.12", Der(0x04, "\x01\xAB"), "01AB"},
        {"1.2.3.13", Der(0x31, Der(0x30, Der(0x13, "SETVAL"))), "SETVAL"},
        {"1.2.3.14", Utf8Bytes(longText), longText},  // a two-byte length
        {"1.2.3.15", Der(0x04, std::string(130, '\x11')), std::string(260, '1')},
        {"1.2.3.16", Der(0x1E, std::string("\xD8\x00\x00\x41", 4)), "?A"},  // a lone surrogate
        {"1.2.3.17", Utf8Bytes("a\xFFz"), "a?z"},                           // not UTF-8
    };
    CertSpec spec;
    for (const auto& row : rows)
        spec.extensions.push_back({row.oid, row.value});
    // Added after the rows, so the loop below still expects 256 for this OID: the first match wins
    // and the later 5 is not seen.
    spec.extensions.push_back({"1.2.3.4", Der(0x02, "\x05")});  // a second extension of one OID
    std::string der = MakeCert(spec);

    for (const auto& row : rows)
        EXPECT_EQ(GetExtensionValue(der, row.oid), row.text) << row.oid;
    EXPECT_EQ(GetExtensionValue(der, "1.2.156.10260.4.1"), "");  // a prefix is no match
    EXPECT_EQ(GetExtensionValue(der, "1.2.3.99"), "");
}

// Covers quoting and naming: a comma, outer spaces or a quote put the value in quotes, an inner
// quote is doubled, and an attribute without a short name is shown as its OID.
TEST_F(CertFieldsTest, DistinguishedNameForms) {
    CertSpec spec;
    // The parts of a multi-valued attribute come in their DER (sorted) order.
    spec.subject = {{"O", "Acme, Inc."},     {"OU", " padded "},    {"CN", "say \"hi\""},
                    {"+serialNumber", "42"}, {"2.5.4.97", "VAT-1"}, {"emailAddress", "a@b.cn"}};
    std::string der = MakeCert(spec);
    // The serial number comes before the common name although it was added second. DER sorts the
    // parts of a set by their bytes, and the shorter part starts with 30 09 against 30 0F.
    EXPECT_EQ(
        GetSubjectDN(der),
        "O=\"Acme, Inc.\", OU=\" padded \", SERIALNUMBER=42 + CN=\"say \"\"hi\"\"\", OID.2.5.4.97=VAT-1, "
        "E=a@b.cn");
}

// The rows fix the order of preference: the unit wins over the organisation, and the organisation
// or the e-mail address over the country. The country is used when nothing else is there.
TEST_F(CertFieldsTest, SimpleNameFallsBackWhenThereIsNoCommonName) {
    const struct {
        std::vector<std::pair<std::string, std::string>> subject;
        std::string name;
    } rows[] = {
        {{{"O", "Org"}, {"OU", "Unit"}}, "Unit"},
        {{{"C", "CN"}, {"O", "Org"}}, "Org"},
        {{{"C", "CN"}, {"emailAddress", "a@b.cn"}}, "a@b.cn"},
        {{{"C", "CN"}}, "CN"},
    };
    for (const auto& row : rows) {
        CertSpec spec;
        spec.subject = row.subject;
        EXPECT_EQ(GetSubjectName(MakeCert(spec)), row.name);
    }
}

TEST_F(CertFieldsTest, LongSerialShowsItsFirst127Bytes) {
    CertSpec spec;
    // 0x5A has its high bit clear, so no padding byte is added and the 127 bytes shown are all
    // from the serial: 254 digits out of 260.
    spec.serial = std::string(130, '\x5A');
    std::string der = MakeCert(spec);
    EXPECT_EQ(GetSerialNumberHex(der), [] {
        std::string s;
        for (int i = 0; i < 127; ++i)
            s += "5A";
        return s;
    }());
}

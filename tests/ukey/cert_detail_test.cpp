// The detail rows of a certificate: which rows, their labels (with the settings' overrides) and
// values, the provider row, and the identity number's unwrapping.
#include "UKeyFixture.h"
#include "platform/codepage/CodePage.h"
#include "shell/ukey/CertDetail.h"
#include "tokens/CertFields.h"

namespace zeva::test {
namespace {

std::string CertWith(std::vector<CertExtension> extensions) {
    CertSpec spec;
    spec.subject = {{"C", "CN"}, {"O", "ZEVA"}, {"CN", "Zhang San"}};
    spec.issuer = {{"CN", "ZEVA CA"}};
    spec.serial = "\x12\x34";
    spec.extensions = std::move(extensions);
    return MakeCert(spec);
}

std::vector<std::string> Labels(const CertDetailRows& rows) {
    std::vector<std::string> labels;
    for (const auto& row : rows)
        labels.push_back(row.first);
    return labels;
}

using CertDetailTest = UKeyTest;

TEST_F(CertDetailTest, WithoutIdExtensionsEightRowsInOrder) {
    const std::string der = CertWith({});
    CertDetailRows rows;
    FillCertDetail(der, "Longmai mToken GM3000 CSP V1.1", rows);
    EXPECT_EQ(Labels(rows),
              (std::vector<std::string>{"UKEY", "用户名称", "证书主题", "证书生效时间", "证书过期时间",
                                        "证书序列号", "证书签名算法", "颁发者"}));
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0].second, "龙脉");  // the CSP table, as the catalogue has no remark for it
    EXPECT_EQ(rows[1].second, "Zhang San");
    EXPECT_EQ(rows[2].second, GetSubjectDN(der));
    EXPECT_EQ(rows[3].second, GetNotBeforeText(der));
    EXPECT_EQ(rows[4].second, GetNotAfterText(der));
    EXPECT_EQ(rows[5].second, "1234");
    EXPECT_EQ(rows[6].second, "SHA256withRSA");
    EXPECT_EQ(rows[7].second, "ZEVA CA");

    // An empty certificate leaves the rows as they are.
    FillCertDetail("", kHardwareCsp, rows);
    EXPECT_EQ(rows.size(), 8u);
}

TEST_F(CertDetailTest, ProviderRowFromCatalogueRemarkCspTableOrEmpty) {
    const std::string der = CertWith({});
    const struct {
        std::string csp, provider;
    } cases[] = {{kHardwareCsp, "软件令牌"}, {"HHUK QOTR CSP V3.0", "华虹"}, {"Unknown CSP", ""}, {"", ""}};
    for (const auto& c : cases) {
        CertDetailRows rows;
        FillCertDetail(der, c.csp, rows);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0], std::make_pair(std::string("UKEY"), c.provider)) << c.csp;
    }
}

TEST_F(CertDetailTest, IdExtensionsAndLabelOverrides) {
    const std::string der = CertWith({
        {"1.2.86.11.7.3", Der(0x13, "ORG-OLD")},  // second choice of row 4, not shown: the first is there
        {"1.2.156.10260.4.1.4", Der(0x13, "ORG-1")},
        {"1.2.86.11.7.2", Der(0x13, "SOC-2")},  // only the second choice of row 6
        {"2.4.16.11.7.3", Der(0x0C, "扩展三")},
        {"2.4.16.11.7.9", Der(0x13, "X9")},
    });
    Settings("", "STRING_CN=持有人\nSTRING_2_4_16_11_7_9=九号\nSTRING_Subject=");
    CertDetailRows rows;
    FillCertDetail(der, kHardwareCsp, rows);
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[1].first, "持有人");
    EXPECT_EQ(rows[2].first, "证书主题");  // an empty label keeps the default
    EXPECT_EQ(rows[3], std::make_pair(std::string("组织机构代码"), std::string("ORG-1")));
    EXPECT_EQ(rows[4], std::make_pair(std::string("社会保险号"), std::string("SOC-2")));
    EXPECT_EQ(rows[5], std::make_pair(std::string("2.4.16.11.7.3"), std::string("扩展三")));
    EXPECT_EQ(rows[6], std::make_pair(std::string("九号"), std::string("X9")));
    EXPECT_EQ(rows[7].first, "证书生效时间");
}

// The identity number wrapped as 0xA0, two bytes and a length byte: unwrapped only from four bytes
// on, never past the end, and always shown as valid UTF-8.
TEST_F(CertDetailTest, WrappedIdNumbersOfEveryShortLength) {
    const struct {
        std::string value;
        const char* oid;
        std::string shown;  // "" means no row
    } cases[] = {
        {"\xA0", "1.2.156.10260.4.1.1", "?"},
        {std::string("\xA0\x31", 2), "1.2.156.10260.4.1.1", "?1"},
        {std::string("\xA0\x31\x32", 3), "1.2.86.11.7.1", "?12"},
        {std::string("\xA0\x00\x00\x05", 4), "1.2.156.10260.4.1.1", ""},
        {std::string("\xA0\x00\x00\x04"
                     "110101",
                     10),
         "1.2.156.10260.4.1.1", "1101"},
        {std::string("\xA0\x00\x00\xFF"
                     "110101",
                     10),
         "1.2.86.11.7.1", "110101"},
        {std::string("\xA0\x00\x00\x06"
                     "11\xE4\xB8\xAD\xFF",
                     10),
         "1.2.156.10260.4.1.1", "11中?"},
        {"110101199001011234", "1.2.156.10260.4.1.1", "110101199001011234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.value));
        // IA5String keeps the bytes as they are.
        CertDetailRows rows;
        FillCertDetail(CertWith({{c.oid, Der(0x16, c.value)}}), kHardwareCsp, rows);
        std::string shown;
        for (const auto& row : rows)
            if (row.first == "身份证号")
                shown = row.second;
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(rows.size(), c.shown.empty() ? 8u : 9u);
        EXPECT_TRUE(zp::IsValidUtf8(shown));
    }
}

}  // namespace
}  // namespace zeva::test

// Showing a certificate: what the dialog is given and what it lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/certview/CertDialog.h"
#include "tests/certs/CertMaker.h"
#include "tests/support/CertificateDialogFake.h"
#include "tokens/UKeyModel.h"

using namespace zeva::test;
using zeva::platform::DescribeCertificate;
using zeva::platform::FakeCertificateDialogs;

namespace {

std::string Value(const zeva::platform::CertificateRows& rows, const std::string& label) {
    for (const auto& [l, v] : rows)
        if (l == label)
            return v;
    return "<missing>";
}

TEST(ViewCertificate, ShowsOnlyWhatDecodesAsACertificate) {
    CertSpec spec;
    spec.subject = {{"CN", "张三"}, {"O", "ZEVA"}};
    spec.issuer = {{"CN", "ZEVA CA"}};
    spec.serial = std::string("\x00\x8f\x01", 3);
    std::string der = MakeCert(spec);

    FakeCertificateDialogs dialogs;
    ViewCertificate(der);
    ViewCertificate("");
    ViewCertificate("not a certificate");
    ViewCertificate(der.substr(0, der.size() - 1));
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(dialogs.Shown()[0], der);

    auto rows = DescribeCertificate(der);
    ASSERT_TRUE(rows);
    EXPECT_EQ(Value(*rows, "颁发给"), "张三");
    EXPECT_EQ(Value(*rows, "颁发者"), "ZEVA CA");
    EXPECT_EQ(Value(*rows, "版本"), "V3");
    EXPECT_EQ(Value(*rows, "序列号"), "00 8f 01");
    EXPECT_EQ(Value(*rows, "使用者"), "O = ZEVA, CN = 张三");
}

TEST(ViewCertificate, NamesTheKindAndSizeOfEveryPublicKeyItMeets) {
    const struct {
        KeyKind key;
        Digest digest;
        std::string publicKey;
        std::string parameters;
    } cases[] = {
        {KeyKind::Sm2, Digest::Sm3, "SM2 (256 Bits)", "<missing>"},
        {KeyKind::Rsa, Digest::Sha256, "RSA (2048 Bits)", "<missing>"},
        {KeyKind::Ec, Digest::Sha256, "ECC (256 Bits)", "prime256v1"},
    };
    for (const auto& c : cases) {
        CertSpec spec;
        spec.key = c.key;
        spec.digest = c.digest;
        auto rows = DescribeCertificate(MakeCert(spec));
        ASSERT_TRUE(rows);
        EXPECT_EQ(Value(*rows, "公钥"), c.publicKey);
        EXPECT_EQ(Value(*rows, "公钥参数"), c.parameters) << c.publicKey;
    }
}

// Code without a desktop may show a certificate: with no dialog installed (the last one gone), the
// call reaches none, not even the one that was there before.
TEST(ViewCertificate, WithoutADesktopDialogNothingIsShown) {
    const std::string der = MakeCert(CertSpec{});
    std::vector<std::string> shownByTheLast;
    {
        FakeCertificateDialogs last;
        ViewCertificate(der);
        shownByTheLast = last.Shown();
    }
    ASSERT_EQ(shownByTheLast, std::vector<std::string>{der});
    ASSERT_FALSE(zeva::platform::HasCertificateDialogService());
    ViewCertificate(der);  // a call that reached the fake gone would touch freed memory
}

}  // namespace

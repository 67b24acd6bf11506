/*
 * Pins the built-in constants, so that an accidental edit fails a test. The certificates are
 * decoded strictly from Base64, parsed, and checked for length, algorithm and the chain from root
 * to CA; texts and the vendor map are compared exactly. Each helper turns bad input into an empty
 * string or a null pointer, which the tests assert against before they use a certificate.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

#include "foundation/Constants.h"

namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// Decodes one line of Base64 strictly: the standard alphabet, "=" only as the final fill.
std::string DecodeBase64(const std::string& text) {
    // Checked here because EVP_DecodeBlock tolerates white space around the text, and a stray line
    // break must not pass.
    if (text.empty() || text.size() % 4 != 0 ||
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
            std::string::npos)
        return "";
    // Text of nothing but "=" makes find_last_not_of return npos; the arithmetic wraps to the full
    // length, at least 4, and the next check rejects it.
    size_t fill = text.size() - text.find_last_not_of('=') - 1;
    if (fill > 2 || text.find('=') < text.size() - fill)
        return "";
    std::string out(text.size() / 4 * 3, '\0');
    int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0)
        return "";
    // EVP_DecodeBlock counts the fill as zero bytes: "QQ==" decodes to 3 bytes, and taking off the
    // fill of 2 leaves "A".
    out.resize(static_cast<size_t>(n) - fill);
    return out;
}

// The certificate of a Base64 constant; its DER must be exactly the decoded bytes.
X509Ptr Certificate(const char* b64) {
    std::string der = DecodeBase64(b64);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
    // d2i_X509 moves p past what it parsed, so a p short of the end means extra bytes after the
    // certificate.
    if (cert && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size())
        cert.reset();
    return cert;
}

// X509_verify checks the signature alone, so the names are compared separately. It can return a
// negative value on error, hence the comparison with 1. The key belongs to the issuer and is not
// freed here.
bool SignedBy(X509* cert, X509* issuer) {
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    return key && X509_verify(cert, key) == 1 &&
           X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(issuer)) == 0;
}

TEST(Constants, CertificatesAreOneLineDerOfRsaSha1) {
    struct Case {
        const char* name;
        const char* b64;
        size_t length;
    } cases[] = {
        {"root", ROOT_CERT_B64, 1104},
        {"ca", CA_CERT_B64, 1484},
        {"server", SERVER_CERT_B64, 936},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::strlen(c.b64), c.length) << c.name;
        X509Ptr cert = Certificate(c.b64);
        ASSERT_TRUE(cert) << c.name;
        EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_sha1WithRSAEncryption) << c.name;
        EXPECT_EQ(EVP_PKEY_get_base_id(X509_get0_pubkey(cert.get())), EVP_PKEY_RSA) << c.name;
    }
}

TEST(Constants, CaIsIssuedByTheRoot) {
    X509Ptr root = Certificate(ROOT_CERT_B64), ca = Certificate(CA_CERT_B64);
    ASSERT_TRUE(root && ca);
    EXPECT_TRUE(SignedBy(root.get(), root.get()));  // self-signed
    EXPECT_TRUE(SignedBy(ca.get(), root.get()));
    EXPECT_FALSE(SignedBy(root.get(), ca.get()));
    // Exactly 1 means a CA by its basic constraints; other non-zero results stand for weaker
    // grounds, such as a self-signed version 1 certificate.
    EXPECT_EQ(X509_check_ca(root.get()), 1);
    EXPECT_EQ(X509_check_ca(ca.get()), 1);
}

TEST(Constants, TextsKeepTheirExactForm) {
    EXPECT_EQ(std::string(TEXT_CONNECTED), " √已连接至服务器");
    EXPECT_EQ(std::string(TEXT_DISCONNECTED), " ×未连接到服务器");
    EXPECT_EQ(std::string(REG_APP_KEY) + APP_NAME, "SOFTWARE\\ZEVA\\App\\ZEVA-MOLT");
    EXPECT_EQ(std::string(TEXT_HOTLINE).rfind("客服热线:", 0), 0u);
    EXPECT_EQ(std::string(URL_NOTICE_PREFIX) + "P1" + URL_NOTICE_SUFFIX,
              "/zevaCASData/client/notice/P1/notice.html");
}

TEST(Constants, CspVendorMapComparesExactly) {
    // Adding or removing a vendor means changing this count too.
    EXPECT_EQ(CSP_VENDOR_MAP.size(), 9u);
    struct Case {
        const char* csp;
        const char* label;  // nullptr: not in the map
    } cases[] = {
        {"DOKE01 CSP v1.0", "旧款-Quenzo"},
        {"DOKE01 CSP V1.0", nullptr},  // differs in case only
        {"Longmai mToken GM3000 CSP V1.1", "龙脉"},
        {"Longmai mToken GM3000 for PIRVA CSP V1.1", "龙脉"},
        {"HaiTai Cryptographic Service Provider 20485", "海泰20485"},
        {"HaiTai Cryptographic Service Provider 20485 ", nullptr},
    };
    for (const Case& c : cases) {
        auto it = CSP_VENDOR_MAP.find(c.csp);
        if (c.label) {
            // Must be an ASSERT: the next line dereferences the iterator.
            ASSERT_NE(it, CSP_VENDOR_MAP.end()) << c.csp;
            EXPECT_EQ(it->second, c.label);
        } else {
            EXPECT_EQ(it, CSP_VENDOR_MAP.end()) << c.csp;
        }
    }
}

}  // namespace

// What the trust command's entry does not let through, in each browser: the trusted certificate
// served under another name, and certificates signed with the program's key (whoever holds the
// key file could make them) for this computer or for another name. Loopback servers of the test
// present each; a page fetches from all of them, beside one that presents the trusted certificate
// as it is, which must work.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Browsers.h"
#include "RunningProgram.h"

namespace zeva::e2e {
namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;

Cert ReadCertificate(const fs::path& pem) {
    const std::string text = zeva::test::ReadFile(pem);
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    Cert cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return cert;
}

// The program's own key, from its owner-only settings file.
Key ReadProgramKey(const fs::path& ini) {
    const std::string text = zeva::test::ReadFile(ini);
    const std::string tag = "SSL_SERVER_KEY_B64=";
    size_t at = text.find(tag);
    if (at == std::string::npos)
        return nullptr;
    std::string b64 = text.substr(at + tag.size(), text.find('\n', at) - at - tag.size());
    std::vector<unsigned char> der(b64.size());
    int n = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                            static_cast<int>(b64.size()));
    const unsigned char* p = der.data();
    return Key(n > 0 ? d2i_AutoPrivateKey(nullptr, &p, n) : nullptr);
}

// A server certificate for `san` with a key of its own, issued under `issuer` and signed with
// `issuerKey`, as someone holding the program's key could make one.
std::pair<Cert, Key> SignedBy(X509* issuer, EVP_PKEY* issuerKey, const std::string& san) {
    Key key(EVP_RSA_gen(2048));
    Cert cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 4242);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
    X509_set_pubkey(cert.get(), key.get());
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert.get(), nullptr, nullptr, 0);
    for (auto [nid, value] : std::vector<std::pair<int, std::string>>{
             {NID_basic_constraints, "critical,CA:FALSE"},
             {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
             {NID_ext_key_usage, "serverAuth"},
             {NID_subject_alt_name, san},
             {NID_authority_key_identifier, "keyid"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(cert.get(), issuerKey, EVP_sha256());
    return {std::move(cert), std::move(key)};
}

class TrustAbuse : public ::testing::TestWithParam<std::string> {
protected:
    bool IsFirefox() const { return GetParam() == "Firefox"; }
    void SetUp() override {
        if (IsFirefox() ? !HaveFirefox() : !HaveChromium())
            GTEST_SKIP() << GetParam() << " is not installed (scripts/setup.sh installs it)";
        fs::remove(program.Root() / "appdata" / "Config" / "plugin-tls.ini");
        std::string why;
        ASSERT_TRUE(program.Start(&why)) << why;
    }

    RunningProgram program;
    ClosedPort closed;
};

TEST_P(TrustAbuse, TheTrustedCertificateVouchesForNothingButItself) {
    const fs::path home = program.Root() / "home", tmp = program.Root() / "tmp";
    if (IsFirefox()) {
        std::string why;
        ASSERT_FALSE(CreateFirefoxProfile(home, "zeva-abuse", closed.Port(), tmp, &why).empty()) << why;
    }
    std::string out;
    ASSERT_EQ(program.RunTool("zeva-trust-cert", {"trust"}, &out), 0) << out;

    Cert ours = ReadCertificate(program.Root() / "appdata" / "Config" / "plugin-tls.crt");
    Key ourKey = ReadProgramKey(program.Root() / "appdata" / "Config" / "plugin-tls.ini");
    ASSERT_TRUE(ours && ourKey);
    // Still a leaf that signs nothing: what keeps its trust from reaching further.
    EXPECT_EQ(X509_check_ca(ours.get()), 0);
    EXPECT_EQ(X509_get_key_usage(ours.get()) & KU_KEY_CERT_SIGN, 0u);
    auto [for127, for127Key] = SignedBy(ours.get(), ourKey.get(), "IP:127.0.0.1,DNS:localhost");
    auto [forOther, forOtherKey] = SignedBy(ours.get(), ourKey.get(), std::string("DNS:") + kOtherName);

    struct Case {
        const char* name;
        std::vector<X509*> chain;
        EVP_PKEY* key;
        const char* host;
        bool works;
    } cases[] = {
        {"trusted", {ours.get()}, ourKey.get(), "127.0.0.1", true},
        {"trustedUnderAnotherName", {ours.get()}, ourKey.get(), kOtherName, false},
        {"signedByOurKey", {for127.get(), ours.get()}, for127Key.get(), "127.0.0.1", false},
        {"signedByOurKeyForAnotherName", {forOther.get(), ours.get()}, forOtherKey.get(), kOtherName, false},
    };
    std::vector<std::unique_ptr<TlsServer>> servers;
    std::vector<std::pair<std::string, std::string>> urls;
    for (const Case& c : cases) {
        servers.push_back(std::make_unique<TlsServer>(c.chain, c.key));
        ASSERT_NE(servers.back()->Port(), 0) << c.name;
        urls.emplace_back(
            c.name, "https://" + std::string(c.host) + ":" + std::to_string(servers.back()->Port()) + "/");
    }

    PageServer pages(FetchEachPage(urls));
    const fs::path log = program.Root() / "browser.log";
    auto browser = IsFirefox() ? StartFirefox(home, "zeva-abuse", pages.Url(), tmp, log)
                               : StartChromium(home, program.Root() / "chromium-profile", pages.Url(), log);
    std::optional<std::string> result = pages.Result(90s);
    ASSERT_TRUE(result.has_value()) << "the page posted nothing; the browser's log ends:\n" << Tail(log);
    Json::Value read = ParseJson(*result);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string text = read[cases[i].name].asString();
        // Every server was reached; only the trusted certificate under its own name got through the
        // handshake.
        EXPECT_GE(servers[i]->Connections(), 1);
        if (cases[i].works) {
            EXPECT_EQ(text, "served");
            EXPECT_GE(servers[i]->Handshakes(), 1);
        } else {
            EXPECT_TRUE(text.starts_with("error: ")) << text;
            EXPECT_EQ(servers[i]->Handshakes(), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Browsers, TrustAbuse, ::testing::Values("Chromium", "Firefox"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace zeva::e2e

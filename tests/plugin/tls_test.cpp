// The HTTPS port's own key and certificate: made at the first start, a server leaf for this
// computer only, refused when others can read the key, and served over TLS 1.2 and later only.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "foundation/Logger.h"
#include "platform/window/Message.h"
#include "plugin/PluginListener.h"
#include "plugin/PluginTlsIdentity.h"
#include "tests/support/IgnoredFileLines.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowFakes.h"

using namespace zeva::platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Read by OpenSSL when it first starts, before any test runs: a system configuration that would
// allow TLS 1.0 with the weakest ciphers. The service must not follow it.
const bool kPermissiveSystem = [] {
    static zeva::test::TempDir dir;
    const fs::path conf = dir.path() / "openssl.cnf";
    std::ofstream(conf) << "openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\nsystem_default = sys\n"
                           "[sys]\nMinProtocol = TLSv1\nCipherString = DEFAULT@SECLEVEL=0\n";
    ::setenv("OPENSSL_CONF", conf.c_str(), 1);
    return true;
}();

std::vector<unsigned char> FromBase64(const std::string& text) {
    std::vector<unsigned char> out(text.size());
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

X509* CertOf(const PluginTlsSettings& s) {
    std::vector<unsigned char> der = FromBase64(s.SSL_SERVER_CERT_B64);
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

EVP_PKEY* KeyOf(const PluginTlsSettings& s) {
    std::vector<unsigned char> der = FromBase64(s.SSL_SERVER_KEY_B64);
    const unsigned char* p = der.data();
    return d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
}

TEST(PluginTlsIdentity, TheCertificateIsAServerLeafForThisComputerOnly) {
    std::optional<PluginTlsSettings> made = MakePluginTlsIdentity();
    ASSERT_TRUE(made);
    X509* cert = CertOf(*made);
    EVP_PKEY* key = KeyOf(*made);
    ASSERT_TRUE(cert && key);
    EXPECT_EQ(X509_check_private_key(cert, key), 1);
    EXPECT_EQ(X509_check_ca(cert), 0);
    EXPECT_EQ(X509_get_extension_flags(cert) & EXFLAG_CA, 0u);
    EXPECT_NE(X509_get_extension_flags(cert) & EXFLAG_BCONS, 0u);  // said, not left out
    EXPECT_EQ(X509_get_key_usage(cert), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
    EXPECT_EQ(X509_get_extended_key_usage(cert), static_cast<uint32_t>(XKU_SSL_SERVER));
    EXPECT_EQ(X509_check_ip_asc(cert, "127.0.0.1", 0), 1);
    EXPECT_EQ(X509_check_host(cert, "localhost", 0, 0, nullptr), 1);
    EXPECT_NE(X509_check_host(cert, "example.com", 0, 0, nullptr), 1);
    EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
    EXPECT_GE(X509_cmp_current_time(X509_get0_notAfter(cert)), 0);

    // Whoever holds the key cannot vouch for another site to a browser that trusts this one.
    X509* other = X509_new();
    X509_set_version(other, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(other), 7);
    X509_gmtime_adj(X509_getm_notBefore(other), -60);
    X509_gmtime_adj(X509_getm_notAfter(other), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(other), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("bank.example"), -1, -1, 0);
    X509_set_issuer_name(other, X509_get_subject_name(cert));
    X509_set_pubkey(other, key);
    X509_sign(other, key, EVP_sha256());
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, cert);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, other, nullptr);
    EXPECT_NE(X509_verify_cert(ctx), 1);
    EXPECT_EQ(X509_STORE_CTX_get_error(ctx), X509_V_ERR_INVALID_CA);
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    X509_free(other);
    X509_free(cert);
    EVP_PKEY_free(key);
}

// Routes the main dialog's socket messages to the intake.
class Router : public MessageHandler {
public:
    CPluginListener* listener = nullptr;
    LRESULT HandleMessage(HWND, UINT msg, WPARAM w, LPARAM l) override {
        if (!listener)
            return 0;
        if (msg == WM_SOCKET_ACCEPT)
            return listener->OnACP(w, l);
        if (msg == WM_SOCKET_READ)
            return listener->OnRecv(w, l);
        if (msg == WM_SSL_READ)
            return listener->OnRecvSSL(w, l);
        return 0;
    }
};

class Answering : public IPluginRequestHandler {
public:
    void HandleRequest(int, const char*, const char*, CPluginAnswerSink& out) override { Answer(out); }
    void HandleRequestSSL(SSL*, const char*, const char*, CPluginAnswerSink& out) override { Answer(out); }
    static void Answer(CPluginAnswerSink& out) {
        const std::string a = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        out.Write(a.data(), a.size());
    }
};

struct Handshake {
    bool done = false;
    int version = 0;
    std::string received;
};

// A client limited to TLS versions [min, max]; its handshake outcome and the answer it read.
std::future<Handshake> Client(int port, int minVersion, int maxVersion) {
    return std::async(std::launch::async, [=] {
        Handshake h;
        int fd = zeva::test::ConnectLoopback(static_cast<uint16_t>(port));
        if (fd < 0)
            return h;
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_security_level(ctx, 0);
        SSL_CTX_set_min_proto_version(ctx, minVersion);
        SSL_CTX_set_max_proto_version(ctx, maxVersion);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        h.done = SSL_connect(ssl) == 1;
        if (h.done) {
            h.version = SSL_version(ssl);
            const std::string request = "POST / HTTP/1.1\r\nContent-Length: 20\r\n\r\n{\"ZEVAFunctionID\":1}";
            SSL_write(ssl, request.data(), static_cast<int>(request.size()));
            char buf[512];
            int n;
            while ((n = SSL_read(ssl, buf, sizeof buf)) > 0)
                h.received.append(buf, static_cast<size_t>(n));
        }
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        ERR_clear_error();
        ::close(fd);
        return h;
    });
}

class TlsPort : public ::testing::Test {
protected:
    void SetUp() override {
        // A peer gone while its answer is written must not end the process: the program ignores
        // SIGPIPE first thing, and so does this one.
        std::signal(SIGPIPE, SIG_IGN);
        EnsureApplication();
        hwnd = CreateMessageWindow(&router);
        PluginListenerOptions o;
        o.plainPort = 0;
        o.tlsPort = 0;
        listener = std::make_unique<CPluginListener>(hwnd, dispatcher, o);
        router.listener = listener.get();
    }
    void TearDown() override {
        router.listener = nullptr;
        listener.reset();
        DestroyMessageWindow(hwnd);
        CLogger::DestroyInstance();
    }
    Handshake Run(int minVersion, int maxVersion) {
        auto f = Client(listener->GetTlsPort(), minVersion, maxVersion);
        EXPECT_TRUE(PumpUntil([&] { return f.wait_for(0s) == std::future_status::ready; }, 10000));
        return f.get();
    }
    fs::path File() const { return folders.appdata() / "Config" / "plugin-tls.ini"; }

    zeva::test::ScopedFolderMap folders;
    FakeMessageBoxes boxes;
    Answering dispatcher;
    Router router;
    HWND hwnd = 0;
    std::unique_ptr<CPluginListener> listener;
};

TEST_F(TlsPort, TheFirstStartMakesAnOwnerOnlyKeyThatLaterStartsKeep) {
    ASSERT_FALSE(fs::exists(File()));
    listener->StartSSLServer();
    ASSERT_NE(listener->GetTlsPort(), 0);
    EXPECT_EQ(fs::status(File()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(File().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    const fs::path crt = folders.appdata() / "Config" / "plugin-tls.crt";
    ASSERT_TRUE(fs::exists(crt));
    FILE* f = std::fopen(crt.c_str(), "r");
    X509* pem = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f)
        std::fclose(f);
    ASSERT_NE(pem, nullptr);
    X509* served = CertOf(LoadPluginTlsSettings());
    ASSERT_NE(served, nullptr);
    EXPECT_EQ(X509_cmp(pem, served), 0);  // the file a browser is told to trust is the one served
    X509_free(pem);
    X509_free(served);
    EXPECT_EQ(Run(TLS1_2_VERSION, 0).received.substr(0, 15), "HTTP/1.1 200 OK");

    const std::string first = zeva::test::ReadFile(File());
    CPluginListener again(hwnd, dispatcher, PluginListenerOptions{.plainPort = 0, .tlsPort = 0});
    again.StartSSLServer();
    EXPECT_NE(again.GetTlsPort(), 0);
    EXPECT_EQ(zeva::test::ReadFile(File()), first);
    EXPECT_TRUE(boxes.Calls().empty());
}

// At a first start the key is made on a worker: the plain port is open and the caller goes on at
// once, and the TLS port opens when the key is ready, serving the key that was kept.
TEST_F(TlsPort, AFirstStartMakesTheKeyOffTheCallersThreadAndOpensTheTlsPortWhenReady) {
    ASSERT_FALSE(fs::exists(File()));
    listener->StartSocketServer();
    ASSERT_NE(listener->GetPlainPort(), 0);
    listener->StartSSLServerWhenReady();
    // The caller is back before the key is there: the port opens only from the message loop.
    EXPECT_EQ(listener->GetTlsPort(), 0);
    listener->StartSSLServerWhenReady();  // a second call while it is pending changes nothing
    ASSERT_TRUE(PumpUntil([&] { return listener->GetTlsPort() != 0; }, 20000));
    EXPECT_EQ(fs::status(File()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Run(TLS1_2_VERSION, 0).received.substr(0, 15), "HTTP/1.1 200 OK");
    X509* served = CertOf(LoadPluginTlsSettings());
    ASSERT_NE(served, nullptr);
    X509_free(served);

    // A listener that goes while its key is being made waits for the worker and leaves no port.
    zeva::test::TempDir other;
    zeva::test::ScopedEnv home("ZEVA_CONFIG_HOME", other.path().string());
    {
        CPluginListener gone(hwnd, dispatcher, PluginListenerOptions{.plainPort = 0, .tlsPort = 0});
        gone.StartSSLServerWhenReady();
    }
    EXPECT_TRUE(boxes.Calls().empty());
}

TEST_F(TlsPort, AKeyOthersCanReadIsRefusedWithALogLine) {
    const std::string text = [] {
        std::optional<PluginTlsSettings> m = MakePluginTlsIdentity();
        return "[SSL]\nSSL_SERVER_CERT_B64=" + m->SSL_SERVER_CERT_B64 +
               "\nSSL_SERVER_KEY_B64=" + m->SSL_SERVER_KEY_B64 + "\n";
    }();
    zeva::test::WriteFile(File(), text);
    for (fs::perms loose : {fs::perms::group_read, fs::perms::others_read, fs::perms::group_write}) {
        fs::permissions(File(), fs::perms::owner_read | fs::perms::owner_write | loose,
                        fs::perm_options::replace);
        listener->StartSSLServer();
        EXPECT_EQ(listener->GetTlsPort(), 0);
        EXPECT_EQ(zeva::test::ReadFile(File()), text);  // neither replaced nor changed
    }
    std::string log = zeva::test::ReadFile(CLogger::GetInstance()->GetFilePath());
    EXPECT_NE(log.find("plugin-tls.ini is readable by others than its owner"), std::string::npos) << log;
    EXPECT_EQ(log.find(text.substr(text.find("KEY_B64=") + 8, 40)), std::string::npos);

    fs::permissions(File(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    listener->StartSSLServer();
    EXPECT_NE(listener->GetTlsPort(), 0);
}

// A key file that is no regular file, a link out of its folder, too large, or holds no key and
// certificate that belong together keeps the HTTPS port closed with a line naming it, and stays as
// it is.
TEST_F(TlsPort, AnOddOrUnusableKeyFileKeepsThePortClosedIsToldAndStaysAsItIs) {
    zeva::test::FailAfter bound(60);
    using zeva::test::OddFile;
    auto text = [](const PluginTlsSettings& cert, const PluginTlsSettings& key) {
        return "[SSL]\nSSL_SERVER_CERT_B64=" + cert.SSL_SERVER_CERT_B64 +
               "\nSSL_SERVER_KEY_B64=" + key.SSL_SERVER_KEY_B64 + "\n";
    };
    const PluginTlsSettings one = *MakePluginTlsIdentity(), two = *MakePluginTlsIdentity();
    constexpr std::uintmax_t kTooLarge = (1u << 20) + 1;
    const std::string closed = "; the HTTPS port stays closed";
    // Planted at the file (`outside`: a folder out of the file's folder); "@" in `why` stands for it.
    using Plant = std::function<void(const fs::path& file, const fs::path& outside)>;
    auto odd = [](OddFile kind) -> Plant {
        return [kind](const fs::path& f, const fs::path&) {
            zeva::test::PlantOddFile(f, kind, kind == OddFile::Large ? kTooLarge : 0);
            if (kind == OddFile::Large)  // only its owner may read it, as a key file should
                fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        };
    };
    auto content = [](std::string bytes) -> Plant {
        return [bytes](const fs::path& f, const fs::path&) {
            zeva::test::WriteFile(f, bytes);
            fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        };
    };
    const std::string good = text(one, one);
    const struct {
        const char* name;
        Plant plant;
        std::string why;
    } cases[] = {
        {"a FIFO", odd(OddFile::Fifo), "is not a regular file" + closed},
        {"a link to /dev/zero", odd(OddFile::LinkToDevZero),
         "is a link out of its folder, to /dev/zero" + closed},
        {"a link to a FIFO out of its folder",
         [](const fs::path& f, const fs::path& outside) {
             zeva::test::PlantOddFile(outside / "fifo", OddFile::Fifo);
             fs::create_symlink(outside / "fifo", f);
         },
         "is a link out of its folder, to @/fifo" + closed},
        {"a link to a usable key file out of its folder",
         [&](const fs::path& f, const fs::path& outside) {
             content(good)(outside / "plugin-tls.ini", outside);
             fs::create_symlink(outside / "plugin-tls.ini", f);
         },
         "is a link out of its folder, to @/plugin-tls.ini" + closed},
        {"a large file", odd(OddFile::Large), "is larger than 1048576 bytes"},
        {"no values", content("[SSL]\n"), "holds no usable key and certificate" + closed},
        {"not base64", content("[SSL]\nSSL_SERVER_CERT_B64=@@\nSSL_SERVER_KEY_B64=@@\n"),
         "holds no usable key and certificate" + closed},
        {"a key of another certificate", content(text(one, two)),
         "holds no usable key and certificate" + closed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder each: a file is told once per reason in a process.
        zeva::test::TempDir home;
        zeva::test::ScopedEnv env("ZEVA_CONFIG_HOME", (home.path() / "appdata").string());
        zeva::test::IgnoredFileLines lines;
        const fs::path file = home.path() / "appdata" / "Config" / "plugin-tls.ini",
                       outside = home.path() / "elsewhere";
        fs::create_directories(file.parent_path());
        fs::create_directories(outside);
        c.plant(file, outside);
        const fs::file_type type = fs::symlink_status(file).type();
        const std::string bytes = type == fs::file_type::regular && fs::file_size(file) < kTooLarge
                                      ? zeva::test::ReadFile(file)
                                      : std::string();
        listener->StartSSLServer();
        EXPECT_EQ(listener->GetTlsPort(), 0);
        EXPECT_EQ(fs::symlink_status(file).type(), type);  // neither replaced nor changed
        if (!bytes.empty()) {
            EXPECT_EQ(zeva::test::ReadFile(file), bytes);
        }
        std::string why = c.why;
        if (const size_t at = why.find('@'); at != std::string::npos)
            why.replace(at, 1, outside.string());
        EXPECT_EQ(lines.Lines(), std::vector<std::string>{file.string() + " ignored: " + why});
    }
    content(good)(File(), {});
    listener->StartSSLServer();
    EXPECT_NE(listener->GetTlsPort(), 0);
}

TEST_F(TlsPort, TlsOlderThan12IsRefusedWhateverTheSystemAllows) {
    ASSERT_TRUE(kPermissiveSystem);
    listener->StartSSLServer();
    ASSERT_NE(listener->GetTlsPort(), 0);
    struct Case {
        int version;
        bool served;
    } cases[] = {
        {TLS1_VERSION, false}, {TLS1_1_VERSION, false}, {TLS1_2_VERSION, true}, {TLS1_3_VERSION, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Handshake h = Run(c.version, c.version);
        EXPECT_EQ(h.done, c.served);
        if (c.served) {
            EXPECT_EQ(h.version, c.version);
            EXPECT_EQ(h.received.substr(0, 15), "HTTP/1.1 200 OK");
        }
    }

    // The system's setting is in force: a context that does not set its own floor speaks TLS 1.0.
    SSL_CTX* loose = SSL_CTX_new(TLS_server_method());
    EXPECT_LE(SSL_CTX_get_min_proto_version(loose), TLS1_VERSION);
    SSL_CTX_free(loose);
}

}  // namespace

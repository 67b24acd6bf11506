// The watcher and the key-type service over the real catalogue, model and software tokens.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/certstore/CertStore.h"
#include "tests/support/RecordingWindow.h"
#include "softtoken/common/SoftToken.h"
#include "softtoken/common/TokenMaker.h"
#include "tests/support/TestSupport.h"
#include "tokens/ProviderCatalog.h"
#include "tokens/UKeyModel.h"
#include "tokens/UKeyTypeThread.h"
#include "tokens/UsbThread.h"

using namespace zeva::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace zp = zeva::platform;

namespace {

class WatcherOverTokens : public ::testing::Test {
protected:
    WatcherOverTokens() {
        zp::EnsureApplication();
        CProviderCatalog::DestroyInstance();
        CUKeyModel::DestroyInstance();
        for (const char* lib : {"libzeva_skf.so", "libzeva_hnxa.so"})
            fs::copy_file(BuiltFile(lib), folders_.program() / lib);
        WriteFile(folders_.program() / "config" / "provider.xml", R"(<Provider>
  <Vendor VID="5448" PID="0004" Type="SKF" Path="libzeva_skf.so" CSP="CSP S"/>
  <Vendor VID="2012" PID="0001" Type="WQ" Path="libzeva_hnxa.so" CSP="CSP W"/>
  <Vendor VID="155b" PID="8003" Type="SKF" Path="libzeva_skf.so" CSP="CSP P"/>
</Provider>)");
        window_.SetReaction([this](zp::UINT msg, zp::WPARAM w, zp::LPARAM) -> zp::LRESULT {
            if (msg == WM_KEY_INSERTED)
                reports_.push_back(reinterpret_cast<const char*>(w));
            return 0;
        });
    }
    ~WatcherOverTokens() override {
        CUKeyModel::DestroyInstance();
        CProviderCatalog::DestroyInstance();
    }
    softtoken::TokenSpec Token(const std::string& family, const std::string& name,
                               const std::string& vid = "", const std::string& pid = "") {
        softtoken::TokenSpec spec;
        spec.family = family;
        spec.name = name;
        spec.vid = vid;
        spec.pid = pid;
        spec.csp = "CSP W";
        EXPECT_EQ(softtoken::MakeToken(spec), "");
        EXPECT_EQ(softtoken::PlugToken(family, name), "");
        return spec;
    }
    static std::set<std::string> MyStore() {
        std::set<std::string> out;
        for (const auto& c : zp::CertStore::OpenCurrentUser("MY")->Certificates())
            out.insert(c->Der());
        return out;
    }
    static std::string Der(const softtoken::TokenSpec& s, bool sign) {
        std::string rel = s.family == "SKF"
                              ? std::string("apps/ZEVA_APP/ZEVA_CON/") + (sign ? "sign.der" : "enc.der")
                              : "apps/DEFAULT/" + s.name + (sign ? "_SIG/sign.der" : "_ENC/enc.der");
        return *softtoken::ReadBytes(softtoken::TokenFolder(s.family, s.name) / rel);
    }
    void RunPass(CUsbThread& watcher) {
        ASSERT_TRUE(watcher.StartWatch(window_.hwnd(), 7, "", ""));
        ASSERT_TRUE(zp::PumpUntil([&] { return !watcher.IsRunning() && watcher.WaitForEnd(0); }, 20000));
        zp::PumpMessages();
    }

    ScopedFolderMap folders_;
    zp::RecordingWindow window_;
    std::vector<std::string> reports_;
};

std::string AskKeyType(uint16_t port) {
    int fd = ConnectLoopback(port);
    if (fd < 0)
        return "<no connection>";
    const char request[] = "\xe8\x03\x00\x00\x03\x00\x00\x00Q=1@$@";
    ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out.size() > 8 ? out.substr(8) : out;
}

}  // namespace

TEST_F(WatcherOverTokens, TwoTokensAreRegisteredAndReportedInListingOrder) {
    auto skf = Token("SKF", "a");  // listed as "skf-a"
    auto wq = Token("HNXA", "w");  // listed as "hnxa-w", before it
    CUsbThread watcher(DefaultTokenLayer(), 0);
    RunPass(watcher);

    EXPECT_EQ(reports_, (std::vector<std::string>{"2012", "5448"}));
    EXPECT_EQ(MyStore(),
              (std::set<std::string>{Der(skf, true), Der(skf, false), Der(wq, true), Der(wq, false)}));
    UKeyInfo info = CUKeyModel::GetInstance()->GetInfo();
    EXPECT_EQ(info.Vid, "5448");  // the model holds the last token opened
    EXPECT_EQ(info.SignCert, Der(skf, true));

    CUKeyTypeThread service(DefaultTokenLayer(), 0);
    ASSERT_TRUE(service.Start());
    for (int i = 0; i < 500 && service.Port() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(AskKeyType(service.Port()), "CSP=CSP S$Provider=libzeva_skf.so$RetCode=0@$@");
}

TEST_F(WatcherOverTokens, PausedTokenIsReportedButNotRegistered) {
    Token("SKF", "p", "155b", "8003");
    CUsbThread watcher(DefaultTokenLayer(), 0);
    auto t0 = std::chrono::steady_clock::now();
    RunPass(watcher);
    // Opened twice, each with its 2000 ms pause before the certificates are read.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 4000ms);
    EXPECT_EQ(reports_, (std::vector<std::string>{"155b"}));
    EXPECT_TRUE(MyStore().empty());
    EXPECT_EQ(CUKeyModel::GetInstance()->GetInfo().Csp, "CSP P");
}

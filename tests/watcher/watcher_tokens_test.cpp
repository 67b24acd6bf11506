// The watcher and the key-type service over the real catalogue, model and software tokens.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "platform/certstore/CertStore.h"
#include "platform/certstore/KeyProviders.h"
#include "platform/devmon/UsbMonitor.h"
#include "platform/window/DeviceChange.h"
#include "softtoken/common/SoftToken.h"
#include "softtoken/common/TokenMaker.h"
#include "tests/support/RecordingWindow.h"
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

// ---- Plug and pull against the settle wait and the device poll ----

namespace {

using Clock = std::chrono::steady_clock;

struct Timing {
    const char* name;
    int settleMs;
    int pollMs;
    bool watchFolder;   // false: the poll alone sees our sysfs change
    int holdMs;         // the certificates shown, the token stays in this long
    int replugAfterMs;  // from the first pull to the second plug
    int secondPullMs;   // from the second plug being reported to its pull; -1: as the certificates show
};

// The shortened settle wait and poll keep each sequence to a few seconds; the rows place the
// plugs and pulls against them as the full-length ones fall on a desktop, and the last row is the
// sequence as it was seen on the demo, at full length.
const Timing kTimings[] = {
    {"hold, pull, plug again, pull as the certificates show", 300, 1000, true, 600, 200, -1},
    {"the same with the poll alone", 300, 200, false, 600, 200, -1},
    {"plugged again just before the removal's pass lists the devices", 300, 200, false, 600, 260, -1},
    {"plugged again just after the removal's pass lists the devices", 300, 200, false, 600, 340, -1},
    {"pulled again during the second pass's settle wait", 300, 200, false, 600, 200, 150},
    {"pulled again as the second pass reads the token", 300, 200, false, 600, 200, 310},
    {"a poll slower than the settle wait", 300, 700, false, 600, 200, -1},
    {"pulled again during the read, seen at once", 300, 1000, true, 600, 200, 310},
    {"the reported sequence at full length, the poll alone", 1500, 1000, false, 3000, 1000, -1},
};

// Passes the monitor's reports on to the windows and keeps count of them as they are made.
class CountingSink : public zp::DeviceChangeSink {
public:
    void DeviceChanged(zp::WPARAM event, const std::string& devicePath) override {
        if (event == zp::DBT_DEVICEARRIVAL)
            ++arrivals_;
        else if (event == zp::DBT_DEVICEREMOVECOMPLETE)
            ++removals_;
        zp::DeviceChanges().DeviceChanged(event, devicePath);
    }
    // The one token is plugged as far as the monitor knows.
    bool Present() const { return arrivals_.load() > removals_.load(); }

private:
    std::atomic<int> arrivals_{0};
    std::atomic<int> removals_{0};
};

bool Eventually(const std::function<bool()>& done, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

}  // namespace

// What the main window does with the monitor's device changes: a removal takes the device's
// certificates out at once, and either change starts a pass or marks a rescan.
TEST_F(WatcherOverTokens, APulledTokenNeverLeavesItsCertificatesInMy) {
    ASSERT_TRUE(zp::RegisterKeyProvider({"CSP S", zp::kProvRsaFull, zp::kImplHardware}));
    fs::create_directories(folders_.sysfs() / "bus" / "usb" / "devices");
    softtoken::TokenSpec spec;
    spec.family = "SKF";
    spec.name = "alice";
    ASSERT_EQ(softtoken::MakeToken(spec), "");

    for (const Timing& t : kTimings) {
        SCOPED_TRACE(t.name);
        CUsbThread watcher(DefaultTokenLayer(), static_cast<uint32_t>(t.settleMs));
        window_.SetReaction([&](zp::UINT msg, zp::WPARAM event, zp::LPARAM l) -> zp::LRESULT {
            if (msg == zp::WM_DEVICECHANGE) {
                const auto* header = reinterpret_cast<const zp::DeviceInterfaceBroadcast*>(l);
                if (event == zp::DBT_DEVICEREMOVECOMPLETE)
                    watcher.DeviceRemoved(header->name);
                watcher.StartWatch(window_.hwnd(), 7, "", "");
            }
            return 0;
        });
        zp::HDEVNOTIFY notify = zp::RegisterDeviceNotification(window_.hwnd());
        CountingSink seen;
        zp::UsbMonitor monitor(seen, t.pollMs, t.watchFolder);
        ASSERT_TRUE(monitor.Start());

        auto shown = [] { return !MyStore().empty(); };

        std::atomic<bool> done{false};
        std::string failure;
        std::thread hands([&] {
            auto fail = [&](const char* what) {
                failure = what;
                done = true;
            };
            ASSERT_EQ(softtoken::PlugToken("SKF", "alice"), "");
            if (!Eventually(shown, 10000))
                return fail("the first plug's certificates never showed");
            std::this_thread::sleep_for(std::chrono::milliseconds(t.holdMs));
            ASSERT_EQ(softtoken::UnplugToken("SKF", "alice"), "");
            std::this_thread::sleep_for(std::chrono::milliseconds(t.replugAfterMs));
            ASSERT_EQ(softtoken::PlugToken("SKF", "alice"), "");
            // Once the monitor has seen the first pull, the second pull waits until it has seen
            // the plug again: the poll alone never reports a token that comes and goes between
            // two of its looks, and one pulled that soon, while a slowed removal pass happened to
            // read it, left its certificates with nothing to say that it had gone.
            if (!Eventually([&] { return seen.Present(); }, 10000))
                return fail("the second plug was never reported");
            if (t.secondPullMs < 0) {
                if (!Eventually(shown, 10000))
                    return fail("the second plug's certificates never showed");
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(t.secondPullMs));
            }
            ASSERT_EQ(softtoken::UnplugToken("SKF", "alice"), "");
            done = true;
        });
        EXPECT_TRUE(zp::PumpUntil([&] { return done.load(); }, 30000));
        hands.join();
        EXPECT_EQ(failure, "");

        // Gone once the pull is seen and the passes it causes are over, and gone for good.
        const int quiet = t.settleMs + t.pollMs + 1000;
        EXPECT_TRUE(zp::PumpUntil([&] { return MyStore().empty() && watcher.WaitForEnd(0); }, quiet + 5000))
            << MyStore().size() << " certificates in MY";
        zp::PumpUntil([] { return false; }, quiet);
        EXPECT_TRUE(MyStore().empty()) << MyStore().size() << " certificates in MY";

        monitor.Stop();
        zp::UnregisterDeviceNotification(notify);
        window_.SetReaction(nullptr);
        // A pass still running may be sending to the window: it is served before the stop waits.
        EXPECT_TRUE(zp::PumpUntil([&] { return watcher.WaitForEnd(0); }, 20000));
        watcher.StopAndWait();
    }
}

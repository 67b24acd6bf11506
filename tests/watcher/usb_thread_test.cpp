#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/certstore/CertStore.h"
#include "platform/certstore/KeyProviders.h"
#include "platform/usb/UsbDevices.h"
#include "tests/certs/CertMaker.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/TestSupport.h"
#include "tests/watcher/FakeTokenLayer.h"
#include "tokens/CertFields.h"
#include "tokens/CertStoreHelpers.h"
#include "tokens/UsbThread.h"

using namespace zeva::platform;
using namespace std::chrono_literals;
using zeva::test::ScopedFolderMap;
using zeva::test::WriteFile;
using Strings = std::vector<std::string>;

namespace {

constexpr HWND kReply = 0x4242;

class UsbWatcher : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        window_ = std::make_unique<RecordingWindow>();
        // wParam is valid only while the message is handled.
        window_->SetReaction([this](UINT msg, WPARAM w, LPARAM l) -> LRESULT {
            if (msg == WM_KEY_INSERTED) {
                std::lock_guard lock(mutex_);
                reports_.push_back(std::string(reinterpret_cast<const char*>(w)) + "@" + std::to_string(l));
                if (onReport_)
                    onReport_();
            }
            return 0;
        });
    }
    void TearDown() override { window_.reset(); }

    void Plug(const std::string& name, const std::string& vid, const std::string& pid) {
        auto dir = folders_.sysfs() / "bus" / "usb" / "devices" / name;
        WriteFile(dir / "idVendor", vid + "\n");
        WriteFile(dir / "idProduct", pid + "\n");
        WriteFile(dir / "serial", "sn" + name + "\n");
    }
    // Runs one pass to its end while the window serves its messages.
    void RunPass(CUsbThread& watcher, const std::string& vidFilter = "", const std::string& pidFilter = "") {
        ASSERT_TRUE(watcher.StartWatch(window_->hwnd(), kReply, vidFilter, pidFilter));
        ASSERT_TRUE(PumpUntil([&] { return !watcher.IsRunning() && watcher.WaitForEnd(0); }, 10000));
        PumpMessages();
    }
    Strings Reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }

    ScopedFolderMap folders_;
    FakeTokenLayer tokens_;
    std::unique_ptr<RecordingWindow> window_;
    std::mutex mutex_;
    Strings reports_;
    std::function<void()> onReport_;
};

const std::string kReplyText = "@" + std::to_string(kReply);

}  // namespace

TEST_F(UsbWatcher, KnownTokensAreOpenedRegisteredAndReportedInListingOrder) {
    Plug("1-1", "096e", "0703");
    Plug("1-2", "1d6b", "0002");  // not a token
    Plug("1-3", "2012", "0001");
    tokens_.catalogue = {{"096e:0703", "libA.so"}, {"2012:0001", "libB.so"}};
    CUsbThread watcher(tokens_, 0);
    RunPass(watcher);
    EXPECT_EQ(Reports(), (Strings{"096e" + kReplyText, "2012" + kReplyText}));
    EXPECT_EQ(tokens_.Calls(), (Strings{"open 096e 0703 0", "regist", "open 096e 0703 0",  //
                                        "open 2012 0001 0", "regist", "open 2012 0001 0"}));
}

TEST_F(UsbWatcher, SpecialIdentifiersChangeOpeningAndRegistration) {
    const struct {
        const char* vid;
        const char* pid;
        Strings calls;
    } cases[] = {
        {"055c", "0001", {"open 055c 0001 1", "regist", "open 055c 0001 0", "regist", "open 055c 0001 0"}},
        {"0123", "e618", {"open 0123 e618 1", "regist", "open 0123 e618 0", "regist", "open 0123 e618 0"}},
        {"155b", "8003", {"open 155b 8003 0", "open 155b 8003 0"}},
        {"155b", "8004", {"open 155b 8004 0", "regist", "open 155b 8004 0"}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(folders_.sysfs());
        Plug("1-1", c.vid, c.pid);
        tokens_.catalogue = {{std::string(c.vid) + ":" + c.pid, "lib.so"}};
        tokens_.ClearCalls();
        {
            std::lock_guard lock(mutex_);
            reports_.clear();
        }
        CUsbThread watcher(tokens_, 0);
        RunPass(watcher);
        EXPECT_EQ(tokens_.Calls(), c.calls) << c.vid << ":" << c.pid;
        EXPECT_EQ(Reports(), Strings{c.vid + kReplyText}) << c.vid << ":" << c.pid;
    }
}

TEST_F(UsbWatcher, FiltersLetADevicePassOnEitherIdentifier) {
    Plug("1-1", "aaaa", "0001");  // VID matches
    Plug("1-2", "0002", "bbbb");  // PID matches
    Plug("1-3", "0003", "0003");  // neither
    tokens_.catalogue = {{"aaaa:0001", "l"}, {"0002:bbbb", "l"}, {"0003:0003", "l"}};
    CUsbThread watcher(tokens_, 0);
    RunPass(watcher, "aaaa", "bbbb");
    EXPECT_EQ(Reports(), (Strings{"aaaa" + kReplyText, "0002" + kReplyText}));
    RunPass(watcher, "", "bbbb");  // an empty filter lets every device pass
    EXPECT_EQ(Reports().size(), 5u);
}

TEST_F(UsbWatcher, WithoutAKnownTokenOnlyTheAuthoritysHardwareCertsGo) {
    using namespace zeva::test;
    ASSERT_TRUE(RegisterKeyProvider({"HW CSP", kProvRsaFull, kImplHardware}));
    ASSERT_TRUE(RegisterKeyProvider({"SW CSP", kProvRsaFull, kImplSoftware}));
    ASSERT_TRUE(RegisterKeyProvider({"HHUK QOTR CSP V3.0", kProvRsaFull, kImplHardware}));
    const struct {
        const char* cn;
        const char* issuer;
        const char* csp;
    } rows[] = {{"hw", "ZEVA", "HW CSP"},
                {"sw", "ZEVA", "SW CSP"},
                {"kept", "ZEVA", "HHUK QOTR CSP V3.0"},
                {"foreign", "Other", "HW CSP"}};
    char serial = 1;
    for (const auto& row : rows) {
        CertSpec spec;
        spec.subject = {{"CN", row.cn}};
        spec.issuer = {{"CN", row.issuer}};
        spec.serial = std::string(1, serial++);
        ASSERT_TRUE(AddCertToMyWithKeyProv(MakeCert(spec), row.csp, "c", 2));
    }
    Plug("1-1", "1d6b", "0002");
    CUsbThread watcher(tokens_, 0);
    RunPass(watcher);

    Strings names;
    for (const auto& c : CertStore::OpenCurrentUser("MY")->Certificates())
        names.push_back(GetSubjectName(c->Der()));
    EXPECT_EQ(names, (Strings{"sw", "kept", "foreign"}));
    EXPECT_TRUE(Reports().empty());
    EXPECT_TRUE(tokens_.Calls().empty());
}

TEST_F(UsbWatcher, RestartDuringAPassRescansWithoutOverlapOrWaiting) {
    Plug("1-1", "096e", "0703");
    tokens_.catalogue = {{"096e:0703", "l"}};
    CUsbThread watcher(tokens_, 0);
    // From the UI thread while the pass waits for its message to be handled: a restart that waited
    // for the pass would wait for itself.
    int uiRestarts = 0;
    onReport_ = [&] {
        if (uiRestarts++ == 0)
            watcher.StartWatch(window_->hwnd(), kReply, "", "");
    };
    // From another thread while the pass is inside the token model, held there until that restart
    // has returned: it neither waits for the pass nor stops it.
    std::atomic<bool> otherReturned{false};
    std::atomic<bool> stopAsked{false};
    std::thread other;
    tokens_.onOpen = [&](int index) {
        if (index != 0)
            return;
        other = std::thread([&] {
            watcher.StartWatch(window_->hwnd(), kReply, "", "");
            otherReturned = true;
        });
        // The bound only keeps a failing run from hanging.
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!otherReturned && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        stopAsked = watcher.IsStopRequested();
    };
    ASSERT_TRUE(watcher.StartWatch(window_->hwnd(), kReply, "", ""));
    EXPECT_TRUE(window_->WaitFor(WM_KEY_INSERTED, 2));
    EXPECT_TRUE(PumpUntil([&] { return watcher.WaitForEnd(0); }, 10000));
    PumpMessages();
    if (other.joinable())
        other.join();

    EXPECT_TRUE(otherReturned) << "the restart from another thread waited for the pass";
    EXPECT_FALSE(stopAsked) << "the restart stopped the pass";
    EXPECT_GE(uiRestarts, 1);
    EXPECT_EQ(tokens_.MaxConcurrentOpens(), 1);
    // Two restarts folded into rescans: at most one pass each after the first.
    const auto reports = Reports().size();
    EXPECT_GE(reports, 2u);
    EXPECT_LE(reports, 3u);
}

TEST_F(UsbWatcher, StopEndsAPassDuringItsSettlingWait) {
    Plug("1-1", "096e", "0703");
    tokens_.catalogue = {{"096e:0703", "l"}};
    CUsbThread watcher(tokens_, 60000);
    ASSERT_TRUE(watcher.StartWatch(window_->hwnd(), kReply, "", ""));
    std::this_thread::sleep_for(50ms);
    watcher.Stop();
    // The settling wait is a minute: an end within this bound means the stop cut it short.
    EXPECT_TRUE(watcher.WaitForEnd(10000));
    PumpMessages();
    EXPECT_TRUE(Reports().empty());
}

TEST_F(UsbWatcher, RestartAfterAStopThatTimedOutStillRescans) {
    Plug("1-1", "096e", "0703");
    tokens_.catalogue = {{"096e:0703", "l"}};
    tokens_.openDelay = std::chrono::milliseconds(CThread::kStopWaitMs + 300);
    tokens_.slowOpens = 1;
    CUsbThread watcher(tokens_, 0);
    ASSERT_TRUE(watcher.StartWatch(window_->hwnd(), kReply, "", ""));
    // The pass is inside its slow open, which outlasts the stop's wait.
    ASSERT_TRUE(PumpUntil([&] { return tokens_.OpensBegun() == 1; }, 10000));
    // What the device-change handler does: stop (which gives up on the busy pass), then restart.
    watcher.Stop();
    EXPECT_FALSE(watcher.WaitForEnd(0));
    EXPECT_TRUE(watcher.StartWatch(window_->hwnd(), kReply, "", ""));
    ASSERT_TRUE(window_->WaitFor(WM_KEY_INSERTED, 2, 10000));
    ASSERT_TRUE(PumpUntil([&] { return watcher.WaitForEnd(0); }, 10000));
    EXPECT_EQ(tokens_.MaxConcurrentOpens(), 1);
}

TEST_F(UsbWatcher, StartIfIdleLeavesARunningPassAsItIsAndStartsOneOnlyWhenIdle) {
    Plug("1-1", "096e", "0703");
    tokens_.catalogue = {{"096e:0703", "l"}};
    tokens_.openDelay = 100ms;
    CUsbThread watcher(tokens_, 0);
    constexpr HWND kOtherReply = kReply + 1;
    ASSERT_TRUE(watcher.StartWatch(window_->hwnd(), kReply, "", ""));
    // While the pass runs: no rescan after it, and the pass keeps its own arguments.
    EXPECT_TRUE(watcher.StartWatchIfIdle(window_->hwnd(), kOtherReply, "", ""));
    ASSERT_TRUE(PumpUntil([&] { return !watcher.IsRunning() && watcher.WaitForEnd(0); }, 10000));
    PumpMessages();  // what the ended pass posted
    EXPECT_EQ(Reports(), (Strings{"096e" + kReplyText}));

    // Idle: a pass of its own, with its arguments.
    EXPECT_TRUE(watcher.StartWatchIfIdle(window_->hwnd(), kOtherReply, "", ""));
    ASSERT_TRUE(PumpUntil([&] { return Reports().size() == 2; }, 10000));
    EXPECT_EQ(Reports()[1], "096e@" + std::to_string(kOtherReply));
    ASSERT_TRUE(PumpUntil([&] { return !watcher.IsRunning() && watcher.WaitForEnd(0); }, 10000));
}

// The token's certificates stand for what a registration puts in "MY"; the pull can fall while
// the pass registers them (seen, or only visible as the missing entry) or after the pass, and
// further passes (a refresh, another device) can come between the plug and the pull.
TEST_F(UsbWatcher, APulledDevicesCertificatesLeaveMyWhereverThePullFalls) {
    enum class During { Nothing, RemovalSeen, EntryGone };
    enum class After { Nothing, RemovalSeen, OtherRemovalSeen, EntryGoneThenPass };
    const struct {
        const char* name;
        int passes;  // while the token stays plugged
        During during;
        After after;
        bool kept;
    } cases[] = {
        {"plugged throughout", 1, During::Nothing, After::Nothing, true},
        {"another device removed", 1, During::Nothing, After::OtherRemovalSeen, true},
        {"removal seen after the pass", 1, During::Nothing, After::RemovalSeen, false},
        {"removal seen after a second pass", 2, During::Nothing, After::RemovalSeen, false},
        {"removal seen while the pass registers", 1, During::RemovalSeen, After::Nothing, false},
        {"gone before the pass ends, its removal not seen yet", 1, During::EntryGone, After::Nothing, false},
        {"gone after the pass, its removal never seen, then a pass", 1, During::Nothing,
         After::EntryGoneThenPass, false},
    };
    const std::string path = UsbDevicePath("096e", "0703", "sn1-1");
    const std::string other = UsbDevicePath("096e", "0703", "sn1-2");
    zeva::test::CertSpec spec;
    spec.subject = {{"CN", "alice"}};
    spec.issuer = {{"CN", "Other"}};  // not one that a pass clears first
    const std::string der = zeva::test::MakeCert(spec);
    auto inMy = [] { return CertStore::OpenCurrentUser("MY")->Certificates().size(); };
    tokens_.catalogue = {{"096e:0703", "l"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Plug("1-1", "096e", "0703");
        CUsbThread watcher(tokens_, 0);
        tokens_.onRegist = [&] {
            ASSERT_TRUE(AddCertToMyWithKeyProv(der, "SW CSP", "c", 2));
            if (c.during == During::RemovalSeen)
                watcher.DeviceRemoved(path);  // the entry itself is still there
            if (c.during == During::EntryGone)
                std::filesystem::remove_all(folders_.sysfs() / "bus" / "usb" / "devices" / "1-1");
        };
        for (int i = 0; i < c.passes; ++i)
            RunPass(watcher);
        if (c.after == After::RemovalSeen)
            watcher.DeviceRemoved(path);
        if (c.after == After::OtherRemovalSeen)
            watcher.DeviceRemoved(other);
        if (c.after == After::EntryGoneThenPass) {
            std::filesystem::remove_all(folders_.sysfs() / "bus" / "usb" / "devices" / "1-1");
            RunPass(watcher);
        }
        EXPECT_EQ(inMy(), c.kept ? 1u : 0u);
        tokens_.onRegist = nullptr;
        (void)DeleteCertFromMy(der);  // absent already when the watcher removed it
    }
}

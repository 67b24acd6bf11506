// Shared set-up of the platform client's tests: a temporary folder map with a settings file that
// points at an embedded local platform server, short transfer limits, a clean cookie store and a
// recording main window that reacts as the main dialog does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PlatformServer.h"
#include "foundation/AppSettings.h"
#include "foundation/Constants.h"
#include "platform/registry/Registry.h"
#include "platform/window/Message.h"
#include "portal/PortalMessages.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/TestAppContext.h"
#include "tests/support/TestSupport.h"

namespace zeva::test {

using namespace std::chrono_literals;
using zeva::platform::HWND;
using zeva::tools::PlatformRequest;
using zeva::tools::PlatformServer;

struct SettingsText {
    std::string projectId = "P01";
    bool autoUpdate = false;
};

// Both the interface and the platform address get the same port, so one local server answers for
// the two. The ASSERT leaves only this function, so a caller carries on after a failure.
inline void WriteSettings(const ScopedFolderMap& folders, uint16_t port, const SettingsText& s = {}) {
    WriteFile(folders.appdata() / "Config" / "ZEVA-MOLT.ini",
              "[ZEVA-MOLT]\nProjectID=" + s.projectId + "\nAutoUpdate=" + (s.autoUpdate ? "true" : "false") +
                  "\n[SERVER]\nINTERFACEIP=127.0.0.1\nINTERFACEPORT=" + std::to_string(port) +
                  "\nPLATFORMIP=127.0.0.1\nPLATFORMPORT=" + std::to_string(port) + "\n");
    // The settings object is shared by the process. Dropping it after the file is written makes
    // the next GetInstance build a new one instead of returning values from an earlier test.
    CAppSettings::DestroyInstance();
    ASSERT_NE(CAppSettings::GetInstance(), nullptr);
}

// One network adapter, so the log-in's user id is known.
inline void WriteAdapter(const ScopedFolderMap& folders) {
    fs::path dir = folders.sysfs() / "class" / "net" / "eth0";
    WriteFile(dir / "address", "00:1a:2b:3c:4d:5e\n");
    WriteFile(dir / "type", "1\n");
    WriteFile(dir / "ifindex", "2\n");
}
// The address from WriteAdapter in upper case with dashes: 00:1a:2b:3c:4d:5e becomes
// 00-1A-2B-3C-4D-5E. Change the two together.
inline constexpr char kMac[] = "00-1A-2B-3C-4D-5E";

inline void SetInstalledVersion(const std::string& version) {
    zeva::platform::Registry reg;
    ASSERT_TRUE(reg.SetValue(zeva::platform::RegRoot::LocalMachine, std::string(REG_APP_KEY) + APP_NAME,
                             "Version", zeva::platform::RegValue::String(version)));
}

// What the main window's handlers do with the platform messages, recorded.
struct MainWindowStandIn {
    // The reaction captures this and uses ctx by reference, so the context must outlive this
    // object.
    explicit MainWindowStandIn(TestAppContext& context) : ctx(context) {
        window.SetReaction([this](zeva::platform::UINT msg, zeva::platform::WPARAM w,
                                  zeva::platform::LPARAM l) -> zeva::platform::LRESULT {
            // The handler reads m_connected when the message is handled and ignores its
            // parameters, so two quick changes may both be seen as the later state. Without an
            // m_pState the message falls through to the final return 0.
            if (msg == WM_NET_STATE_CHANGED && ctx.m_pState) {
                if (ctx.m_connected.load())
                    ctx.m_pState->OnConnected();
                else
                    ctx.m_pState->OnDisconnected();
                return 0;
            }
            // The arrival of the channels starts the fetch of the recommended apps, so a test that
            // triggers the first also gets the second.
            if (msg == WM_PLATFORM_DATA && w == PLATFORM_DATA_CHANNELS) {
                ctx.m_getRecommendAppList.Start(window.hwnd());
                return 0;
            }
            if (msg == WM_PLATFORM_EVENT_MSG) {
                // The sender hands over a heap record through lParam. The unique_ptr frees it
                // after the copy into events, so nobody else may delete it or use it afterwards.
                std::unique_ptr<EventMsgInfo> record(reinterpret_cast<EventMsgInfo*>(l));
                std::lock_guard<std::mutex> guard(lock);
                events.push_back(*record);
                return 1;
            }
            return 0;
        });
    }
    HWND hwnd() const { return window.hwnd(); }
    // Counts recorded messages by number and wParam; lParam plays no part.
    size_t Count(zeva::platform::UINT msg, zeva::platform::WPARAM w) const {
        size_t n = 0;
        for (const auto& r : window.MessagesOf(msg))
            if (r.wParam == w)
                ++n;
        return n;
    }
    // Returns a copy made under the lock, so a test can walk through it while further events are
    // being added.
    std::vector<EventMsgInfo> Events() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }

    TestAppContext& ctx;
    zeva::platform::RecordingWindow window;
    std::mutex lock;
    std::vector<EventMsgInfo> events;
};

class PortalTest : public ::testing::Test {
protected:
    // The order matters at the end: the server must be started before its port can be written to
    // the settings file.
    void SetUp() override {
        zeva::platform::EnsureApplication();
        // Cookies and default timeouts are static state of CAsyncHTTP, so they would otherwise
        // carry over from one test to the next.
        CAsyncHTTP::ClearCookieStore();
        CAsyncHTTP::SetDefaultTimeouts({2000, 2000, 5000});
        WriteAdapter(folders);
        ASSERT_TRUE(server.Start());
        WriteSettings(folders, server.Port());
    }
    void TearDown() override {
        // The client sent nothing the program would never send (the server answered it 400).
        EXPECT_EQ(server.Refused(), std::vector<std::string>{});
        CAsyncHTTP::SetDefaultTimeouts(CAsyncHTTP::Timeouts{});
        // Runs while the folder map still exists, since the fixture's members are destroyed only
        // after TearDown.
        CAppSettings::DestroyInstance();
    }

    // Runs the message loop until the condition holds.
    static bool PumpUntil(const std::function<bool()>& done, int ms = 8000) {
        // The qualified name is needed: a plain PumpUntil would find this member and call itself
        // without end.
        return zeva::platform::PumpUntil(done, ms);
    }
    size_t CountTo(const std::string& path) const { return server.RequestsTo(path).size(); }

    // Declared before the server and so destroyed after it, which keeps the temporary folders in
    // place until the server is gone.
    ScopedFolderMap folders;
    PlatformServer server;
};

}  // namespace zeva::test

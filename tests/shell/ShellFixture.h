// Shared set-up of the shell's tests: a temporary folder map whose settings point at an embedded
// local platform server, fakes of the desktop services, a key watcher over a counting token layer,
// and the main window with its shared context.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QApplication>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>

#include "PlatformServer.h"
#include "app/Pages.h"
#include "foundation/AppSettings.h"
#include "foundation/Constants.h"
#include "foundation/Util.h"
#include "platform/paths/Paths.h"
#include "platform/registry/Registry.h"
#include "platform/window/Message.h"
#include "plugin/PluginSessions.h"
#include "portal/AsyncHttp.h"
#include "shell/MsgWnd.h"
#include "shell/TarnelDlg.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/TestAppContext.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowFakes.h"
#include "tokens/TokenLayer.h"
#include "tokens/UsbThread.h"

namespace zeva::test {

using namespace std::chrono_literals;
using namespace zeva::platform;
using zeva::tools::PlatformServer;

// Counts the watcher's passes: each pass looks up the one USB device of the fixture's sysfs.
// While held, a pass waits at that look-up until Release.
class CountingTokens : public ITokenLayer {
public:
    std::string FindPathByVidPid(const std::string&, const std::string&) override {
        ++lookups;
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return !held_; });
        return "";
    }
    void Hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    void Open(const std::string&, const std::string&, int) override {}
    void RegistCert() override {}
    TokenSnapshot Snapshot() override { return {}; }
    std::atomic<int> lookups{0};

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
};

inline void WriteSettings(const ScopedFolderMap& folders, uint16_t port, const std::string& extra = "") {
    WriteFile(folders.appdata() / "Config" / "ZEVA-MOLT.ini",
              "[ZEVA-MOLT]\nProjectID=P01\nAutoUpdate=false\nSocketServer=true\n"
              "[SERVER]\nINTERFACEIP=127.0.0.1\nINTERFACEPORT=" +
                  std::to_string(port) + "\nPLATFORMIP=127.0.0.1\nPLATFORMPORT=" + std::to_string(port) +
                  "\n" + extra);
    CAppSettings::DestroyInstance();
    ASSERT_NE(CAppSettings::GetInstance(), nullptr);
}

// A loopback port that was free a moment ago.
inline std::string FreePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(s);
    return std::to_string(port);
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The main window's plug-in service writes to peers that may be gone: the program ignores
        // SIGPIPE first thing, and so does this one.
        std::signal(SIGPIPE, SIG_IGN);
        EnsureApplication();
        CAsyncHTTP::ClearCookieStore();
        CAsyncHTTP::SetDefaultTimeouts({2000, 2000, 5000});
        // One USB device, so that every watcher pass makes one look-up.
        fs::path dev = folders.sysfs() / "bus" / "usb" / "devices" / "1-1";
        WriteFile(dev / "idVendor", "055c\n");
        WriteFile(dev / "idProduct", "f603\n");
        WriteFile(dev / "serial", "K1\n");
        WriteFile(folders.sysfs() / "class" / "net" / "eth0" / "address", "00:1a:2b:3c:4d:5e\n");
        // The program folder's skin pictures, as the build draws them.
        if (const char* bin = std::getenv("ZEVA_BIN_DIR")) {
            std::error_code ec;
            fs::create_directories(folders.program() / "skin", ec);
            fs::copy(fs::path(bin) / "skin", folders.program() / "skin", fs::copy_options::recursive, ec);
        }
        ASSERT_TRUE(server.Start());
        WriteSettings(folders, server.Port());
    }
    void TearDown() override {
        dlg.reset();
        context.reset();
        // The program sent nothing it would never send (the server answered it 400).
        EXPECT_EQ(server.Refused(), std::vector<std::string>{});
        CAsyncHTTP::SetDefaultTimeouts(CAsyncHTTP::Timeouts{});
        CAppSettings::DestroyInstance();
    }

    // The shared context and the main window, created and shown; `before` runs in between.
    void Open(const std::function<void()>& before = {}) {
        context = std::make_unique<TestAppContext>();
        dlg = std::make_unique<CTarnelDlg>(*context, &CreatePage);
        dlg->SetUsbThread(&usb);
        context->SetMainWnd(dlg->GetSafeHwnd());
        dlg->SetUKeyWindow(ukey.hwnd());
        if (before)
            before();
        ASSERT_TRUE(dlg->Create());
    }
    // Waits until the start-up thread has told the window the connection state.
    bool WaitForStartUp() {
        return PumpUntil([&] { return !StatusText().empty(); }, 10000);
    }
    // A child window of the main window by its control id; null when there is none.
    QWidget* Child(UINT id) const { return dlg->Widget()->findChild<QWidget*>(QString::number(id)); }
    // The notice pop-up's window while one is shown (the top-level window with the notice's title
    // label); null while none is.
    static QWidget* ShownNotice() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() &&
                w->findChild<QWidget*>(QString::number(CMsgWnd::IDC_TITLE), Qt::FindDirectChildrenOnly))
                return w;
        return nullptr;
    }
    // The text the status line shows, as it gives it to assistive tools.
    std::string StatusText() const {
        QWidget* status = Child(IDC_STATUS);
        return status ? status->accessibleName().toStdString() : std::string("(no status line)");
    }
    size_t CountTo(const std::string& path) const { return server.RequestsTo(path).size(); }

    ScopedFolderMap folders;
    ScopedEnv plainPort{"ZEVA_PLUGIN_PORT", FreePort()};
    ScopedEnv tlsPort{"ZEVA_PLUGIN_TLS_PORT", FreePort()};
    PlatformServer server;
    FakeTray tray;
    FakeMenus menus;
    FakeMessageBoxes boxes;
    FakeDesktop desktop;
    FakeUrlOpener urls;
    CountingTokens tokens;
    CUsbThread usb{tokens, 0};
    RecordingWindow ukey;
    std::unique_ptr<TestAppContext> context;
    std::unique_ptr<CTarnelDlg> dlg;
};

}  // namespace zeva::test

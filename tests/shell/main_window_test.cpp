// The main window: layout, page switching, device changes, the key chain, the status line, the
// platform messages, the exit command and message delivery inside a modal window.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <future>
#include <thread>

#include "ShellFixture.h"
#include "platform/window/DeviceChange.h"
#include "platform/window/SocketSelect.h"
#include "portal/PortalMessages.h"
#include "shell/ShellMessages.h"
#include "shell/pages/RightAreaDlg.h"
#include "shell/pages/UserServiceDlg.h"
#include "tests/support/RecordingWebBrowser.h"
#include "tokens/KeyFlag.h"

namespace zeva::test {
namespace {

struct Box {
    int x, y, w, h;
    bool operator==(const Box&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << "(" << b.x << "," << b.y << " " << b.w << "x" << b.h << ")";
}
Box BoxOf(const QWidget* w) {
    return w ? Box{w->x(), w->y(), w->width(), w->height()} : Box{-1, -1, -1, -1};
}

// The hosts of the five tab pages, in page order.
constexpr UINT kHostIds[] = {IDC_HOST_UKEY, IDC_HOST_CHECK, IDC_HOST_BUSINESS, IDC_HOST_CERT,
                             IDC_HOST_SERVICE};

class MainWindow : public ShellTest {
protected:
    // The pages that the main window hosts, as the page table made them.
    CUserServiceDlg& ServicePage() { return PageOf<CUserServiceDlg>(PageId::Service); }
    CRightAreaDlg& RightArea() { return PageOf<CRightAreaDlg>(PageId::Right); }

private:
    template <class T>
    T& PageOf(PageId id) {
        T* page = dynamic_cast<T*>(dlg->PageAt(id));
        EXPECT_NE(page, nullptr);
        return *page;
    }
};

TEST_F(MainWindow, LaysOutTitleButtonsTabsHostsAndStatusLine) {
    Open();
    QWidget* window = dlg->Widget();
    EXPECT_EQ(BoxOf(window).w, 900);
    EXPECT_EQ(BoxOf(window).h, 600);
    EXPECT_EQ(window->windowTitle().toStdString(), APP_NAME);
    EXPECT_TRUE(dlg->IsVisible());

    struct Title {
        UINT command;
        int x;
        const char* tip;
    };
    for (const Title& t : {Title{IDC_BTN_CLOSE, 877, "关闭"}, Title{IDC_BTN_MIN, 854, "最小化"},
                           Title{IDC_BTN_MENU, 831, "设置中心"}, Title{IDC_BTN_REFRESH, 808, "刷新"}}) {
        QWidget* button = Child(t.command);
        EXPECT_EQ(BoxOf(button), (Box{t.x, 0, 23, 21})) << t.command;
        EXPECT_EQ(button ? button->toolTip().toStdString() : "", t.tip);
    }
    // Visible order: UKey, diagnosis, user service, business; page 3's tab is hidden.
    const int tabX[] = {159, 244, 414, -1, 329};
    for (int page = 0; page < 5; ++page) {
        QWidget* tab = dlg->TabButton(page).Widget();
        if (tabX[page] < 0) {
            EXPECT_FALSE(tab->isVisible());
            continue;
        }
        EXPECT_EQ(BoxOf(tab), (Box{tabX[page], 22, 85, 78})) << page;
        EXPECT_TRUE(tab->isVisible());
        EXPECT_EQ(BoxOf(Child(kHostIds[page])), (Box{0, 100, 650, 474})) << page;
    }
    // Each host is named by its control id, as the dialog's child windows are.
    QWidget* right = dlg->Widget()->findChild<QWidget*>(QString::number(IDC_HOST_RIGHT));
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(BoxOf(right), (Box{650, 100, 250, 475}));
    EXPECT_TRUE(right->isVisible());
    QWidget* status = Child(IDC_STATUS);
    EXPECT_EQ(BoxOf(status), (Box{0, 575, 900, 25}));
    ASSERT_NE(status, nullptr);
    // Its background, at its right end where no text reaches.
    EXPECT_EQ(status->grab().toImage().pixel(895, 2) & 0xFFFFFF, 0xF1FDFDu);

    // The separating line at y = 574 across the whole width, over whatever lies around it.
    Surface picture(900, 600, RGB(1, 2, 3));
    dlg->OnPaint(picture);
    for (int x : {0, 450, 899})
        EXPECT_EQ(picture.PixelAt(x, 574), RGB(0xB4, 0xB4, 0xB4)) << x;
    EXPECT_NE(picture.PixelAt(450, 573), RGB(0xB4, 0xB4, 0xB4));
    EXPECT_NE(picture.PixelAt(450, 575), RGB(0xB4, 0xB4, 0xB4));
    // The title band shows the top 100 rows of the background picture.
    Bitmap band = Bitmap::Load((folders.program() / "skin" / "default" / "bg.bmp").string());
    ASSERT_FALSE(band.IsNull());
    for (Point p : {Point{0, 0}, Point{600, 50}, Point{899, 99}})
        EXPECT_EQ(picture.PixelAt(p.x, p.y), band.PixelAt(p.x, p.y));

    // Only the title band drags the window (the drag itself is seen on a virtual display).
    EXPECT_TRUE(dlg->OnLButtonDown({300, 99}));
    EXPECT_FALSE(dlg->OnLButtonDown({300, 100}));
}

TEST_F(MainWindow, ShowPageReportsThePageAndShowsOnlyItsHost) {
    Open();
    ASSERT_TRUE(WaitForStartUp());
    struct Case {
        UINT command;
        int page;
        const char* channel;  // reported to the platform; nullptr for none
    };
    const Case cases[] = {{IDC_TAB_CHECK, 1, "2000"},
                          {IDC_TAB_BUSINESS, 2, "3000"},
                          {IDC_TAB_CERT, 3, nullptr},
                          {IDC_TAB_SERVICE, 4, "5000"},
                          {IDC_TAB_UKEY, 0, "1000"}};
    for (const Case& c : cases) {
        server.ClearLog();
        SendMessage(dlg->GetSafeHwnd(), WM_COMMAND, c.command, 0);
        for (int page = 0; page < 5; ++page) {
            EXPECT_EQ(Child(kHostIds[page])->isVisible(), page == c.page) << c.page << " host " << page;
            EXPECT_EQ(dlg->TabButton(page).m_bSelected, page == c.page) << c.page << " tab " << page;
        }
        if (c.channel) {
            ASSERT_TRUE(server.WaitForRequests(URL_CALL_CHANNEL, 1, 5s)) << c.page;
            EXPECT_EQ(server.RequestsTo(URL_CALL_CHANNEL)[0].Form()["channelID"], c.channel);
        }
        if (c.page == 2) {
            // The business page also asks for its services.
            EXPECT_TRUE(server.WaitForRequests(URL_GET_SERVICE_LIST, 1, 5s));
        }
    }
    // Page 3 reported nothing: everything above was answered, and no call came for it.
    EXPECT_FALSE(dlg->TabButton(3).Widget()->isVisible());
}

TEST_F(MainWindow, UserServicePageFallsBackToTheOfflinePage) {
    // No platform server: the channel list holds only what each case puts in it.
    server.Stop();
    const std::string offline = CUtil::GetAppDataFolder() + SERVICE_PAGE;
    struct Case {
        bool connected;
        const char* channelUrl;  // CHANNELURL of channel 5000; nullptr: no such channel
        std::string expected;
    };
    const Case cases[] = {{true, "http://127.0.0.1:1/us.html", "http://127.0.0.1:1/us.html"},
                          {false, "http://127.0.0.1:1/us.html", offline},
                          {true, "", offline},
                          {true, nullptr, offline}};
    for (const Case& c : cases) {
        dlg.reset();
        context.reset();
        Open();
        ASSERT_TRUE(WaitForStartUp());
        std::string xml =
            "<CHANNELLIST><CHANNEL><CHANNELID>1000</CHANNELID><CHANNELURL>x</CHANNELURL></CHANNEL>";
        if (c.channelUrl) {
            xml += std::string("<CHANNEL><CHANNELID>5000</CHANNELID><CHANNELURL>") + c.channelUrl +
                   "</CHANNELURL></CHANNEL>";
        }
        ASSERT_TRUE(context->m_channelList.Parse(xml + "</CHANNELLIST>"));
        context->m_connected = c.connected;
        SendMessage(dlg->GetSafeHwnd(), WM_COMMAND, IDC_TAB_SERVICE, 0);
        EXPECT_EQ(ServicePage().Address(), c.expected)
            << c.connected << " " << (c.channelUrl ? c.channelUrl : "(none)");
    }
}

TEST_F(MainWindow, DeviceChangesRestartTheWatcherAndPassRemovalsToTheUKeyManager) {
    std::vector<std::string> removed;
    ukey.SetReaction([&](UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        if (msg == WM_KEY_REMOVED) {
            removed.push_back(reinterpret_cast<const char*>(w));
            EXPECT_EQ(static_cast<HWND>(l), dlg->GetSafeHwnd());
        }
        return 0;
    });
    Open();
    ASSERT_TRUE(PumpUntil([&] { return tokens.lookups.load() == 1 && !usb.IsRunning(); }, 5000));

    const std::string path = "\\\\?\\usb#vid_055c&pid_f603#k1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    struct Case {
        WPARAM event;
        std::uint32_t type;
        std::string name;
        bool restarts;
        const char* removal;  // what the UKey manager is told, nullptr for nothing
    };
    const Case cases[] = {
        {DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, path, true, nullptr},
        {DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, path, true, "055c"},
        {DBT_DEVICEARRIVAL, 2, path, false, nullptr},  // not a device interface
        {DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, "\\\\?\\usb#pid_f603#k1#{x}", false, nullptr},
        {DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, "\\\\?\\USB#VID_055C&PID_F603#K1#{X}", true,
         "055c"},
        {0x8001, DBT_DEVTYP_DEVICEINTERFACE, path, false, nullptr},  // any other event
    };
    for (const Case& c : cases) {
        int before = tokens.lookups.load();
        removed.clear();
        DeviceInterfaceBroadcast b;
        b.deviceType = c.type;
        b.name = c.name;
        EXPECT_EQ(SendMessage(dlg->GetSafeHwnd(), WM_DEVICECHANGE, c.event, reinterpret_cast<LPARAM>(&b)), 1);
        if (c.restarts) {
            EXPECT_TRUE(
                PumpUntil([&] { return tokens.lookups.load() == before + 1 && !usb.IsRunning(); }, 5000))
                << c.name;
        } else {
            // A change that restarts the watcher follows: exactly one pass comes of the two.
            DeviceInterfaceBroadcast next;
            next.deviceType = DBT_DEVTYP_DEVICEINTERFACE;
            next.name = path;
            SendMessage(dlg->GetSafeHwnd(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                        reinterpret_cast<LPARAM>(&next));
            EXPECT_TRUE(
                PumpUntil([&] { return tokens.lookups.load() >= before + 1 && !usb.IsRunning(); }, 5000));
            EXPECT_EQ(tokens.lookups.load(), before + 1) << c.name;
        }
        if (c.removal) {
            ASSERT_EQ(removed.size(), 1u) << c.name;
            EXPECT_EQ(removed[0], c.removal);
        } else {
            EXPECT_TRUE(removed.empty()) << c.name;
        }
    }
}

TEST_F(MainWindow, KeyMessagesWriteTheFlagAndShowBalloons) {
    Open();
    HWND hwnd = dlg->GetSafeHwnd();
    auto lastBalloon = [&] {
        for (auto calls = tray.Calls(); !calls.empty(); calls.pop_back()) {
            if (calls.back().data.uFlags & NIF_INFO)
                return calls.back().data;
        }
        return NotifyIconData{};
    };

    const std::string inserted = "张三数字证书导入成功";
    SendMessage(hwnd, WM_KEY_INSERTED, reinterpret_cast<WPARAM>(inserted.c_str()), 0);
    EXPECT_EQ(ReadKeyFlag(), 1);
    EXPECT_STREQ(lastBalloon().szInfoTitle, "证书设备插入");
    EXPECT_STREQ(lastBalloon().szInfo, inserted.c_str());
    EXPECT_EQ(lastBalloon().uTimeout, 10000u);

    // The removal balloon never shows the sender's text.
    const std::string sent = "055c";
    SendMessage(hwnd, WM_KEY_REMOVED, reinterpret_cast<WPARAM>(sent.c_str()), 0);
    EXPECT_EQ(ReadKeyFlag(), 0);
    EXPECT_STREQ(lastBalloon().szInfoTitle, "证书设备拔出");
    EXPECT_STREQ(lastBalloon().szInfo, "已拔出");
}

using StatusLine = ShellTest;

TEST_F(StatusLine, ShowsTheConnectionVersionAndHotline) {
    Registry reg;
    ASSERT_TRUE(reg.SetValue(RegRoot::LocalMachine, std::string(REG_APP_KEY) + APP_NAME, "Version",
                             RegValue::String("3.2.1")));
    Open();
    ASSERT_TRUE(WaitForStartUp());
    EXPECT_EQ(StatusText(), std::string(TEXT_CONNECTED) + "  版本：V3.2.1 " + TEXT_HOTLINE);

    // Unreachable: the refresh probes again.
    server.Stop();
    SendMessage(dlg->GetSafeHwnd(), WM_COMMAND, IDC_BTN_REFRESH, 0);
    // The probe's result arrives as a message; the flag changes before the window has shown it.
    const std::string disconnected = std::string(TEXT_DISCONNECTED) + "  版本：V3.2.1 " + TEXT_HOTLINE;
    EXPECT_TRUE(PumpUntil([&] { return StatusText() == disconnected; }, 30000)) << StatusText();
    EXPECT_FALSE(context->m_connected.load());
}

TEST_F(StatusLine, TakesItsTextsFromTheSettingsAndFillsOnlyTextFields) {
    WriteSettings(folders, server.Port(),
                  "[STRING]\nSTRING_FORMAT=[%s|%d|%n|%x|%s|%%|%s|%s]\nSTRING_DISCONNECTTIP=offline\n");
    server.Stop();
    Open();
    ASSERT_TRUE(WaitForStartUp());
    // No version key: the version is empty. Fields other than %s stand for themselves, and a
    // fourth %s has no text.
    EXPECT_EQ(StatusText(), std::string("[offline|%d|%n|%x||%|") + TEXT_HOTLINE + "|]");
}

TEST_F(MainWindow, TheChannelListStartsTheRecommendedApps) {
    Open();
    ASSERT_TRUE(WaitForStartUp());
    // The start-up's own list of recommended applications is over before counting.
    ASSERT_TRUE(PumpUntil(
        [&] { return CountTo(URL_GET_SERVICE_LIST) >= 1 && context->m_getRecommendAppList.WaitForEnd(0); },
        10000));
    size_t before = CountTo(URL_GET_SERVICE_LIST);
    SendMessage(dlg->GetSafeHwnd(), WM_PLATFORM_DATA, PLATFORM_DATA_CHANNELS, 0);
    EXPECT_TRUE(server.WaitForRequests(URL_GET_SERVICE_LIST, before + 1, 5s));
}

TEST_F(MainWindow, TheNoticePageIsShownOnlyOnceItIsStored) {
    server.Stop();  // nothing fetched on its own
    Open();
    ASSERT_TRUE(WaitForStartUp());
    HWND hwnd = dlg->GetSafeHwnd();
    std::optional<fs::path> notice = NativePath(CUtil::GetTempFolder() + "notice.html");
    ASSERT_TRUE(notice);
    SendMessage(hwnd, WM_PLATFORM_DATA, PLATFORM_DATA_NOTICE, 0);
    EXPECT_EQ(RightArea().Address(), "");
    WriteFile(*notice, "<html></html>");
    SendMessage(hwnd, WM_PLATFORM_DATA, PLATFORM_DATA_NOTICE, 0);
    EXPECT_EQ(RightArea().Address(), CUtil::GetTempFolder() + "notice.html");
    for (WPARAM other : {WPARAM{0}, WPARAM{9}})
        EXPECT_EQ(SendMessage(hwnd, WM_PLATFORM_DATA, other, 0), 0);
}

// A blocking loopback client: sends `request` and reads until the peer closes. Every step is
// bounded (connect and send by the send limit, each read by the receive limit, the whole by a
// deadline), so a caller waiting for it never hangs.
std::string Exchange(int port, const std::string& request) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{5, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        for (ssize_t n;
             std::chrono::steady_clock::now() < deadline && (n = ::recv(s, buf, sizeof buf, 0)) > 0;)
            answer.append(buf, static_cast<size_t>(n));
    }
    ::close(s);
    return answer;
}

// Started hidden, the window makes no page view (so runs no browser engine) even once the notice
// page is known; shown, it makes them and the notice page appears.
TEST_F(MainWindow, AHiddenStartMakesNoBrowserViewUntilTheWindowIsShown) {
    zeva::platform::dui::RecordingWebBrowsers browsers;
    Open([&] { context->m_startHidden = true; });
    ASSERT_TRUE(WaitForStartUp());
    auto* right = dynamic_cast<CRightAreaDlg*>(dlg->PageAt(PageId::Right));
    ASSERT_NE(right, nullptr);
    const std::string notice = CUtil::GetTempFolder() + "notice.html";
    EXPECT_TRUE(PumpUntil([&] { return right->Address() == notice; }, 10000));
    EXPECT_FALSE(dlg->IsVisible());
    using zeva::platform::dui::RecordingWebBrowserBackend;
    EXPECT_TRUE(RecordingWebBrowserBackend::Made().empty());

    SendMessage(dlg->GetSafeHwnd(), WM_COMMAND, ID_TRAY_SHOW, 0);
    EXPECT_TRUE(dlg->IsVisible());
    // The right-hand area's view is made now, and shows the notice page.
    const std::vector<std::string> shown{NativePath(notice)->string()};
    const std::vector<RecordingWebBrowserBackend*> made = RecordingWebBrowserBackend::Made();
    EXPECT_TRUE(std::any_of(made.begin(), made.end(),
                            [&](RecordingWebBrowserBackend* b) { return b->navigations == shown; }))
        << made.size() << " views made";
}

TEST_F(MainWindow, StateChangesAndSocketEventsArriveInsideAModalWindow) {
    Open();
    ASSERT_TRUE(WaitForStartUp());
    // The window's plug-in service listens on the port the fixture gave it.
    const int port = std::atoi(std::getenv("ZEVA_PLUGIN_PORT"));
    ASSERT_GT(port, 0);
    HWND hwnd = dlg->GetSafeHwnd();
    // The heartbeat's probes find the server up and would set the state back while the test has
    // it down: it stops first (away from this thread, which serves any state change it sends).
    auto stopped = std::async(std::launch::async, [&] { context->m_heartBeat.StopAndAbort(); });
    ASSERT_TRUE(PumpUntil([&] { return stopped.wait_for(0s) == std::future_status::ready; }, 15000));

    std::thread peer;
    std::string answer;
    std::string statusInside;
    bool modalEnded = false;
    dlg->m_runAboutWindow = [&](HWND parent) {
        EXPECT_EQ(parent, hwnd);
        ModalLoop loop;
        // The loop is ended on its own thread, through a message.
        RecordingWindow ender;
        ender.SetReaction([&](UINT msg, WPARAM, LPARAM) -> LRESULT {
            if (msg == WM_USER)
                loop.End(0);
            return 0;
        });
        peer = std::thread([&] {
            context->m_connected = false;
            SendMessage(hwnd, WM_NET_STATE_CHANGED, 0, 0);  // returns once handled
            const std::string body = "{\"ZEVAFunctionID\":9999}";
            answer = Exchange(port, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body);
            PostMessage(ender.hwnd(), WM_USER, 0, 0);
        });
        loop.Run();
        statusInside = StatusText();
        modalEnded = true;
    };
    PostMessage(hwnd, WM_COMMAND, ID_TRAY_ABOUT, 0);
    EXPECT_TRUE(PumpUntil([&] { return modalEnded; }, 15000));
    if (peer.joinable())
        peer.join();
    EXPECT_EQ(statusInside.rfind(TEXT_DISCONNECTED, 0), 0u) << statusInside;
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
}

TEST_F(MainWindow, ExitLogsOutOnlyWhileConnected) {
    Open();
    ASSERT_TRUE(WaitForStartUp());
    ASSERT_TRUE(context->m_connected.load());
    ASSERT_TRUE(server.WaitForRequests(URL_TARNEL_AUTH, 1, 5s));
    PostMessage(dlg->GetSafeHwnd(), WM_COMMAND, ID_TRAY_EXIT, 0);
    EXPECT_EQ(dlg->DoModal(), IDOK);
    EXPECT_EQ(CountTo(URL_TARNEL_LOGOUT), 1u);
    EXPECT_FALSE(dlg->IsVisible());

    // Not connected: no log-out request.
    dlg.reset();
    context.reset();
    server.ClearLog();
    Open();
    ASSERT_TRUE(WaitForStartUp());
    context->m_connected = false;
    PostMessage(dlg->GetSafeHwnd(), WM_COMMAND, ID_TRAY_EXIT, 0);
    EXPECT_EQ(dlg->DoModal(), IDOK);
    EXPECT_EQ(CountTo(URL_TARNEL_LOGOUT), 0u);
}

TEST_F(MainWindow, RefreshReturnsAtOnceWhileTheProbeStallsAndActsOnTheResultLater) {
    Open();
    ASSERT_TRUE(WaitForStartUp());
    ASSERT_TRUE(context->m_connected.load());
    ASSERT_TRUE(server.WaitForRequests(URL_TARNEL_AUTH, 1, 5s));
    HWND hwnd = dlg->GetSafeHwnd();

    // The probe asks the interface server's root; a stalled server keeps it for its 1 s and 2 s
    // attempts.
    server.SetStall("/", true);
    SendMessage(hwnd, WM_COMMAND, ID_TRAY_REFRESH, 0);
    // Returned with the probe still held by the server.
    EXPECT_TRUE(context->m_refreshProbe.IsRunning());
    EXPECT_TRUE(context->m_connected.load());
    EXPECT_EQ(StatusText().rfind(TEXT_CONNECTED, 0), 0u);
    // The window keeps handling messages meanwhile, and takes the result when it comes.
    // The flag changes before the window has shown it: what counts is what the window shows.
    ASSERT_TRUE(PumpUntil([&] { return StatusText().rfind(TEXT_DISCONNECTED, 0) == 0; }, 30000))
        << StatusText();
    EXPECT_FALSE(context->m_connected.load());

    // Reachable again: the refresh runs the whole connect sequence, with its log-in.
    server.SetStall("/", false);
    size_t logins = CountTo(URL_TARNEL_AUTH);
    SendMessage(hwnd, WM_COMMAND, ID_MENU_REFRESH, 0);
    ASSERT_TRUE(PumpUntil([&] { return StatusText().rfind(TEXT_CONNECTED, 0) == 0; }, 30000)) << StatusText();
    EXPECT_TRUE(context->m_connected.load());
    EXPECT_TRUE(server.WaitForRequests(URL_TARNEL_AUTH, logins + 1, 30s));
}

TEST_F(MainWindow, ARefreshNeitherInterruptsARunningWatcherPassNorAsksForAnother) {
    Open();
    ASSERT_TRUE(PumpUntil([&] { return tokens.lookups.load() == 1 && !usb.IsRunning(); }, 5000));
    // A device arrives and its pass is still looking when the refresh's probe comes back.
    tokens.Hold();
    DeviceInterfaceBroadcast b;
    b.deviceType = DBT_DEVTYP_DEVICEINTERFACE;
    b.name = "\\\\?\\usb#vid_055c&pid_f603#k1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    SendMessage(dlg->GetSafeHwnd(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&b));
    const bool looking = PumpUntil([&] { return tokens.lookups.load() == 2; }, 5000);
    dlg->OnRefreshProbed(false);
    tokens.Release();
    ASSERT_TRUE(looking);
    ASSERT_TRUE(PumpUntil([&] { return !usb.IsRunning(); }, 5000));

    // With no pass running, the refresh starts one: the only one since the held pass, unless that
    // refresh asked for a second.
    dlg->OnRefreshProbed(false);
    EXPECT_TRUE(PumpUntil([&] { return tokens.lookups.load() >= 3 && !usb.IsRunning(); }, 5000));
    EXPECT_EQ(tokens.lookups.load(), 3) << "the refresh asked for a second pass";
}

TEST_F(MainWindow, CloseHidesShowRestoresAndKeysDoNotEndTheWindow) {
    Open();
    HWND hwnd = dlg->GetSafeHwnd();
    SendMessage(hwnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(dlg->IsVisible());
    // A left click on the tray icon runs "显示".
    ASSERT_TRUE(tray.Click(hwnd, TRAY_ICON_ID, WM_LBUTTONUP));
    EXPECT_TRUE(PumpUntil([&] { return dlg->IsVisible() && !dlg->IsMinimized(); }, 3000));

    SendMessage(hwnd, WM_COMMAND, IDC_BTN_CLOSE, 0);
    EXPECT_FALSE(dlg->IsVisible());
    SendMessage(hwnd, WM_COMMAND, ID_TRAY_SHOW, 0);
    EXPECT_TRUE(dlg->IsVisible());

    EXPECT_TRUE(dlg->PreTranslateKey(VK_ESCAPE));
    EXPECT_TRUE(dlg->PreTranslateKey(VK_RETURN));
    EXPECT_FALSE(dlg->PreTranslateKey('A'));

    // The settings button opens menu 131 right-aligned under itself.
    SendMessage(hwnd, WM_COMMAND, IDC_BTN_MENU, 0);
    ASSERT_EQ(menus.calls.size(), 1u);
    EXPECT_EQ(menus.calls[0].menu.items.size(), 4u);
    EXPECT_EQ(menus.calls[0].menu.GetMenuItemID(0), ID_MENU_CONFIG);
    EXPECT_EQ(menus.calls[0].owner, hwnd);
}

TEST_F(MainWindow, TheSettingsMenuOpensUnderTheButtonEndingAtItsRightEdge) {
    Open();
    // Right at the screen's right edge, where a menu that started at the point would not fit.
    QRect screen = QGuiApplication::primaryScreen()->geometry();
    dlg->Widget()->move(screen.x() + screen.width() - CTarnelDlg::kWidth, screen.y());
    SetMenuService(nullptr);  // the desktop's own menus
    QRect shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&shown] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            shown = popup->geometry();
            popup->close();
        }
    });
    poll.start(10);
    SendMessage(dlg->GetSafeHwnd(), WM_COMMAND, IDC_BTN_MENU, 0);
    ASSERT_FALSE(shown.isEmpty());

    QWidget* button = Child(IDC_BTN_MENU);
    QRect buttonOnScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
    EXPECT_EQ(shown.x() + shown.width(), buttonOnScreen.x() + buttonOnScreen.width());
    EXPECT_EQ(shown.y(), buttonOnScreen.y() + buttonOnScreen.height());
    EXPECT_TRUE(dlg->Widget()->geometry().contains(shown)) << "menu past the window";
}

}  // namespace
}  // namespace zeva::test

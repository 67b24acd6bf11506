// The business page, the right-hand area and the user-service page, each in a plain host with a
// shared context of its own: tiles from the platform's data, what a tile click does, the local
// tools a recommended application may start, and where the browsers are sent.
#include <sys/stat.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <chrono>
#include <functional>
#include <thread>

#include "PagesFixture.h"
#include "foundation/Logger.h"
#include "portal/PortalMessages.h"
#include "shell/pages/BusinessDlg.h"
#include "shell/pages/LocalTools.h"
#include "shell/pages/RightAreaDlg.h"
#include "shell/pages/ServiceTiles.h"
#include "shell/pages/UserServiceDlg.h"

namespace zeva::test {
namespace {
CButtonUI* TileNamed(CTileLayoutUI* list, const std::string& code) {
    return list ? dynamic_cast<CButtonUI*>(list->FindControl(code)) : nullptr;
}

// Lets the event loop take one more turn of zero-time timers: the tile filler's next batch, when
// one is due, was asked for before this one and comes first.
bool OneMoreTurn() {
    bool turned = false;
    QTimer::singleShot(0, [&turned] { turned = true; });
    return zeva::platform::PumpUntil([&turned] { return turned; }, 5000);
}

class ServicePages : public PagesTest {};

TEST_F(ServicePages, TheBusinessPageShowsItsChannelsServicesInOrder) {
    PutIcon("S01.png");
    PutIcon("S03.gif");  // stored under another extension: the tile asks for ".png" only
    const std::string longName = "一个名字很长很长很长很长很长的业务";
    PutChannel(PAGE_ID_3000,
               {Service("S01", "网上申报", "2", "申报入口", "http://127.0.0.1:1/s01"),
                Service("S02", "电子印章", "1", "印章管理", ""), Service("S03", longName, "1", "", "")});
    auto& business = Attach(std::make_unique<CBusinessDlg>(*context, PAGE_ID_3000));
    ASSERT_NE(AppList(business), nullptr);

    context->m_connected = true;
    business.OnPlatformData(PLATFORM_DATA_SERVICES);
    EXPECT_EQ(TilesOf(AppList(business)), (std::vector<TileSeen>{{"S01", "网上申报", "申报入口", true},
                                                                 {"S02", "电子印章", "印章管理", false},
                                                                 {"S03", longName, "", false}}));
    CButtonUI* first = TileNamed(AppList(business), "S01");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Widget()->width(), 90);
    EXPECT_EQ(first->Widget()->height(), 90);
    EXPECT_TRUE(first->HasHotImage());  // the skin's hover picture
    const TImageInfo& icon = first->GetForeImage();
    EXPECT_EQ((std::vector<int>{icon.left, icon.top, icon.right, icon.bottom}),
              (std::vector<int>{20, 10, 70, 60}));
    // A long caption ends with an ellipsis inside the tile.
    std::string shown = TileNamed(AppList(business), "S03")->GetShownText();
    EXPECT_NE(shown, longName);
    EXPECT_TRUE(shown.size() >= 3 && shown.compare(shown.size() - 3, 3, "…") == 0) << shown;

    // A fill starts from nothing: an emptied channel leaves an empty page.
    PutChannel(PAGE_ID_3000, {});
    business.OnPlatformData(PLATFORM_DATA_SERVICES);
    EXPECT_TRUE(TilesOf(AppList(business)).empty());

    // The platform away: the next service list clears the tiles, as does the state change itself.
    PutChannel(PAGE_ID_3000, {Service("S01", "网上申报", "2", "", "")});
    business.OnPlatformData(PLATFORM_DATA_SERVICES);
    ASSERT_EQ(AppList(business)->GetCount(), 1);
    context->m_connected = false;
    business.OnPlatformData(PLATFORM_DATA_SERVICES);
    EXPECT_EQ(AppList(business)->GetCount(), 0);
    context->m_connected = true;
    business.OnPlatformData(PLATFORM_DATA_SERVICES);
    context->m_connected = false;
    business.OnNetStateChanged();
    EXPECT_EQ(AppList(business)->GetCount(), 0);
}

TEST_F(ServicePages, OnlyThePageOfChannel3000FillsOnAServiceList) {
    PutChannel(PAGE_ID_4000, {Service("A01", "应用", "1", "", "")});
    PutChannel(PAGE_ID_3000, {Service("S01", "网上申报", "1", "", "")});
    context->m_connected = true;
    auto& second = Attach(std::make_unique<CBusinessDlg>(*context, PAGE_ID_4000));
    for (WPARAM kind :
         {PLATFORM_DATA_CHANNELS, PLATFORM_DATA_NOTICE, PLATFORM_DATA_RECOMMEND, PLATFORM_DATA_SERVICES})
        second.OnPlatformData(kind);
    EXPECT_EQ(AppList(second)->GetCount(), 0);

    auto& first = Attach(std::make_unique<CBusinessDlg>(*context, PAGE_ID_3000));
    for (WPARAM kind : {PLATFORM_DATA_CHANNELS, PLATFORM_DATA_NOTICE, PLATFORM_DATA_RECOMMEND})
        first.OnPlatformData(kind);
    EXPECT_EQ(AppList(first)->GetCount(), 0);
    first.OnPlatformData(PLATFORM_DATA_SERVICES);
    EXPECT_EQ(AppList(first)->GetCount(), 1);
}

TEST_F(ServicePages, ServiceCodesThatCannotNameAnIconFileGiveTilesWithoutIcons) {
    std::optional<fs::path> images = NativePath(CUtil::GetImageFolder());
    ASSERT_TRUE(images);
    // Pictures where a code that is not checked would reach.
    WriteFile(images->parent_path() / "up.png", PlatformServer::IconPng());
    WriteFile(*images / "sub" / "in.png", PlatformServer::IconPng());
    WriteFile(*images / ".png", PlatformServer::IconPng());
    WriteFile(*images / ".hidden.png", PlatformServer::IconPng());
    WriteFile(fs::path("/tmp") / "zeva-pages-abs.png", PlatformServer::IconPng());
    const char* codes[] = {"../up", "sub/in", "sub\\in", "", ".hidden", "/tmp/zeva-pages-abs",
                           "C:in",  "in\n"};
    std::vector<ServiceInfo> services;
    for (const char* code : codes)
        services.push_back(Service(code, "x", "1", "", ""));
    PutChannel(PAGE_ID_3000, services);
    context->m_connected = true;
    auto& business = Attach(std::make_unique<CBusinessDlg>(*context, PAGE_ID_3000));
    business.FillApps();
    ASSERT_EQ(AppList(business)->GetCount(), static_cast<int>(std::size(codes)));
    for (int i = 0; i < AppList(business)->GetCount(); ++i) {
        auto* tile = dynamic_cast<CButtonUI*>(AppList(business)->GetItemAt(i));
        ASSERT_NE(tile, nullptr);
        EXPECT_FALSE(tile->HasForeImage()) << codes[i];
        EXPECT_EQ(tile->GetForeImage().file, "") << codes[i];
    }
    fs::remove(fs::path("/tmp") / "zeva-pages-abs.png");
}

TEST_F(ServicePages, ABusinessTileClickReportsTheServiceAndOpensOnlyWebServices) {
    const std::string web = "http://127.0.0.1:1/s01.html";
    PutChannel(
        PAGE_ID_3000,
        {Service("S01", "网上申报", "2", "", web), Service("S02", "电子印章", "1", "", web),
         Service("S03", "本地", "2", "", "file:///etc/passwd"), Service("S04", "其他", "02", "", web)});
    context->m_connected = true;
    auto& business = Attach(std::make_unique<CBusinessDlg>(*context, PAGE_ID_3000));
    business.FillApps();
    for (const char* code : {"S01", "S02", "S03", "S04"}) {
        CButtonUI* tile = TileNamed(AppList(business), code);
        ASSERT_NE(tile, nullptr);
        tile->Click();
    }
    ASSERT_TRUE(server.WaitForRequests(URL_CALL_SERVICE, 4, 5s));
    std::vector<std::string> reported;
    for (const auto& request : server.RequestsTo(URL_CALL_SERVICE))
        reported.push_back(request.Form()["serviceCode"]);
    EXPECT_EQ(reported, (std::vector<std::string>{"S01", "S02", "S03", "S04"}));
    // "2" exactly opens SERVICEURL, and only a web address.
    EXPECT_EQ(urls.opened, std::vector<std::string>{web});
}

TEST_F(ServicePages, AClickReturnsAtOnceWhileTheServerTakesItsTime) {
    server.SetDelay(URL_CALL_SERVICE, 5s);
    PutChannel(PAGE_ID_3000, {Service("S01", "网上申报", "1", "", "")});
    auto& business = Attach(std::make_unique<CBusinessDlg>(*context, PAGE_ID_3000));
    business.FillApps();
    CButtonUI* tile = TileNamed(AppList(business), "S01");
    ASSERT_NE(tile, nullptr);
    tile->Click();
    tile->Click();
    // Back from both clicks while the first report still waits for its answer: the second one
    // cannot have gone out yet.
    EXPECT_LT(server.RequestCount(URL_CALL_SERVICE), 2u);
    // Both reports reach the server, one after the other.
    EXPECT_TRUE(server.WaitForRequests(URL_CALL_SERVICE, 1, 5s));
    EXPECT_TRUE(server.WaitForRequests(URL_CALL_SERVICE, 2, 15s));
}

TEST_F(ServicePages, TheRightAreaShowsTheRecommendedApplications) {
    PutIcon("R02.png");
    PutRecommended(
        {Service("R01", "证书更新", "1", "更新", ""), Service("R02", "在线客服", "2", "客服", "")});
    auto& right = Attach(std::make_unique<CRightAreaDlg>(*context));
    ASSERT_NE(RecommendList(right), nullptr);
    context->m_connected = true;
    right.OnPlatformData(PLATFORM_DATA_RECOMMEND);
    EXPECT_EQ(TilesOf(RecommendList(right)),
              (std::vector<TileSeen>{{"R01", "证书更新", "更新", false}, {"R02", "在线客服", "客服", true}}));
    EXPECT_EQ(TileNamed(RecommendList(right), "R01")->Widget()->width(), 80);
    const TImageInfo& icon = TileNamed(RecommendList(right), "R02")->GetForeImage();
    EXPECT_EQ((std::vector<int>{icon.left, icon.top, icon.right, icon.bottom}),
              (std::vector<int>{15, 5, 65, 55}));

    context->m_connected = false;
    right.OnNetStateChanged();
    EXPECT_EQ(RecommendList(right)->GetCount(), 0);
    context->m_connected = true;
    right.OnPlatformData(PLATFORM_DATA_RECOMMEND);
    context->m_connected = false;
    right.OnPlatformData(PLATFORM_DATA_RECOMMEND);
    EXPECT_EQ(RecommendList(right)->GetCount(), 0);
}

// A list far longer than a page shows: the first kMaxServiceTiles services become tiles, built a
// batch per turn of the loop, so the loop (which also answers the plug-in service) never waits long.
TEST_F(ServicePages, ALongListGivesAtMostTheTileLimitBuiltABatchPerTurn) {
    CLogger::DestroyInstance();  // the log of this test's folders
    std::vector<ServiceInfo> services;
    for (int i = 1; i <= 10000; ++i)
        services.push_back(Service("G" + std::to_string(i), "服务" + std::to_string(i), "1", "", ""));
    PutChannel(PAGE_ID_3000, services);
    PutRecommended(services);
    context->m_connected = true;

    struct Case {
        const char* name;
        std::function<CTileLayoutUI*()> fill;
    };
    QWidget businessHost;
    businessHost.resize(650, 474);
    auto businessPage = std::make_unique<CBusinessDlg>(*context, PAGE_ID_3000);
    CBusinessDlg& business = *businessPage;
    business.Attach(&businessHost, 0);
    auto& right = Attach(std::make_unique<CRightAreaDlg>(*context));
    host->resize(250, 475);  // the right-hand column of the main window
    businessHost.show();
    host->show();
    const Case cases[] = {
        {"business page",
         [&] {
             business.OnPlatformData(PLATFORM_DATA_SERVICES);
             return AppList(business);
         }},
        {"right-hand area",
         [&] {
             right.OnPlatformData(PLATFORM_DATA_RECOMMEND);
             return RecommendList(right);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every turn of the loop ticks this timer; the most tiles made between two ticks is the
        // most work one turn held the loop for (a count, not a time: sanitizer builds on a busy
        // machine run at any speed; the tile-fill benchmark gives the times).
        CTileLayoutUI* list = nullptr;
        int seen = 0, largestStep = 0;
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const int count = list ? list->GetCount() : 0;
            largestStep = std::max(largestStep, count - seen);
            seen = count;
        });
        ticks.start(0);
        list = c.fill();
        EXPECT_EQ(list->GetCount(), static_cast<int>(CTileFiller::kTilesPerTurn));  // the first batch
        seen = list->GetCount();
        ASSERT_TRUE(PumpUntil([&] { return list->GetCount() == static_cast<int>(kMaxServiceTiles); }, 20000));
        ASSERT_TRUE(OneMoreTurn());  // a batch still due would have come first
        EXPECT_EQ(list->GetCount(), static_cast<int>(kMaxServiceTiles));
        EXPECT_LE(largestStep, static_cast<int>(CTileFiller::kTilesPerTurn));
        EXPECT_EQ(list->GetItemAt(0)->GetName(), "G1");
        EXPECT_EQ(list->GetItemAt(static_cast<int>(kMaxServiceTiles) - 1)->GetName(), "G200");
        // The tiles keep their size and scroll in the place the skin gives them.
        QWidget* viewport = list->Widget()->parentWidget();
        auto* scroll = qobject_cast<QScrollArea*>(viewport ? viewport->parentWidget() : nullptr);
        ASSERT_NE(scroll, nullptr);
        EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
        QWidget* lastTile = list->GetItemAt(static_cast<int>(kMaxServiceTiles) - 1)->Widget();
        EXPECT_EQ(lastTile->height(), list->GetItemAt(0)->Widget()->height());
        EXPECT_GT(lastTile->y(), scroll->viewport()->height());
        // The skin's columns of a row, whole beside the scroll bar.
        const int columns = list->GetColumns();
        QWidget* firstRowEnd = list->GetItemAt(columns - 1)->Widget();
        EXPECT_EQ(firstRowEnd->y(), list->GetItemAt(0)->Widget()->y());
        EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
        EXPECT_LE(firstRowEnd->mapTo(scroll, QPoint(firstRowEnd->width(), 0)).x(),
                  scroll->verticalScrollBar()->mapTo(scroll, QPoint(0, 0)).x())
            << "the bar covers the last column";
    }

    // A fill still running is dropped by the platform going away; nothing comes in later.
    business.OnPlatformData(PLATFORM_DATA_SERVICES);
    context->m_connected = false;
    business.OnNetStateChanged();
    ASSERT_TRUE(OneMoreTurn());
    EXPECT_EQ(AppList(business)->GetCount(), 0);

    // One line for each list cut short.
    EXPECT_EQ(Occurrences(ReadFile(CLogger::GetInstance()->GetFilePath()), "10000 services listed"), 3u);
    businessPage.reset();
    CLogger::DestroyInstance();
}

TEST_F(ServicePages, TheNoticePageIsShownWithoutScrollBarsOrBorder) {
    auto& right = Attach(std::make_unique<CRightAreaDlg>(*context));
    RecordingWebBrowserBackend* backend = Recording(right.Browser());
    ASSERT_NE(backend, nullptr);
    EXPECT_FALSE(backend->options.scrollBars);
    EXPECT_FALSE(backend->options.localFileAccess);
    std::optional<fs::path> notice = NativePath(CUtil::GetTempFolder() + "notice.html");
    ASSERT_TRUE(notice);
    WriteFile(*notice, "<html><body>通知</body></html>");
    right.OnPlatformData(PLATFORM_DATA_NOTICE);
    ASSERT_FALSE(backend->navigations.empty());
    EXPECT_EQ(backend->navigations.back(), notice->string());
    EXPECT_TRUE(backend->bodyStyles.empty());
    backend->Complete();
    ASSERT_EQ(backend->bodyStyles.size(), 1u);
    EXPECT_TRUE(backend->bodyStyles[0].noScroll);
    EXPECT_EQ(backend->bodyStyles[0].css,
              (std::vector<std::pair<std::string, std::string>>{{"overflow", "hidden"}, {"border", "none"}}));
}

// What both page browsers are sent to: web addresses as they are, the program's path text of a
// local page as its native path, and anything else (another scheme, a relative text, a path that
// leaves its base) as a blank page.
TEST_F(ServicePages, ThePageBrowsersGetWebAddressesAndLocalPagesOnly) {
    const std::string local = CUtil::GetTempFolder() + "notice.html";
    const struct {
        std::string address, shown;
    } cases[] = {
        {"http://127.0.0.1:1/n.html", "http://127.0.0.1:1/n.html"},
        {"https://127.0.0.1:1/n.html", "https://127.0.0.1:1/n.html"},
        {local, NativePath(local)->string()},
        {"notice.html", "about:blank"},
        {"Data\\service.html", "about:blank"},
        {"C:\\..\\..\\etc\\passwd", "about:blank"},
        {"file:///etc/passwd", "about:blank"},
        {"javascript:alert(1)", "about:blank"},
        {"data:text/html,<script>alert(1)</script>", "about:blank"},
        {"", "about:blank"},
    };
    ASSERT_TRUE(fs::path(cases[2].shown).is_absolute());
    const auto sendsEachAddress = [&](const char* name, auto& page) {
        SCOPED_TRACE(name);
        RecordingWebBrowserBackend* backend = Recording(page.Browser());
        ASSERT_NE(backend, nullptr);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.address);
            page.Navigate(c.address);
            ASSERT_FALSE(backend->navigations.empty());
            EXPECT_EQ(backend->navigations.back(), c.shown);
        }
    };
    ASSERT_NO_FATAL_FAILURE(sendsEachAddress("notice", Attach(std::make_unique<CRightAreaDlg>(*context))));
    ASSERT_NO_FATAL_FAILURE(sendsEachAddress("channel", Attach(std::make_unique<CUserServiceDlg>(*context))));
}

// A shell script in the program folder that leaves a mark when it runs.
fs::path WriteTool(const fs::path& folder, const std::string& name, const fs::path& mark) {
    fs::path file = folder / name;
    WriteFile(file, "#!/bin/sh\necho \"$#\" > '" + mark.string() + "'\n");
    ::chmod(file.c_str(), 0755);
    return file;
}

TEST_F(ServicePages, ARecommendedLocalToolStartsOnlyWhenTheInstallationListsIt) {
    fs::path marks = folders.root() / "marks";
    fs::create_directories(marks);
    fs::create_directories(folders.program());
    WriteTool(folders.program(), "fixtool", marks / "fixtool");
    WriteTool(folders.program(), "reg.exe", marks / "reg");
    WriteTool(folders.program(), "zeva-reg", marks / "zeva-reg");
    WriteTool(folders.program(), "zeva-molt-kill", marks / "kill");
    WriteTool(folders.program(), "unlisted", marks / "unlisted");
    // Below and beside the program folder, named by list entries that are no bare file names.
    fs::create_directories(folders.program() / "sub");
    WriteTool(folders.program() / "sub", "tool", marks / "sub");
    WriteTool(folders.program().parent_path(), "outside", marks / "outside");
    Registry reg;
    ASSERT_TRUE(reg.SetValue(RegRoot::LocalMachine, std::string(REG_APP_KEY) + APP_NAME, LOCAL_TOOLS_VALUE,
                             RegValue::MultiString({"fixtool", "reg.exe", "zeva-reg", "zeva-molt-kill",
                                                    "ZEVA-MOLTKill.exe", "sub/tool", "../outside", ".."})));
    const std::string web = "https://127.0.0.1:1/help";

    // A business tile is never a local tool, listed or not: nothing starts and no box is shown.
    PutChannel(PAGE_ID_3000, {Service("B1", "x", "1", SERVICE_DESC_LOCAL_TOOL, "fixtool"),
                              Service("B2", "x", "1", SERVICE_DESC_LOCAL_TOOL, "unlisted")});
    context->m_connected = true;
    auto& business = Attach(std::make_unique<CBusinessDlg>(*context, PAGE_ID_3000));
    business.FillApps();
    for (const char* code : {"B1", "B2"})
        TileNamed(AppList(business), code)->Click();
    EXPECT_TRUE(server.WaitForRequests(URL_CALL_SERVICE, 2, 10s));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(boxes.Calls().empty());
    for (const char* mark : {"fixtool", "unlisted"})
        EXPECT_FALSE(fs::exists(marks / mark)) << mark;

    const std::vector<std::string> refused = {"reg.exe",
                                              "zeva-reg",
                                              "ZEVA-MOLTKill.exe",
                                              (folders.program() / "zeva-molt-kill").string(),
                                              "\\\\server\\share\\fixtool",
                                              "unlisted",
                                              "missing",
                                              "",
                                              "fixtool --with-argument",
                                              "sub/tool",
                                              "../outside",
                                              ".."};
    std::vector<ServiceInfo> services;
    for (size_t i = 0; i < refused.size(); ++i)
        services.push_back(Service("N" + std::to_string(i), "x", "1", SERVICE_DESC_LOCAL_TOOL, refused[i]));
    services.push_back(Service("OK", "排错工具", "2", SERVICE_DESC_LOCAL_TOOL, "fixtool"));
    services.push_back(Service("WEB", "帮助", "2", "帮助", web));
    PutRecommended(services);
    context->m_connected = true;
    auto& right = Attach(std::make_unique<CRightAreaDlg>(*context));
    right.OnPlatformData(PLATFORM_DATA_RECOMMEND);

    for (size_t i = 0; i < refused.size(); ++i) {
        TileNamed(RecommendList(right), "N" + std::to_string(i))->Click();
        ASSERT_EQ(boxes.Calls().size(), i + 1) << refused[i];
        EXPECT_EQ(boxes.Calls().back().text, LOCAL_TOOL_FAILED);
    }
    // Marked as a local tool and as a web service: the tool starts, and its address is no web
    // address, so nothing opens.
    TileNamed(RecommendList(right), "OK")->Click();
    // Started without arguments.
    EXPECT_TRUE(PumpUntil(
        [&] { return fs::exists(marks / "fixtool") && ReadFile(marks / "fixtool") == "0\n"; }, 5000));
    EXPECT_EQ(boxes.Calls().size(), refused.size());
    TileNamed(RecommendList(right), "WEB")->Click();
    EXPECT_EQ(urls.opened, std::vector<std::string>{web});
    for (const char* mark : {"reg", "zeva-reg", "kill", "unlisted", "sub", "outside"})
        EXPECT_FALSE(fs::exists(marks / mark)) << mark;
    // Every click was reported, the business tiles' too.
    EXPECT_TRUE(server.WaitForRequests(URL_CALL_SERVICE, refused.size() + 4, 10s));
}

TEST_F(ServicePages, TheUserServicePageShowsOnlyAWebAddressOfItsChannel) {
    const std::string offline = CUtil::GetAppDataFolder() + SERVICE_PAGE;
    struct Case {
        bool connected;
        const char* channelUrl;  // nullptr: no channel "5000"
        bool shown;              // the channel's address, else the offline page
    };
    const Case cases[] = {{true, "http://127.0.0.1:1/us.html", true},
                          {true, "HTTPS://127.0.0.1:1/us.html", true},
                          {true, "", false},
                          {true, nullptr, false},
                          {false, "http://127.0.0.1:1/us.html", false},
                          {true, "file:///etc/passwd", false},
                          {true, "javascript:alert(1)", false},
                          {true, "about:blank", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channelUrl ? c.channelUrl : "(no channel)");
        page.reset();
        context = std::make_unique<TestAppContext>();
        if (c.channelUrl)
            PutChannel(PAGE_ID_5000, {}, c.channelUrl);
        context->m_connected = c.connected;
        auto& service = Attach(std::make_unique<CUserServiceDlg>(*context));
        RecordingWebBrowserBackend* backend = Recording(service.Browser());
        ASSERT_NE(backend, nullptr);
        EXPECT_EQ(backend->navigations, std::vector<std::string>{"about:blank"});
        EXPECT_TRUE(backend->options.scrollBars);
        EXPECT_EQ(service.Address(), "");
        service.OnShown();
        std::string expected = c.shown ? c.channelUrl : offline;
        EXPECT_EQ(service.Address(), expected);
        ASSERT_EQ(backend->navigations.size(), 2u);
        EXPECT_EQ(backend->navigations[1], c.shown ? expected : NativePath(offline)->string());
        // Anew every time the page is shown.
        service.OnShown();
        EXPECT_EQ(backend->navigations.size(), 3u);
    }
}

TEST_F(ServicePages, CloseAndOkDoNothingWhileThePageIsInsideAWindow) {
    auto& service = Attach(std::make_unique<CUserServiceDlg>(*context));
    host->show();
    ASSERT_TRUE(service.GetWidget()->isVisible());
    for (const char* name : {"btn_close", "btn_ok"}) {
        CButtonUI button;
        button.SetName(name);
        TNotifyUI msg{"click", &button, 0, 0};
        service.Notify(msg);
    }
    zeva::platform::PumpMessages();  // whatever the clicks posted
    EXPECT_TRUE(service.GetWidget()->isVisible());
}

TEST_F(ServicePages, APageWhoseHostWentFirstIsDestroyedCleanly) {
    auto& right = Attach(std::make_unique<CRightAreaDlg>(*context));
    ASSERT_NE(right.GetWidget(), nullptr);
    host.reset();
    EXPECT_EQ(right.GetWidget(), nullptr);
    page.reset();
}

}  // namespace
}  // namespace zeva::test

// The platform client as the program runs it: start-up check, connection states, heartbeat,
// event-message poll, notice page and exit, against the embedded platform server and a recording
// main window.
#include "PortalFixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/support/WindowFakes.h"

using namespace zeva::test;

namespace {

class FlowTest : public PortalTest {
protected:
    // Index of the first request to the path in the log, or -1.
    long IndexOf(const std::string& path, const std::string& body = {}) const {
        auto all = server.Requests();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].path == path && (body.empty() || all[i].body == body))
                return static_cast<long>(i);
        return -1;
    }
    fs::path ImageFolder() const { return folders.appdata() / "ZEVA" / "Image"; }
    fs::path Notice() const { return folders.appdata() / "ZEVA" / "Temp" / "notice.html"; }
};

// One poll pass as the heartbeat starts it, with the window served meanwhile.
bool PollPass(TestAppContext& ctx, HWND wnd) {
    ctx.m_getMsg.AllowRestart();
    ctx.m_getMsg.Start(wnd);
    return zeva::platform::PumpUntil([&] { return ctx.m_getMsg.WaitForEnd(0); }, 8000);
}

TEST_F(FlowTest, StartupReachableRunsVersionCheckThenTheConnectSequence) {
    SetInstalledVersion("2019.2.21");
    TestAppContext ctx;
    MainWindowStandIn wnd(ctx);
    ctx.SetMainWnd(wnd.hwnd());
    ctx.m_heartBeat.SetPeriod(60000);
    ASSERT_EQ(ctx.m_stateIndex, 0);

    ctx.m_initThread.Start(wnd.hwnd());
    ASSERT_TRUE(PumpUntil([&] { return wnd.Count(WM_PLATFORM_DATA, PLATFORM_DATA_RECOMMEND) == 1; }));
    ASSERT_TRUE(PumpUntil([&] { return wnd.Count(WM_PLATFORM_DATA, PLATFORM_DATA_NOTICE) == 1; }));

    EXPECT_TRUE(ctx.m_connected.load());
    EXPECT_EQ(ctx.m_stateIndex, 2);
    EXPECT_EQ(wnd.window.MessagesOf(WM_NET_STATE_CHANGED).size(), 1u);
    EXPECT_EQ(wnd.Count(WM_PLATFORM_DATA, PLATFORM_DATA_CHANNELS), 1u);
    EXPECT_EQ(ctx.GetSessionCookie().rfind("JSESSIONID=", 0), 0u);

    long probe = IndexOf("/"), version = IndexOf("/zevaCAS/getVersion"),
         login = IndexOf("/zevaCAS/tarnelAuth"), channels = IndexOf("/zevaCAS/getChannelList"),
         notice = IndexOf("/zevaCASData/client/notice/P01/notice.html"),
         poll = IndexOf("/zevaCAS/getEventMsg"),
         recommend = IndexOf("/zevaCAS/getServiceList", "channelID=1&projectid=P01"),
         icon = IndexOf("/zevaCASData/icons/R01.png");
    EXPECT_EQ(probe, 0);
    EXPECT_LT(probe, version);
    EXPECT_LT(version, login);
    EXPECT_LT(login, channels);
    EXPECT_LT(login, notice);
    EXPECT_GE(poll, 0);
    EXPECT_LT(channels, recommend);
    EXPECT_LT(recommend, icon);

    EXPECT_EQ(ctx.m_channelList.Count(), 5u);
    {
        auto lock = ctx.m_channelList.Lock();
        EXPECT_EQ(ctx.m_recommendChannel.m_services.size(), 3u);
        EXPECT_NE(ctx.m_channelList.Find("5000").CHANNELURL, "");
    }
    for (const char* code : {"R01", "R02", "R03"})
        EXPECT_EQ(ReadFile(ImageFolder() / (std::string(code) + ".png")), PlatformServer::IconPng()) << code;
    EXPECT_NE(ReadFile(Notice()).find("平台公告"), std::string::npos);

    // The service page's list fills the record of its channel.
    ctx.m_getServiceList.Start(wnd.hwnd(), "3000");
    ASSERT_TRUE(PumpUntil([&] { return wnd.Count(WM_PLATFORM_DATA, PLATFORM_DATA_SERVICES) == 1; }));
    EXPECT_EQ(ctx.m_channelList.FindCopy("3000").m_services.size(), 4u);
    EXPECT_TRUE(fs::exists(ImageFolder() / "S04.png"));

    // A second connect sequence (refresh) updates the channels in place.
    ctx.m_pState->OnConnected();
    ASSERT_TRUE(PumpUntil([&] { return wnd.Count(WM_PLATFORM_DATA, PLATFORM_DATA_CHANNELS) == 2; }));
    EXPECT_EQ(ctx.m_channelList.Count(), 5u);
    EXPECT_EQ(ctx.m_channelList.FindCopy("3000").m_services.size(), 4u);

    // Every request the program made, calls and log-out included, is one the server takes as the
    // program's own (the session cookie on every call that carries one, and the rest).
    ctx.m_callChannel[2]->Start("3000");
    ServiceInfo service;
    service.SERVICECODE = "S01";
    CHttpCallService call(&ctx);
    call.Start(service);
    CHttpLogout logout(&ctx);
    logout.Start();
    ASSERT_TRUE(ctx.m_callChannel[2]->WaitForEnd(10000));
    ASSERT_TRUE(call.WaitForEnd(10000));
    ASSERT_TRUE(logout.WaitForEnd(10000));
    for (const PlatformRequest& r : server.Requests())
        EXPECT_EQ(PlatformServer::CheckRequest(r, true).value_or(""), "") << r.rawHead;
}

// A call that found no session reaches the server before a log-in begun meanwhile hands one out:
// the server never sees, after its log-in, a call that names no session. (A page's channel call at
// start-up comes before the first log-in.)
TEST_F(FlowTest, ACallWithoutASessionGoesBeforeALogInBegunMeanwhile) {
    TestAppContext ctx;
    MainWindowStandIn wnd(ctx);
    std::atomic<bool> loginStarted{false};
    ctx.m_afterCookieRead = [&] {
        if (loginStarted.exchange(true))
            return;
        // The log-in is given every chance to end between the call's look and its request.
        ctx.m_login.Start();
        ctx.m_login.WaitForEnd(2000);
    };
    ctx.m_callChannel[2]->Start("3000");
    ASSERT_TRUE(ctx.m_callChannel[2]->WaitForEnd(60000));
    ASSERT_TRUE(ctx.m_login.WaitForEnd(60000));
    ctx.m_afterCookieRead = nullptr;
    EXPECT_FALSE(ctx.GetSessionCookie().empty()) << "the log-in did not happen";
    EXPECT_EQ(server.Refused(), std::vector<std::string>{});
    std::vector<std::string> paths;
    for (const PlatformRequest& r : server.Requests())
        paths.push_back(r.target);
    EXPECT_EQ(paths, (std::vector<std::string>{"/zevaCAS/callChannel", "/zevaCAS/tarnelAuth"}));
}

TEST_F(FlowTest, UnreachableThenUpThenDownWithShortPeriods) {
    const uint16_t port = server.Port();
    server.Stop();
    TestAppContext ctx;
    MainWindowStandIn wnd(ctx);
    ctx.SetMainWnd(wnd.hwnd());
    ctx.m_heartBeat.SetPeriod(200);
    ctx.m_initThread.Start(wnd.hwnd());
    ASSERT_TRUE(PumpUntil([&] { return wnd.window.MessagesOf(WM_NET_STATE_CHANGED).size() == 1; }));
    EXPECT_EQ(ctx.m_stateIndex, 1);
    EXPECT_FALSE(ctx.m_connected.load());

    PlatformServer up(port);
    ASSERT_TRUE(up.Start());
    ASSERT_TRUE(PumpUntil([&] { return ctx.m_stateIndex == 2; }));
    ASSERT_TRUE(PumpUntil([&] { return !up.RequestsTo("/zevaCAS/getChannelList").empty(); }));
    EXPECT_TRUE(ctx.m_connected.load());
    EXPECT_EQ(wnd.window.MessagesOf(WM_NET_STATE_CHANGED).size(), 2u);
    EXPECT_EQ(up.RequestsTo("/zevaCAS/getVersion").size(), 0u);  // the version is checked at start only
    EXPECT_GE(up.RequestsTo("/zevaCAS/tarnelAuth").size(), 1u);
    // Reachable probes keep polling.
    ASSERT_TRUE(PumpUntil([&] { return up.RequestsTo("/zevaCAS/getEventMsg").size() >= 3; }));

    up.Stop();
    ASSERT_TRUE(PumpUntil([&] { return ctx.m_stateIndex == 1; }));
    EXPECT_FALSE(ctx.m_connected.load());
    EXPECT_EQ(wnd.window.MessagesOf(WM_NET_STATE_CHANGED).size(), 3u);
    EXPECT_TRUE(up.RequestsTo("/zevaCAS/tarnelLogout").empty());
}

// The connect sequence returns with the log-in under way; the channel list, notice page and poll
// follow from the event loop once the log-in has ended, or once the wait's limit is up while it
// stalls.
TEST_F(FlowTest, TheConnectSequenceGoesOnWhenTheLoginEndsOrItsWaitIsUp) {
    const std::string login = "/zevaCAS/tarnelAuth";
    struct Case {
        const char* name;
        bool stall;
        uint32_t waitMs;
    };
    for (const Case& c : {Case{"slow log-in", false, 10000}, Case{"stalled log-in", true, 300}}) {
        SCOPED_TRACE(c.name);
        server.ClearLog();
        server.SetDelay(login, c.stall ? 0ms : 600ms);
        server.SetStall(login, c.stall);
        TestAppContext ctx;
        MainWindowStandIn wnd(ctx);
        ctx.SetMainWnd(wnd.hwnd());
        ctx.m_loginWaitMs.store(c.waitMs);
        ctx.m_connected.store(true);
        ctx.ChangeState(1);

        ctx.m_pState->OnConnected();
        EXPECT_TRUE(ctx.m_login.IsRunning());
        EXPECT_TRUE(ctx.m_connectSequence.Waiting());
        EXPECT_FALSE(ctx.m_getChannelList.IsRunning());
        EXPECT_EQ(ctx.m_stateIndex, 1);

        ASSERT_TRUE(PumpUntil([&] { return wnd.Count(WM_PLATFORM_DATA, PLATFORM_DATA_CHANNELS) == 1; }));
        ASSERT_TRUE(PumpUntil([&] { return wnd.Count(WM_PLATFORM_DATA, PLATFORM_DATA_NOTICE) == 1; }));
        EXPECT_FALSE(ctx.m_connectSequence.Waiting());
        EXPECT_EQ(ctx.m_stateIndex, 2);
        auto logins = server.RequestsTo(login);
        auto channels = server.RequestsTo("/zevaCAS/getChannelList");
        ASSERT_EQ(logins.size(), 1u);
        ASSERT_EQ(channels.size(), 1u);
        if (c.stall) {
            // Started while the log-in still waits for its answer, without its cookie.
            EXPECT_TRUE(ctx.m_login.IsRunning());
            EXPECT_EQ(ctx.GetSessionCookie(), "");
        } else {
            // After the log-in's answer, which the server held back that long.
            EXPECT_GE(channels[0].received - logins[0].received, 600ms);
            EXPECT_EQ(ctx.GetSessionCookie().rfind("JSESSIONID=", 0), 0u);
        }
        server.SetStall(login, false);
    }
}

// A second connect while one waits joins it (one log-in, one channel list, at the end of the
// same wait: a joined log-in gets no fresh limit); a disconnect handled meanwhile stays the
// current state; a sequence dropped by the exit starts nothing.
TEST_F(FlowTest, AConnectWhileOneWaitsJoinsItAndADisconnectMeanwhileIsKept) {
    const std::string login = "/zevaCAS/tarnelAuth";
    server.SetStall(login, true);
    TestAppContext ctx;
    MainWindowStandIn wnd(ctx);
    ctx.SetMainWnd(wnd.hwnd());
    // The stalled log-in runs for a minute: the rest starts while it still runs, at the end of
    // the first wait; a second wait (a limit of ten minutes) or the log-in's own end would come
    // long after the pump's bound.
    CAsyncHTTP::SetDefaultTimeouts({2000, 60000, 60000});
    ctx.m_loginWaitMs.store(300);
    ctx.ChangeState(1);
    ctx.m_connected.store(true);
    ctx.m_pState->OnConnected();
    ctx.m_loginWaitMs.store(600000);
    ctx.m_pState->OnConnected();
    ctx.m_connected.store(false);
    ctx.m_pState->OnDisconnected();
    EXPECT_EQ(ctx.m_stateIndex, 1);
    ASSERT_TRUE(PumpUntil([&] { return wnd.Count(WM_PLATFORM_DATA, PLATFORM_DATA_CHANNELS) == 1; }, 30000));
    EXPECT_TRUE(ctx.m_login.IsRunning());
    EXPECT_TRUE(server.WaitForRequests(login, 1, 5s));
    EXPECT_EQ(server.RequestsTo(login).size(), 1u);
    EXPECT_EQ(server.RequestsTo("/zevaCAS/getChannelList").size(), 1u);
    EXPECT_EQ(ctx.m_stateIndex, 1);

    ctx.m_connected.store(true);
    ctx.m_pState->OnConnected();
    ASSERT_TRUE(ctx.m_connectSequence.Waiting());
    ctx.StopWorkers();
    EXPECT_FALSE(ctx.m_connectSequence.Waiting());
    zeva::platform::PumpMessages();
    EXPECT_FALSE(ctx.m_getChannelList.IsRunning());
    EXPECT_EQ(wnd.Count(WM_PLATFORM_DATA, PLATFORM_DATA_CHANNELS), 1u);
    EXPECT_EQ(server.RequestsTo("/zevaCAS/getChannelList").size(), 1u);
    EXPECT_EQ(ctx.m_stateIndex, 1);
}

// A connect that comes once the awaited log-in has ended, before the sequence has gone on, does
// not join it: a new log-in starts, and the sequence waits for that one, with a fresh limit, so
// the channel list carries the new session. Whether the first wait's limit is already up or far
// off makes no difference.
TEST_F(FlowTest, AConnectAfterTheLoginEndedWaitsForANewLogin) {
    const std::string login = "/zevaCAS/tarnelAuth", channels = "/zevaCAS/getChannelList";
    for (const bool firstLimitUp : {true, false}) {
        SCOPED_TRACE(firstLimitUp ? "the first wait's limit is up" : "the first wait's limit is far off");
        server.ClearLog();
        server.SetDelay(login, 0ms);
        TestAppContext ctx;
        MainWindowStandIn wnd(ctx);
        ctx.SetMainWnd(wnd.hwnd());
        ctx.m_loginWaitMs.store(firstLimitUp ? 0 : 600000);
        ctx.m_connected.store(true);
        ctx.m_connectSequence.Begin(wnd.hwnd());
        // Not pumped: the sequence still waits, though its log-in has ended.
        ASSERT_TRUE(ctx.m_login.WaitForEnd(20000));
        ASSERT_TRUE(ctx.m_connectSequence.Waiting());
        const std::string first = ctx.GetSessionCookie();
        ASSERT_EQ(first.rfind("JSESSIONID=", 0), 0u);

        // The new log-in answers late: a sequence that went on without it would ask for the
        // channel list with the first session.
        server.SetDelay(login, 1500ms);
        ctx.m_loginWaitMs.store(600000);
        ctx.m_connectSequence.Begin(wnd.hwnd());
        ASSERT_TRUE(
            PumpUntil([&] { return wnd.Count(WM_PLATFORM_DATA, PLATFORM_DATA_CHANNELS) == 1; }, 30000));
        EXPECT_EQ(server.RequestsTo(login).size(), 2u);
        const std::string second = ctx.GetSessionCookie();
        EXPECT_NE(second, first);
        auto listed = server.RequestsTo(channels);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_NE(listed[0].Header("Cookie").value_or("").find(second), std::string::npos);
        ctx.StopWorkers();
    }
}

TEST_F(FlowTest, NewerVersionWithAutoUpdateHandsOverToTheUpdater) {
    SetInstalledVersion("2019.2.21");
    server.SetNewerVersion(true);
    WriteSettings(folders, server.Port(), SettingsText{"P01", true});
    const fs::path record = folders.root() / "updater-args";
    const fs::path updater = folders.program() / "zeva-molt-updater";
    WriteFile(updater, "#!/bin/sh\necho \"$@\" > '" + record.string() + "'\n");
    ::chmod(updater.c_str(), 0755);

    TestAppContext ctx;
    MainWindowStandIn wnd(ctx);
    ctx.SetMainWnd(wnd.hwnd());
    std::atomic<int> exitCode{-1};
    ctx.m_initThread.m_exitProcess = [&](int code) { exitCode.store(code); };
    ctx.m_initThread.Start(wnd.hwnd());
    ASSERT_TRUE(
        PumpUntil([&] { return exitCode.load() == 0 && fs::exists(record) && !ReadFile(record).empty(); }));
    EXPECT_EQ(ReadFile(record), "run\n");
    // The start-up's pass has ended: whatever it sent has arrived.
    ASSERT_TRUE(PumpUntil([&] { return ctx.m_initThread.WaitForEnd(0); }));
    zeva::platform::PumpMessages();
    EXPECT_FALSE(ctx.m_heartBeat.IsRunning());
    EXPECT_TRUE(wnd.window.MessagesOf(WM_NET_STATE_CHANGED).empty());
    EXPECT_EQ(ctx.m_stateIndex, 0);
    EXPECT_TRUE(server.RequestsTo("/zevaCAS/tarnelAuth").empty());
}

TEST_F(FlowTest, DeclinedOrImpossibleUpdateGoesOnConnected) {
    SetInstalledVersion("2019.2.21");
    server.SetNewerVersion(true);
    struct Case {
        bool autoUpdate;
        int answer;  // of the question box
        size_t boxes;
    };
    // Asked and declined; and AutoUpdate on without an updater file: the error box, then go on.
    for (const Case& c : {Case{false, zeva::platform::IDNO, 1}, Case{true, zeva::platform::IDOK, 1}}) {
        WriteSettings(folders, server.Port(), SettingsText{"P01", c.autoUpdate});
        zeva::platform::FakeMessageBoxes boxes;
        boxes.Answer(c.answer);
        TestAppContext ctx;
        MainWindowStandIn wnd(ctx);
        ctx.SetMainWnd(wnd.hwnd());
        ctx.m_heartBeat.SetPeriod(60000);
        bool exited = false;
        ctx.m_initThread.m_exitProcess = [&](int) { exited = true; };
        ctx.m_initThread.Start(wnd.hwnd());
        ASSERT_TRUE(PumpUntil([&] { return wnd.window.MessagesOf(WM_NET_STATE_CHANGED).size() == 1; }));
        EXPECT_FALSE(exited);
        EXPECT_EQ(ctx.m_stateIndex, 2);
        EXPECT_EQ(boxes.Calls().size(), c.boxes);
        if (!c.autoUpdate) {
            EXPECT_EQ(boxes.Calls()[0].text, "服务器端有新版本软件, 现在是否进行升级?\t");
            EXPECT_EQ(boxes.Calls()[0].owner, wnd.hwnd());
        } else {
            EXPECT_EQ(boxes.Calls()[0].text, "升级程序文件不存在，请检查！");
        }
        // The heartbeat may be sending its first state change: the window goes first, as the
        // main window does, or the stop would wait on a sender that waits on this thread.
        wnd.window.Destroy();
        ctx.StopWorkers();
    }
}

TEST_F(FlowTest, ResultCode1004LogsInAgainWithTheOldCookie) {
    TestAppContext ctx;
    MainWindowStandIn wnd(ctx);
    ctx.SetMainWnd(wnd.hwnd());
    ctx.m_connected.store(true);
    ctx.SetSessionCookie("JSESSIONID=stale");
    ASSERT_TRUE(PollPass(ctx, wnd.hwnd()));

    auto polls = server.RequestsTo("/zevaCAS/getEventMsg");
    auto logins = server.RequestsTo("/zevaCAS/tarnelAuth");
    ASSERT_EQ(polls.size(), 1u);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_GE(logins[0].received - polls[0].received, 190ms);
    EXPECT_EQ(logins[0].rawBody, std::string("userid=") + kMac + "&projectid=P01");
    EXPECT_NE(logins[0].Header("Cookie").value_or("").find("JSESSIONID=stale"), std::string::npos);
    const std::string fresh = ctx.GetSessionCookie();
    EXPECT_EQ(fresh.rfind("JSESSIONID=", 0), 0u);
    EXPECT_NE(fresh, "JSESSIONID=stale");
    EXPECT_TRUE(wnd.Events().empty());

    // With the new session the next pass polls normally.
    server.SetEventEvery(1);
    ASSERT_TRUE(PollPass(ctx, wnd.hwnd()));
    EXPECT_EQ(server.RequestsTo("/zevaCAS/tarnelAuth").size(), 1u);
    EXPECT_EQ(wnd.Events().size(), 1u);
}

TEST_F(FlowTest, EventMessagesShownOnceWithTheirFieldLimits) {
    TestAppContext ctx;
    MainWindowStandIn wnd(ctx);
    ctx.SetMainWnd(wnd.hwnd());
    ctx.m_connected.store(true);
    server.SetEventEvery(0);
    int sweeps = 0;
    ctx.m_afterSweep = [&] {
        // The sweep follows the hand-over of the message, never runs under it.
        EXPECT_TRUE(server.RequestCount() > 0);
        ++sweeps;
    };
    const std::string msg = "/zevaCAS/getEventMsg";
    const std::string t31(31, 't'), t32(32, 't'), u255(255, 'u'), u256(256, 'u'), c159(159, 'c');
    server.QueueBody(msg, "resultCode=0&eventType=1&id=42&title=T&content=C&URL=U");
    server.QueueBody(msg, "resultCode=0&eventType=1&id=42&title=again&content=C&URL=U");
    server.QueueBody(msg,
                     "resultCode=9999&eventType=1&id=43&title=" + t31 + "&content=" + c159 + "&URL=" + u255);
    server.QueueBody(msg, "resultCode=0&eventType=1&id=44&title=" + t32 + "&content=C&URL=" + u256);
    server.QueueBody(msg, "resultCode=0&eventType=1&id=0123456789abcdef&title=long id");
    server.QueueBody(msg, "resultCode=0&eventType=1&title=no id");
    server.QueueBody(msg, "resultCode=0&eventType=2&id=45&title=other type");
    // Limits hold for the text as sent (GBK, two bytes a character): 15 Chinese characters fit
    // the title, 16 do not, although both are longer than 31 bytes in UTF-8.
    std::string zh15, zh16;
    for (int i = 0; i < 15; ++i)
        zh15 += "通";
    zh16 = zh15 + "知";
    server.QueueBody(msg, "resultCode=0&eventType=1&id=46&title=" + zh15);
    server.QueueBody(msg, "resultCode=0&eventType=1&id=47&title=" + zh16);
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(PollPass(ctx, wnd.hwnd()));
    EXPECT_EQ(sweeps, 9);

    auto events = wnd.Events();
    ASSERT_EQ(events.size(), 6u);
    EXPECT_STREQ(events[0].id, "42");
    EXPECT_STREQ(events[0].title, "T");
    EXPECT_STREQ(events[0].content, "C");
    EXPECT_STREQ(events[0].URL, "U");
    EXPECT_EQ(events[1].title, t31);
    EXPECT_EQ(events[1].content, c159);
    EXPECT_EQ(events[1].URL, u255);
    EXPECT_STREQ(events[2].id, "44");
    EXPECT_STREQ(events[2].title, "");
    EXPECT_STREQ(events[2].content, "C");
    EXPECT_STREQ(events[2].URL, "");
    EXPECT_STREQ(events[3].id, "");  // 16 bytes do not fit: an empty id, like any other id
    EXPECT_STREQ(events[3].title, "long id");
    EXPECT_EQ(events[4].title, zh15);
    EXPECT_STREQ(events[5].id, "47");
    EXPECT_STREQ(events[5].title, "");

    // Unreachable: no request, the sweep still runs.
    ctx.m_connected.store(false);
    size_t before = server.RequestsTo(msg).size();
    ASSERT_TRUE(PollPass(ctx, wnd.hwnd()));
    EXPECT_EQ(server.RequestsTo(msg).size(), before);
    EXPECT_EQ(sweeps, 10);
}

TEST_F(FlowTest, EveryPollPassSweepsSessionsDueNow) {
    TestAppContext ctx;
    MainWindowStandIn wnd(ctx);
    const int64_t now = ctx.m_sessions.Now();
    std::optional<std::string> due = ctx.m_sessions.AddContext({}, now);
    std::optional<std::string> later = ctx.m_sessions.AddContext({}, now + 3600);
    ASSERT_TRUE(due && later);
    ASSERT_TRUE(ctx.m_sessions.AddItem({}, *later, now + 3600));

    // Unreachable: no poll request, yet the sweep runs and takes the session whose time is now.
    ASSERT_TRUE(PollPass(ctx, wnd.hwnd()));
    EXPECT_TRUE(server.RequestsTo("/zevaCAS/getEventMsg").empty());
    EXPECT_FALSE(ctx.m_sessions.Expiry(*due).has_value());
    EXPECT_TRUE(ctx.m_sessions.Expiry(*later).has_value());
    EXPECT_EQ(ctx.m_sessions.ContextCount(), 1u);
    EXPECT_EQ(ctx.m_sessions.ItemCount(), 1u);
    ctx.m_sessions.ReleaseSwept();
}

TEST_F(FlowTest, EventRecordIsFreedWhenTheWindowIsGone) {
    TestAppContext ctx;
    ctx.m_connected.store(true);
    HWND gone = 0;
    {
        zeva::platform::RecordingWindow window;
        gone = window.hwnd();
    }
    server.QueueBody("/zevaCAS/getEventMsg", "resultCode=0&eventType=1&id=1&title=T");
    ASSERT_TRUE(PollPass(ctx, gone));  // the leak check of the sanitizer build sees a lost record
    EXPECT_EQ(server.RequestsTo("/zevaCAS/getEventMsg").size(), 1u);
}

TEST_F(FlowTest, NoticePageReplacedOnlyByASuccessfulDownload) {
    TestAppContext ctx;
    MainWindowStandIn wnd(ctx);
    WriteFile(Notice(), "old page");
    const std::string path = "/zevaCASData/client/notice/P01/notice.html";

    server.SetStatus(path, 404);
    ctx.m_getPage.Start(wnd.hwnd());
    ASSERT_TRUE(PumpUntil([&] { return ctx.m_getPage.WaitForEnd(0); }));
    zeva::platform::PumpMessages();  // what the ended pass posted
    EXPECT_EQ(ReadFile(Notice()), "old page");
    EXPECT_EQ(wnd.Count(WM_PLATFORM_DATA, PLATFORM_DATA_NOTICE), 0u);

    server.SetStatus(path, 0);
    server.SetStall(path, true);
    CAsyncHTTP::SetDefaultTimeouts({1000, 1000, 1000});
    ctx.m_getPage.Start(wnd.hwnd());
    ASSERT_TRUE(PumpUntil([&] { return ctx.m_getPage.WaitForEnd(0); }));
    EXPECT_EQ(ReadFile(Notice()), "old page");

    // An empty ProjectID asks for the default page; an empty body gives an empty file.
    server.SetStall(path, false);
    WriteSettings(folders, server.Port(), SettingsText{"", false});
    server.QueueBody("/zevaCASData/client/notice/notice.html", "");
    ctx.m_getPage.Start(wnd.hwnd());
    ASSERT_TRUE(PumpUntil([&] { return wnd.Count(WM_PLATFORM_DATA, PLATFORM_DATA_NOTICE) == 1; }));
    EXPECT_EQ(ReadFile(Notice()), "");
    auto gets = server.RequestsTo("/zevaCASData/client/notice/notice.html");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].rawHead, "GET /zevaCASData/client/notice/notice.html HTTP/1.0\r\nHost: 127.0.0.1:" +
                                   std::to_string(server.Port()) + "\r\nUser-Agent: TARNEL HTTP\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(Notice().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(FlowTest, TheNoticePathCarriesTheProjectIdAsEscapedGbk) {
    struct Case {
        std::string project;
        std::string path;
    } cases[] = {
        {"P01", "/zevaCASData/client/notice/P01/notice.html"},
        {"", "/zevaCASData/client/notice/notice.html"},
        {"A B/中文", "/zevaCASData/client/notice/A%20B%2F%D6%D0%CE%C4/notice.html"},
        {"x?y#z%", "/zevaCASData/client/notice/x%3Fy%23z%25/notice.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.project);
        EXPECT_EQ(NoticePagePath(c.project), c.path);
    }
    // And so it goes over the wire, blank and all.
    TestAppContext ctx;
    MainWindowStandIn wnd(ctx);
    WriteSettings(folders, server.Port(), SettingsText{"A B/中文", false});
    server.QueueBody(cases[2].path, "page");
    ctx.m_getPage.Start(wnd.hwnd());
    ASSERT_TRUE(PumpUntil([&] { return wnd.Count(WM_PLATFORM_DATA, PLATFORM_DATA_NOTICE) == 1; }));
    EXPECT_EQ(ReadFile(Notice()), "page");
    auto gets = server.RequestsTo(cases[2].path);
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].target, cases[2].path);
}

TEST_F(FlowTest, StoppingWhileTheStartUpThreadProbesLeavesNoWorkerRunning) {
    TestAppContext ctx;
    std::atomic<bool> probing{false};
    ctx.m_probe = [&] {
        probing.store(true);
        std::this_thread::sleep_for(300ms);
        return false;
    };
    ctx.m_initThread.Start(0);
    ASSERT_TRUE(PumpUntil([&] { return probing.load(); }));
    // The pass ends after the stop was asked for and still starts the heartbeat as its last step.
    ctx.StopWorkers();
    EXPECT_FALSE(ctx.m_initThread.IsRunning());
    EXPECT_FALSE(ctx.m_heartBeat.IsRunning());
}

// A click or the exit can come while the connect sequence waits for its log-in: the call still
// names the session that log-in brings.
TEST_F(FlowTest, CallsMadeWhileTheLoginIsUnderWayNameItsSession) {
    server.SetDelay("/zevaCAS/tarnelAuth", 500ms);
    for (const std::string path : {"/zevaCAS/callChannel", "/zevaCAS/callService", "/zevaCAS/tarnelLogout"}) {
        SCOPED_TRACE(path);
        server.ClearLog();
        TestAppContext ctx;
        ctx.m_login.Start();
        ASSERT_TRUE(server.WaitForRequests("/zevaCAS/tarnelAuth", 1, 5s));
        if (path == "/zevaCAS/callChannel") {
            ctx.m_callChannel[2]->Start("3000");
        } else if (path == "/zevaCAS/callService") {
            ServiceInfo service;
            service.SERVICECODE = "S01";
            CHttpCallService call(&ctx);
            call.Start(service);
            ASSERT_TRUE(call.WaitForEnd(10000));
        } else {
            CHttpLogout logout(&ctx);  // the exit: started and destroyed at once
            logout.Start();
        }
        ASSERT_TRUE(server.WaitForRequests(path, 1, 5s));
        ASSERT_FALSE(ctx.GetSessionCookie().empty());
        EXPECT_EQ(server.RequestsTo(path)[0].Header("Cookie").value_or(""), ctx.GetSessionCookie());
    }
}

TEST_F(FlowTest, ExitWhileConnectedLogsOutWithTheCookie) {
    TestAppContext ctx;
    ctx.m_login.SetServer("127.0.0.1", server.Port());
    ASSERT_TRUE(ctx.m_login.Login());
    const std::string cookie = ctx.GetSessionCookie();
    ASSERT_FALSE(cookie.empty());
    ASSERT_EQ(server.SessionCount(), 1u);
    {
        // The exit command: start a logout of its own and destroy it at once.
        CHttpLogout logout(&ctx);
        logout.Start();
    }
    ASSERT_TRUE(server.WaitForRequests("/zevaCAS/tarnelLogout", 1, 5s));
    auto logouts = server.RequestsTo("/zevaCAS/tarnelLogout");
    EXPECT_EQ(logouts[0].Header("Cookie").value_or(""), cookie);
    EXPECT_EQ(logouts[0].rawBody, "projectid=P01");
    ctx.StopWorkers();
}

TEST_F(FlowTest, ChannelAndServiceListRepliesThatStoreNothing) {
    TestAppContext ctx;
    MainWindowStandIn wnd(ctx);
    const std::string channels = "/zevaCAS/getChannelList";
    struct Case {
        int status;
        const char* body;  // nullptr: the server's own answer
        size_t posted;     // 2024 with wParam 5 so far
        size_t count;      // channels so far
    };
    const Case cases[] = {
        {500, nullptr, 0, 0},
        {0,
         "resultCode=12&channelList=<CHANNELLIST><CHANNEL><CHANNELID>1</CHANNELID></CHANNEL></CHANNELLIST>",
         0, 0},
        {0, "", 0, 0},
        {0, "resultCode=0", 1, 0},
        {0, nullptr, 2, 5},
    };
    for (const Case& c : cases) {
        server.SetStatus(channels, c.status);
        if (c.body)
            server.QueueBody(channels, c.body);
        ctx.m_getChannelList.Start(wnd.hwnd());
        ASSERT_TRUE(PumpUntil([&] { return ctx.m_getChannelList.WaitForEnd(0); }));
        zeva::platform::PumpMessages();  // what the ended pass posted
        EXPECT_EQ(wnd.Count(WM_PLATFORM_DATA, PLATFORM_DATA_CHANNELS), c.posted) << (c.body ? c.body : "");
        EXPECT_EQ(ctx.m_channelList.Count(), c.count);
    }

    // Service list: 1004 keeps the services, fetches their icons again and still reports; a
    // failed request reports nothing.
    ctx.m_getServiceList.Start(wnd.hwnd(), "3000");
    ASSERT_TRUE(PumpUntil([&] { return wnd.Count(WM_PLATFORM_DATA, PLATFORM_DATA_SERVICES) == 1; }));
    // A start while the last pass is still returning begins nothing: the pass must have ended.
    ASSERT_TRUE(PumpUntil([&] { return ctx.m_getServiceList.WaitForEnd(0); }));
    const size_t icons = server.RequestsTo("/zevaCASData/icons/S01.png").size();
    server.SetResultCode("/zevaCAS/getServiceList", 1004);
    ctx.m_getServiceList.Start(wnd.hwnd(), "3000");
    ASSERT_TRUE(PumpUntil([&] { return wnd.Count(WM_PLATFORM_DATA, PLATFORM_DATA_SERVICES) == 2; }));
    EXPECT_EQ(ctx.m_channelList.FindCopy("3000").m_services.size(), 4u);
    EXPECT_EQ(server.RequestsTo("/zevaCASData/icons/S01.png").size(), icons + 1);
    server.SetStatus("/zevaCAS/getServiceList", 500);
    ctx.m_getServiceList.Start(wnd.hwnd(), "3000");
    ASSERT_TRUE(PumpUntil([&] { return ctx.m_getServiceList.WaitForEnd(0); }));
    zeva::platform::PumpMessages();  // what the ended pass posted
    EXPECT_EQ(wnd.Count(WM_PLATFORM_DATA, PLATFORM_DATA_SERVICES), 2u);
    EXPECT_EQ(ctx.m_channelList.FindCopy("3000").m_services.size(), 4u);
}

TEST_F(FlowTest, IconsNeverLeaveTheImageFolder) {
    TestAppContext ctx;
    MainWindowStandIn wnd(ctx);
    const std::string base = server.BaseUrl() + "/zevaCASData/icons/";
    server.QueueBody("/zevaCAS/getServiceList",
                     "resultCode=0&serviceList=<SERVICELIST>"
                     "<SERVICE><SERVICECODE>..\\..\\evil</SERVICECODE><SERVICEPICURL>" +
                         base +
                         "e.png</SERVICEPICURL></SERVICE>"
                         "<SERVICE><SERVICECODE>../evil</SERVICECODE><SERVICEPICURL>" +
                         base +
                         "e.png</SERVICEPICURL></SERVICE>"
                         "<SERVICE><SERVICECODE>OK1</SERVICECODE><SERVICEPICURL>" +
                         base +
                         "OK1.png</SERVICEPICURL></SERVICE>"
                         "<SERVICE><SERVICECODE>BAD</SERVICECODE><SERVICEPICURL>" +
                         base +
                         "missing.png</SERVICEPICURL></SERVICE>"
                         "</SERVICELIST>");
    server.SetStatus("/zevaCASData/icons/missing.png", 404);
    ctx.m_getRecommendAppList.Start(wnd.hwnd());
    ASSERT_TRUE(PumpUntil([&] { return wnd.Count(WM_PLATFORM_DATA, PLATFORM_DATA_RECOMMEND) == 1; }));
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folders.root()))
        if (entry.path().filename().string().find("evil") != std::string::npos)
            files.push_back(entry.path());
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(server.RequestsTo("/zevaCASData/icons/e.png").empty());
    EXPECT_TRUE(fs::exists(ImageFolder() / "OK1.png"));
    EXPECT_FALSE(fs::exists(ImageFolder() / "BAD.png"));  // an error page is no icon
    EXPECT_EQ(std::distance(fs::directory_iterator(ImageFolder()), fs::directory_iterator()), 1);
}

}  // namespace

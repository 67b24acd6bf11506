// The request base and the single requests against the embedded platform server: bytes on the
// wire, cookies, time-outs and aborts.
#include "PortalFixture.h"

#include <atomic>
#include <thread>

#include "platform/codepage/CodePage.h"

using namespace zeva::test;

namespace {

// A worker whose pass makes one request and keeps what the base reported.
struct OneRequest : CAsyncHTTP {
    std::string method = "POST", path = "/zevaCAS/getChannelList", body = "projectid=P01";
    uint16_t port = 0;
    std::atomic<bool> done{false};
    bool ok = false;
    uint16_t status = 0;
    std::string data;

    ~OneRequest() override { StopAndAbort(); }
    int Run() override {
        SetServer("127.0.0.1", port);
        if (Connect()) {
            ok = method == "GET" ? Get(path, status, data) : Post(path, body, status, data);
            Close();
        }
        done.store(true);
        ClearRunning();
        return 0;
    }
    bool RunOnce() {
        Start();
        return WaitForEnd(15000) && done.load();
    }
};

class RequestTest : public PortalTest {};

TEST_F(RequestTest, LoginRequestBytesAndCookieRules) {
    TestAppContext ctx;
    ctx.m_login.SetServer("127.0.0.1", server.Port());
    ASSERT_TRUE(ctx.m_login.Login());
    auto logins = server.RequestsTo("/zevaCAS/tarnelAuth");
    ASSERT_EQ(logins.size(), 1u);
    const PlatformRequest& r = logins[0];
    const std::string body = std::string("userid=") + kMac + "&projectid=P01";
    EXPECT_EQ(r.rawHead,
              "POST /zevaCAS/tarnelAuth HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                  "\r\nUser-Agent: TARNEL HTTP\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                  "Content-Length: " +
                  std::to_string(body.size()) + "\r\n");
    EXPECT_EQ(r.rawBody, body);
    const std::string first = ctx.GetSessionCookie();
    ASSERT_EQ(first.rfind("JSESSIONID=", 0), 0u);
    EXPECT_EQ(first.find(';'), std::string::npos);

    // Status 200 without Set-Cookie passes on the last cookie the worker received.
    server.SetOmitCookie(true);
    ctx.SetSessionCookie("");
    EXPECT_TRUE(ctx.m_login.Login());
    EXPECT_EQ(ctx.GetSessionCookie(), first);
    // A failed log-in leaves the cookie alone; a result code other than 0 still replaces it.
    server.SetOmitCookie(false);
    server.SetStatus("/zevaCAS/tarnelAuth", 500);
    EXPECT_FALSE(ctx.m_login.Login());
    EXPECT_EQ(ctx.GetSessionCookie(), first);
    server.SetStatus("/zevaCAS/tarnelAuth", 0);
    server.SetResultCode("/zevaCAS/tarnelAuth", 3);
    EXPECT_TRUE(ctx.m_login.Login());
    EXPECT_NE(ctx.GetSessionCookie(), first);

    // A fresh worker whose first reply has no cookie empties the session cookie.
    server.SetOmitCookie(true);
    TestAppContext other;
    other.m_login.SetServer("127.0.0.1", server.Port());
    other.SetSessionCookie("JSESSIONID=old");
    EXPECT_TRUE(other.m_login.Login());
    EXPECT_EQ(other.GetSessionCookie(), "");
}

TEST_F(RequestTest, OnlyTheFirstSetCookieCountsAndOnlyWhenItFits) {
    // 1023 bytes fit the 1024-byte buffer with the terminating zero; 1024 do not.
    const std::string fits = "c=" + std::string(1016, 'x') + "; a=b";
    const std::string tooLong = fits + "c";
    ASSERT_EQ(fits.size(), 1023u);
    struct Case {
        zeva::test::HttpHeaders headers;
        std::string received;
    } cases[] = {
        {{{"Set-Cookie", "a=1; Path=/"}, {"Set-Cookie", "b=2"}}, "a=1"},
        {{{"Set-Cookie", fits}}, "c=" + std::string(1016, 'x')},
        {{{"Set-Cookie", tooLong}}, "old=1"},
        {{{"Set-Cookie", tooLong}, {"Set-Cookie", "b=2"}}, "old=1"},
    };
    zeva::test::LoopbackHttpServer raw;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.received);
        zeva::test::HttpReply reply;
        reply.headers = c.headers;
        reply.body = "resultCode=0";
        raw.Set("/zevaCAS/getChannelList", reply);
        CAsyncHTTP::ClearCookieStore();
        OneRequest one;
        one.port = raw.Port();
        one.m_receivedCookie = "old=1";
        ASSERT_TRUE(one.RunOnce());
        EXPECT_TRUE(one.ok);
        EXPECT_EQ(one.m_receivedCookie, c.received);
    }
}

TEST_F(RequestTest, CookieGoesWithTheCallsAndTheLogout) {
    TestAppContext ctx;
    ctx.SetSessionCookie("JSESSIONID=ABC");
    ctx.m_callChannel[2]->Start("3000");
    ServiceInfo service;
    service.SERVICECODE = "S01";
    CHttpCallService call(&ctx);
    call.Start(service);
    ASSERT_TRUE(ctx.m_callChannel[2]->WaitForEnd(10000));
    ASSERT_TRUE(call.WaitForEnd(10000));

    auto channel = server.RequestsTo("/zevaCAS/callChannel");
    ASSERT_EQ(channel.size(), 1u);
    EXPECT_EQ(channel[0].rawBody, "channelID=3000&projectid=P01");
    EXPECT_EQ(channel[0].Header("Cookie").value_or(""), "JSESSIONID=ABC");
    auto services = server.RequestsTo("/zevaCAS/callService");
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0].rawBody, "serviceCode=S01&projectid=P01");
    EXPECT_EQ(services[0].Header("Cookie").value_or(""), "JSESSIONID=ABC");

    // The channel list and the log-in carry no session cookie of their own.
    CAsyncHTTP::ClearCookieStore();
    ctx.m_getChannelList.Start(0);
    ASSERT_TRUE(ctx.m_getChannelList.WaitForEnd(10000));
    auto lists = server.RequestsTo("/zevaCAS/getChannelList");
    ASSERT_FALSE(lists.empty());
    EXPECT_FALSE(lists.back().Header("Cookie").has_value());

    // An accepted logout empties the cookie.
    CHttpLogout logout(&ctx);
    logout.Start();
    ASSERT_TRUE(logout.WaitForEnd(10000));
    EXPECT_EQ(server.RequestsTo("/zevaCAS/tarnelLogout").at(0).Header("Cookie").value_or(""),
              "JSESSIONID=ABC");
    EXPECT_EQ(ctx.GetSessionCookie(), "");
}

TEST_F(RequestTest, BodiesGoOutInGbkAndRepliesComeBackInUtf8) {
    WriteSettings(folders, server.Port(), SettingsText{"项目", false});
    server.QueueBody("/zevaCAS/getChannelList", "resultCode=0&name=平台");
    OneRequest one;
    one.port = server.Port();
    one.body = "projectid=项目";
    ASSERT_TRUE(one.RunOnce());
    EXPECT_TRUE(one.ok);
    EXPECT_EQ(one.data, "resultCode=0&name=平台");
    auto sent = server.RequestsTo("/zevaCAS/getChannelList");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rawBody, zeva::platform::Utf8ToGbk("projectid=项目"));
    EXPECT_NE(sent[0].rawBody, "projectid=项目");
}

TEST_F(RequestTest, ReplyBodiesLongEmptyAndStopped) {
    std::string big(5000, 'a');
    server.QueueBody("/zevaCAS/getChannelList", big);
    OneRequest one;
    one.port = server.Port();
    ASSERT_TRUE(one.RunOnce());
    EXPECT_TRUE(one.ok);
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ(one.data, big);

    server.QueueBody("/zevaCAS/getChannelList", "");
    OneRequest empty;
    empty.port = server.Port();
    ASSERT_TRUE(empty.RunOnce());
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.data, "");

    // The stop event set before the body is read: false, yet the status is reported.
    server.SetDelay("/zevaCAS/getChannelList", 400ms);
    OneRequest stopped;
    stopped.port = server.Port();
    stopped.Start();
    ASSERT_TRUE(server.WaitForRequests("/zevaCAS/getChannelList", 3, 5s));
    stopped.Stop();
    ASSERT_TRUE(stopped.WaitForEnd(5000));
    EXPECT_TRUE(stopped.done.load());
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.status, 200);
}

TEST_F(RequestTest, StatusAndUnreachableServer) {
    server.SetStatus("/zevaCAS/getChannelList", 404);
    OneRequest notFound;
    notFound.port = server.Port();
    ASSERT_TRUE(notFound.RunOnce());
    EXPECT_TRUE(notFound.ok);
    EXPECT_EQ(notFound.status, 404);

    OneRequest closed;
    closed.port = zeva::test::LoopbackHttpServer::UnusedPort();
    ASSERT_TRUE(closed.RunOnce());
    EXPECT_FALSE(closed.ok);
    EXPECT_EQ(closed.status, 0);
}

TEST_F(RequestTest, BlackHoledServerEndsWithinTheLimits) {
    CAsyncHTTP::SetDefaultTimeouts({1000, 1000, 1500});
    server.SetStall("/zevaCAS/getChannelList", true);
    TestAppContext ctx;
    ctx.m_getChannelList.SetServer("127.0.0.1", server.Port());
    {
        zeva::test::FailAfter bound(30);  // the stalled server never answers: only the limits end it
        EXPECT_FALSE(ctx.m_getChannelList.GetChannelList());
    }
    EXPECT_EQ(server.RequestsTo("/zevaCAS/getChannelList").size(), 1u);
    EXPECT_EQ(ctx.m_channelList.Count(), 0u);
}

// The transfer's own limits (an hour) are far beyond the test's bound: only the abort ends it.
TEST_F(RequestTest, DestroyedWorkerAbortsItsTransfer) {
    CAsyncHTTP::SetDefaultTimeouts({3600 * 1000, 3600 * 1000, 7200 * 1000});
    server.SetStall("/zevaCAS/tarnelLogout", true);
    TestAppContext ctx;
    auto logout = std::make_unique<CHttpLogout>(&ctx);
    logout->Start();
    ASSERT_TRUE(server.WaitForRequests("/zevaCAS/tarnelLogout", 1, 5s));
    {
        zeva::test::FailAfter bound(30);
        logout.reset();  // waits the usual 3 s, then aborts the transfer
    }

    // The whole context goes down the same way with a worker stuck in a transfer.
    server.SetStall("/zevaCAS/getChannelList", true);
    auto context = std::make_unique<TestAppContext>();
    context->m_getChannelList.Start(0);
    ASSERT_TRUE(server.WaitForRequests("/zevaCAS/getChannelList", 1, 5s));
    {
        zeva::test::FailAfter bound(30);
        context.reset();
    }
}

}  // namespace

// Context and item sessions: opening, the test order of the session functions, expiry and its
// renewal, closing, the sweep, and the two ports sharing one table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "PluginFixture.h"
#include "plugin/PluginSite.h"

namespace zeva::test {
namespace {

using Texts = std::vector<std::string>;

// Replaces every "{CTX}" and "{ITEM}" in a request by the GUIDs of open sessions.
std::string Fill(std::string text, const std::string& ctx, const std::string& item) {
    for (auto [mark, guid] : {std::pair<std::string, std::string>{"{CTX}", ctx}, {"{ITEM}", item}}) {
        for (std::size_t p; (p = text.find(mark)) != std::string::npos;)
            text.replace(p, mark.size(), guid);
    }
    return text;
}

TEST_F(PluginFixture, OpeningAContextSessionSetsItsExpiryFromTheTimeout) {
    struct Case {
        std::string extra;
        std::int64_t lifetime;
    };
    const Case cases[] = {{"", 300},
                          {R"(,"timeout":1999)", 1},
                          {R"(,"timeout":60000)", 60},
                          {R"(,"timeout":999)", 0},
                          {R"(,"timeout":-5000)", -5},
                          {R"(,"timeout":2147483647)", SESSION_TIMEOUT_MAX},
                          {R"(,"timeout":null)", 300}};
    const std::regex guidForm("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        std::string guid = OpenContext(c.extra);
        EXPECT_TRUE(std::regex_match(guid, guidForm)) << guid;
        EXPECT_TRUE(seen.insert(guid).second);
        EXPECT_EQ(sessions.Expiry(guid), now + c.lifetime);
    }
    // Each open swept those that had already expired.
    const auto live = static_cast<std::size_t>(
        std::count_if(std::begin(cases), std::end(cases), [](const Case& c) { return c.lifetime > 0; }));
    EXPECT_EQ(sessions.ContextCount(), live);

    // A timeout of the wrong kind, and a component that cannot be created, open nothing.
    Json::Value a = Ask(R"({"ZEVAFunctionID":100,"timeout":"60"})");
    EXPECT_EQ(a["RetVal"].asString(), "");
    EXPECT_FALSE(a["ErrMsg"].asString().empty());
    com::SetCreationFails(CLSID_Vardex, true);
    a = Ask(R"({"ZEVAFunctionID":100})");
    com::SetCreationFails(CLSID_Vardex, false);
    EXPECT_EQ(a["RetVal"].asString(), "");
    EXPECT_FALSE(a["ErrMsg"].asString().empty());
    EXPECT_EQ(sessions.ContextCount(), live);
}

struct OrderCase {
    std::string request;  // {CTX} and {ITEM} stand for open sessions
    Json::Value retVal;
    std::string errMsg;  // "" none, "*" the failure answer
    bool called;
};

TEST_F(PluginFixture, SessionFunctionsTestTheirRequestInOrder) {
    const std::string ctx = OpenContext();
    const std::string item = OpenItem(ctx);
    const std::string kGuid = "Missing Parameter GUID", kParam = "Missing Parameter",
                      kInvalid = "Invalid or Out-Of-Date GUID";
    const std::string unknown = "00000000-0000-4000-8000-000000000000";
    std::string lower = ctx;
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const OrderCase cases[] = {
        // Calls: GUID key, then each parameter, then conversions, then the lookup.
        {R"({"ZEVAFunctionID":104,"parameterValue1":"x"})", "", kGuid, false},
        {R"({"ZEVAFunctionID":104,"iccx_guid":null,"parameterValue1":"x"})", "", kGuid, false},
        {R"({"ZEVAFunctionID":104,"iccx_guid":"nope"})", "", kParam, false},
        {R"({"ZEVAFunctionID":130,"iccx_guid":"{CTX}")" + Params({"\"a\"", "\"b\"", "\"c\"", "\"d\""}) + "}",
         "", kParam, false},
        {R"({"ZEVAFunctionID":104,"iccx_guid":")" + unknown + R"(","parameterValue1":5})", "", "*", false},
        {R"({"ZEVAFunctionID":104,"iccx_guid":7,"parameterValue1":"x"})", "", "*", false},
        {R"({"ZEVAFunctionID":104,"iccx_guid":")" + unknown + R"(","parameterValue1":"x"})", "", kInvalid,
         false},
        {R"({"ZEVAFunctionID":102,"iccx_guid":")" + lower + R"("})", "", kInvalid, false},
        {R"({"ZEVAFunctionID":102,"iccx_guid":"{)" + ctx + R"(}"})", "", kInvalid, false},
        {R"({"ZEVAFunctionID":102,"iccx_guid":"{ITEM}"})", "", kInvalid, false},
        {R"({"ZEVAFunctionID":102,"iccx_guid":"{CTX}"})", 0, "", true},
        // Extra parameters are ignored.
        {R"({"ZEVAFunctionID":104,"iccx_guid":"{CTX}","parameterValue2":5)" + Params({"\"x\""}) + "}",
         Json::Value(), "", true},
        // Getters and setters: an unknown GUID answers "" alone; setters convert after the lookup.
        {R"({"ZEVAFunctionID":108})", "", kGuid, false},
        {R"({"ZEVAFunctionID":108,"iccx_guid":")" + unknown + R"("})", "", "", false},
        {R"({"ZEVAFunctionID":109,"iccx_guid":")" + unknown + R"("})", "", kParam, false},
        {R"({"ZEVAFunctionID":109,"iccx_guid":")" + unknown + R"(","parameterValue1":"x"})", "", "", false},
        {R"({"ZEVAFunctionID":109,"iccx_guid":"{CTX}","parameterValue1":"x"})", "", "*", false},
        {R"({"ZEVAFunctionID":131,"iccx_guid":"{CTX}"})", "", "Invalid FunctionID", false},
        // Item functions read "icx_guid" only.
        {R"({"ZEVAFunctionID":202,"iccx_guid":"{ITEM}","parameterValue1":"x"})", "", kGuid, false},
        {R"({"ZEVAFunctionID":202,"icx_guid":"{CTX}","parameterValue1":"x"})", "", kInvalid, false},
        {R"({"ZEVAFunctionID":229,"icx_guid":"{CTX}"})", "", "", false},
        {R"({"ZEVAFunctionID":230,"icx_guid":"{CTX}","parameterValue1":"x"})", "", "", false},
        {R"({"ZEVAFunctionID":206,"icx_guid":"{ITEM}","parameterValue1":"x"})", "", kParam, false},
        {R"({"ZEVAFunctionID":250,"icx_guid":"{ITEM}","parameterValue1":-1})", "", "*", false},
        {R"({"ZEVAFunctionID":203,"icx_guid":"{ITEM}"})", "", "Invalid FunctionID", false},
    };
    for (const OrderCase& c : cases) {
        std::string request = Fill(c.request, ctx, item);
        SCOPED_TRACE(request);
        components::StartRecording();
        Json::Value a = Ask(request);
        if (!c.retVal.isNull()) {
            EXPECT_EQ(a["RetVal"], c.retVal);
        }
        if (c.errMsg.empty()) {
            EXPECT_FALSE(a.isMember("ErrMsg")) << a;
        } else if (c.errMsg == "*") {
            EXPECT_FALSE(a["ErrMsg"].asString().empty() || a["ErrMsg"] == kInvalid) << a;
        } else {
            EXPECT_EQ(a["ErrMsg"].asString(), c.errMsg);
        }
        EXPECT_EQ(components::RecordedCalls().empty(), !c.called);
    }
}

TEST_F(PluginFixture, CallsPassTheirArgumentsByKind) {
    const std::string ctx = OpenContext();
    const std::string item = OpenItem(ctx);
    struct Case {
        std::string request;
        std::string component;
        int slot;
        Texts in;
    };
    const Case cases[] = {
        {R"({"ZEVAFunctionID":103,"iccx_guid":"{CTX}","parameterValue1":7.9})", "VardexContext", 9, {"i:7"}},
        {R"({"ZEVAFunctionID":103,"iccx_guid":"{CTX}","parameterValue1":-2147483648})",
         "VardexContext",
         9,
         {"i:-2147483648"}},
        {R"({"ZEVAFunctionID":130,"iccx_guid":"{CTX}")" + Params({"\"a\"", "\"b\"", "\"c\"", "\"d\"", "5"}) +
             "}",
         "VardexContext",
         58,
         {"s:a", "s:b", "s:c", "s:d", "i:5"}},
        {R"({"ZEVAFunctionID":139,"iccx_guid":"{CTX}","parameterValue1":"k"})", "VardexContext", 71, {"s:k"}},
        {R"({"ZEVAFunctionID":205,"icx_guid":"{ITEM}")" + Params({"\"v\"", "\"s\""}) + "}",
         "VardexItem",
         11,
         {"v8:v", "s:s"}},
        {R"({"ZEVAFunctionID":209,"icx_guid":"{ITEM}")" + Params({"true", "-3"}) + "}",
         "VardexItem",
         15,
         {"v8:true", "i:-3"}},
        {R"({"ZEVAFunctionID":301,"icx_guid":"{ITEM}"})", "VardexItem", 185, {}},
        {R"({"ZEVAFunctionID":250,"icx_guid":"{ITEM}","parameterValue1":4294967295})",
         "VardexItem",
         82,
         {"u:4294967295"}},
        {R"({"ZEVAFunctionID":250,"icx_guid":"{ITEM}","parameterValue1":0})", "VardexItem", 82, {"u:0"}},
        {R"({"ZEVAFunctionID":274,"icx_guid":"{ITEM}","parameterValue1":65535})",
         "VardexItem",
         132,
         {"b:-1"}},
    };
    for (const Case& c : cases) {
        std::string request = Fill(c.request, ctx, item);
        SCOPED_TRACE(request);
        components::StartRecording();
        Json::Value a = Ask(request);
        EXPECT_FALSE(a.isMember("ErrMsg")) << a;
        auto calls = CallsTo(c.component, c.slot);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(Describe(calls[0].in), c.in);
    }
}

TEST_F(PluginFixture, PairsKeepTheirValues) {
    const std::string ctx = OpenContext();
    const std::string item = OpenItem(ctx);
    struct Case {
        int setId;
        std::string key;
        std::string value;  // JSON
        Json::Value got;
    };
    const Case cases[] = {
        {109, "iccx_guid", "42", 42},
        {117, "iccx_guid", "\"文本\"", "文本"},
        {274, "icx_guid", "-1", -1},
        {274, "icx_guid", "0", 0},
        {246, "icx_guid", "3000000000", Json::Int64(3000000000)},
        {252, "icx_guid", "true", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setId);
        std::string guid = c.key == "iccx_guid" ? ctx : item;
        std::string session = ",\"" + c.key + "\":\"" + guid + "\"";
        Json::Value set =
            Ask("{\"ZEVAFunctionID\":" + std::to_string(c.setId) + session + Params({c.value}) + "}");
        EXPECT_EQ(set["RetVal"], Json::Value(0));
        Json::Value get = Ask("{\"ZEVAFunctionID\":" + std::to_string(c.setId - 1) + session + "}");
        EXPECT_EQ(get["RetVal"], c.got);
        EXPECT_FALSE(get.isMember("ErrMsg"));
    }
}

TEST_F(PluginFixture, ResultsDecideWhetherTheSessionIsRenewed) {
    // Each case: the item slot's configured answer, the request, the answer, and whether the
    // session's expiry moved from T + 300 to the request's own expiry (T + 20).
    struct Case {
        std::string config;
        std::string request;
        Json::Value retVal;
        bool failure;
        bool renewed;
    };
    const std::string fail = R"("hr":-2147467259)";
    const Case cases[] = {
        {R"("43":{"result":null})", R"("ZEVAFunctionID":229)", "", false, false},
        {R"("43":{"result":""})", R"("ZEVAFunctionID":229)", "", false, true},
        {R"("43":{)" + fail + "}", R"("ZEVAFunctionID":229)", "", true, false},
        {R"("8":{"result":null})", R"("ZEVAFunctionID":202,"parameterValue1":"x")", "", false, false},
        {R"("8":{"result":"t"})", R"("ZEVAFunctionID":202,"parameterValue1":"x")", "t", false, true},
        {R"("19":{"result":"v"})", R"("ZEVAFunctionID":213,"parameterValue1":"x")", "v", false, true},
        {R"("19":{"result":5})", R"("ZEVAFunctionID":213,"parameterValue1":"x")", "", false, false},
        {R"("19":{"result":null})", R"("ZEVAFunctionID":213,"parameterValue1":"x")", "", false, false},
        {R"("19":{"result":{"vt":8,"value":null}})", R"("ZEVAFunctionID":213,"parameterValue1":"x")", "",
         false, false},
        {R"("12":{"result":-7})", R"("ZEVAFunctionID":206,"parameterValue1":"a","parameterValue2":"b")", -7,
         false, true},
        {R"("12":{)" + fail + "}", R"("ZEVAFunctionID":206,"parameterValue1":"a","parameterValue2":"b")", "",
         true, false},
        {R"("32":{)" + fail + "}", R"("ZEVAFunctionID":224,"parameterValue1":1)", "", true, false},
        // The unsigned pairs do not look at the result: a failing getter answers what it left,
        // a failing setter answers its code.
        {R"("73":{)" + fail + R"(,"result":7})", R"("ZEVAFunctionID":245)", 7, false, true},
        {R"("74":{)" + fail + "}", R"("ZEVAFunctionID":246,"parameterValue1":1)", -2147467259, false, true},
        {R"("131":{"result":true})", R"("ZEVAFunctionID":273)", -1, false, true},
        // A timeout that cannot be read fails after the call; the expiry stays.
        {R"("185":{"result":1})", R"("ZEVAFunctionID":301,"timeout":"x")", "", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request + " / " + c.config);
        const std::string ctx = OpenContext();
        const std::string item = OpenItem(ctx);
        Configure(R"({"VardexItem":{"slots":{)" + c.config + "}}}");
        ASSERT_EQ(sessions.Expiry(item), now + 300);
        Json::Value a =
            Ask("{" + c.request + ",\"icx_guid\":\"" + item + "\"" +
                (c.request.find("timeout") == std::string::npos ? ",\"timeout\":20000" : "") + "}");
        EXPECT_EQ(a["RetVal"], c.retVal);
        EXPECT_EQ(a.isMember("ErrMsg"), c.failure) << a;
        EXPECT_EQ(sessions.Expiry(item), c.renewed ? now + 20 : now + 300);
        Configure("{}");
    }
}

TEST_F(PluginFixture, UseMovesTheExpiryAndExpiredSessionsWorkUntilSwept) {
    const std::int64_t t0 = now;
    const std::string ctx = OpenContext();
    now = t0 + 250;
    EXPECT_EQ(Ask(R"({"ZEVAFunctionID":102,"iccx_guid":")" + ctx + "\"}")["RetVal"], 0);
    EXPECT_EQ(sessions.Expiry(ctx), t0 + 550);
    EXPECT_EQ(Ask(R"({"ZEVAFunctionID":102,"timeout":10000,"iccx_guid":")" + ctx + "\"}")["RetVal"], 0);
    EXPECT_EQ(sessions.Expiry(ctx), t0 + 260);

    // Past its time but not swept: it still answers, and the call renews it.
    now = t0 + 1000;
    EXPECT_EQ(Ask(R"({"ZEVAFunctionID":102,"iccx_guid":")" + ctx + "\"}")["RetVal"], 0);
    EXPECT_EQ(sessions.Expiry(ctx), t0 + 1300);

    // A child session renews its parent and takes the same time.
    now = t0 + 1100;
    const std::string item = OpenItem(ctx, R"(,"timeout":30000)");
    EXPECT_EQ(sessions.Expiry(ctx), t0 + 1130);
    EXPECT_EQ(sessions.Expiry(item), t0 + 1130);

    // The sweep takes both at their time (at, not after), and their objects go.
    now = t0 + 1129;
    sessions.PurgeSessions();
    EXPECT_EQ(sessions.ContextCount() + sessions.ItemCount(), 2u);
    now = t0 + 1130;
    sessions.PurgeSessions();
    EXPECT_FALSE(sessions.Expiry(ctx).has_value());
    EXPECT_FALSE(sessions.Expiry(item).has_value());
    for (const std::string& r : {R"({"ZEVAFunctionID":102,"iccx_guid":")" + ctx + "\"}",
                                 R"({"ZEVAFunctionID":301,"icx_guid":")" + item + "\"}"}) {
        EXPECT_EQ(Ask(r)["ErrMsg"].asString(), "Invalid or Out-Of-Date GUID");
    }
    EXPECT_EQ(components::LiveObjects(), live_before_);
}

TEST_F(PluginFixture, ChildCreationThatReturnsNothingOpensNothing) {
    const std::string ctx = OpenContext(R"(,"timeout":100000)");
    Configure(R"({"VardexContext":{"slots":{"7":{"result":null}}}})");
    Json::Value a = Ask(R"({"ZEVAFunctionID":101,"iccx_guid":")" + ctx + "\"}");
    EXPECT_EQ(a["RetVal"].asString(), "");
    EXPECT_FALSE(a.isMember("ErrMsg"));
    EXPECT_EQ(sessions.ItemCount(), 0u);
    EXPECT_EQ(sessions.Expiry(ctx), now + 100);

    // An item made but refused for a bad timeout is released at once.
    Configure("{}");
    a = Ask(R"({"ZEVAFunctionID":101,"timeout":[1],"iccx_guid":")" + ctx + "\"}");
    EXPECT_FALSE(a["ErrMsg"].asString().empty());
    EXPECT_EQ(sessions.ItemCount(), 0u);
    EXPECT_EQ(components::LiveObjects(), live_before_ + 1);
}

TEST_F(PluginFixture, ClosingRemovesOneSessionOfItsOwnKind) {
    const std::string ctx = OpenContext();
    const std::string item = OpenItem(ctx);
    auto close = [&](int id, const char* key, const std::string& guid) {
        return Ask("{\"ZEVAFunctionID\":" + std::to_string(id) + ",\"" + key + "\":\"" + guid + "\"}");
    };
    EXPECT_EQ(close(99, "iccx_guid", item)["ErrMsg"].asString(), "Invalid or Out-Of-Date GUID");
    EXPECT_EQ(close(200, "icx_guid", ctx)["ErrMsg"].asString(), "Invalid or Out-Of-Date GUID");
    EXPECT_EQ(Ask(R"({"ZEVAFunctionID":99})")["ErrMsg"].asString(), "Missing Parameter GUID");

    // Closing the context leaves its item working.
    Json::Value a = close(99, "iccx_guid", ctx);
    EXPECT_EQ(a["RetVal"], 1);
    EXPECT_FALSE(a.isMember("ErrMsg"));
    EXPECT_FALSE(sessions.Expiry(ctx).has_value());
    EXPECT_FALSE(Ask(R"({"ZEVAFunctionID":301,"icx_guid":")" + item + "\"}").isMember("ErrMsg"));

    EXPECT_EQ(close(200, "icx_guid", item)["RetVal"], 1);
    EXPECT_EQ(close(200, "icx_guid", item)["ErrMsg"].asString(), "Invalid or Out-Of-Date GUID");
    EXPECT_TRUE(sessions.Expiry(item) == std::nullopt);
    EXPECT_EQ(components::LiveObjects(), live_before_);
}

TEST_F(PluginFixture, BothPortsShareTheSessions) {
    Json::Value opened = Ask(tls, R"({"ZEVAFunctionID":100})");
    const std::string ctx = opened["RetVal"].asString();
    Json::Value child = Ask(plain, R"({"ZEVAFunctionID":101,"iccx_guid":")" + ctx + "\"}");
    const std::string item = child["RetVal"].asString();
    ASSERT_EQ(item.size(), 36u);

    // 216 and 219 work on the plain port only.
    for (int id : {216, 219}) {
        std::string request = "{\"ZEVAFunctionID\":" + std::to_string(id) + ",\"icx_guid\":\"" + item + "\"" +
                              Params({"\"a\"", "\"b\""}) + "}";
        EXPECT_EQ(Ask(plain, request)["RetVal"], 0);
        EXPECT_EQ(Ask(tls, request)["ErrMsg"].asString(), "Invalid FunctionID");
    }
    EXPECT_EQ(Ask(tls, R"({"ZEVAFunctionID":200,"icx_guid":")" + item + "\"}")["RetVal"], 1);
    EXPECT_EQ(Ask(plain, R"({"ZEVAFunctionID":99,"iccx_guid":")" + ctx + "\"}")["RetVal"], 1);
    EXPECT_EQ(Ask(tls, R"({"ZEVAFunctionID":102,"iccx_guid":")" + ctx + "\"}")["ErrMsg"].asString(),
              "Invalid or Out-Of-Date GUID");
    EXPECT_EQ(components::LiveObjects(), live_before_);
}

TEST(PluginSessionsCap, SessionsBeyondTheCapAreRefused) {
    components::RegisterStandIns();
    components::SetConfigText("{}");
    const int live = components::LiveObjects();
    CPluginSessions sessions({}, 2);
    CPluginDispatcher d(PluginPort::Plain, sessions);
    std::string ctx = d.HandleRequest(R"({"ZEVAFunctionID":100})", "HTTP/1.1").body;
    std::string guid = ctx.substr(ctx.find(" : \"") + 4, 36);
    d.HandleRequest(R"({"ZEVAFunctionID":101,"iccx_guid":")" + guid + "\"}", "HTTP/1.1");
    EXPECT_EQ(sessions.ContextCount() + sessions.ItemCount(), 2u);

    for (std::string request : {std::string(R"({"ZEVAFunctionID":100})"),
                                R"({"ZEVAFunctionID":101,"iccx_guid":")" + guid + "\"}"}) {
        std::string body = d.HandleRequest(request, "HTTP/1.1").body;
        EXPECT_THAT(body, ::testing::HasSubstr("\"ErrMsg\""));
        EXPECT_THAT(body, ::testing::HasSubstr("\"RetVal\" : \"\""));
    }
    EXPECT_EQ(sessions.ContextCount() + sessions.ItemCount(), 2u);
    EXPECT_EQ(components::LiveObjects(), live + 2);
}

TEST(PluginSessionsCap, AFullCapGivesWayToExpiredSessionsWithoutThePoller) {
    components::RegisterStandIns();
    components::SetConfigText("{}");
    const int live = components::LiveObjects();
    std::int64_t now = 1000;
    CPluginSessions sessions([&now] { return now; }, 3);
    CPluginDispatcher d(PluginPort::Plain, sessions);
    auto open = [&d](const std::string& extra) {
        std::string body = d.HandleRequest(R"({"ZEVAFunctionID":100)" + extra + "}", "HTTP/1.1").body;
        std::size_t at = body.find(" : \"");
        return at == std::string::npos ? std::string() : body.substr(at + 4, 36);
    };
    std::string shortLived = open(R"(,"timeout":10000)");
    std::string longLived = open("");
    std::string third = open(R"(,"timeout":10000)");
    ASSERT_EQ(shortLived.size(), 36u);
    ASSERT_EQ(third.size(), 36u);
    EXPECT_THAT(d.HandleRequest(R"({"ZEVAFunctionID":100})", "HTTP/1.1").body,
                ::testing::HasSubstr("\"ErrMsg\""));

    // Nobody sweeps (the platform server is away); the cap still admits once two have expired.
    now += 10;
    std::string fresh = open("");
    EXPECT_EQ(fresh.size(), 36u);
    EXPECT_FALSE(sessions.FindContext(shortLived, nullptr));
    EXPECT_FALSE(sessions.FindContext(third, nullptr));
    EXPECT_TRUE(sessions.FindContext(longLived, nullptr));
    EXPECT_EQ(sessions.ContextCount(), 2u);
    // The live ones are never given up: a full cap of unexpired sessions still refuses.
    EXPECT_EQ(open("").size(), 36u);
    EXPECT_THAT(d.HandleRequest(R"({"ZEVAFunctionID":100})", "HTTP/1.1").body,
                ::testing::HasSubstr("\"ErrMsg\""));
    sessions.ReleaseSwept();
    EXPECT_EQ(components::LiveObjects(), live + 3);
}

// A page that opens sessions without end, each asking for the longest lifetime, takes no more than
// its fair share once the table is full: another page still opens its sessions, and they work.
TEST(PluginSessionsCap, APageHoardingSessionsGivesWayToAnotherPage) {
    components::RegisterStandIns();
    components::SetConfigText("{}");
    std::int64_t now = 1000;
    CPluginSessions sessions([&now] { return now; });
    CPluginDispatcher d(PluginPort::Plain, sessions);
    auto ask = [&d](const std::string& request, const std::string& origin) {
        return d.HandleRequest(request, "HTTP/1.1", origin).body;
    };
    auto open = [&](const std::string& origin) {
        std::string body = ask(R"({"ZEVAFunctionID":100,"timeout":2147483647})", origin);
        std::size_t at = body.find("\"RetVal\" : \"");
        return at == std::string::npos ? std::string() : body.substr(at + 12, 36);
    };
    const std::string evil = "https://evil.example", portal = "https://portal.example";
    std::vector<std::string> hoard;
    for (int i = 0; i < 1022; ++i)
        hoard.push_back(open(evil));
    ASSERT_EQ(hoard.back().size(), 36u);

    // The honest page, at its first open and from then on, byte for byte as without the hoard.
    CPluginSessions quiet([&now] { return now; });
    CPluginDispatcher alone(PluginPort::Plain, quiet);
    std::vector<std::string> mine;
    for (int i = 0; i < 5; ++i) {
        mine.push_back(open(portal));
        ASSERT_EQ(mine.back().size(), 36u) << i;
        const std::string call = R"({"ZEVAFunctionID":102,"iccx_guid":")" + mine.back() + "\"}";
        std::string expected = alone.HandleRequest(R"({"ZEVAFunctionID":100})", "HTTP/1.1").body;
        const std::string other = expected.substr(expected.find("\"RetVal\" : \"") + 12, 36);
        expected =
            alone.HandleRequest(R"({"ZEVAFunctionID":102,"iccx_guid":")" + other + "\"}", "HTTP/1.1").body;
        EXPECT_EQ(ask(call, portal), expected);
    }
    // The hoarding page goes on, and is now refused rather than taking the other page's sessions.
    for (int i = 0; i < 100; ++i)
        open(evil);
    EXPECT_EQ(sessions.ContextCount(), CPluginSessions::kDefaultMaxSessions);
    for (const std::string& guid : mine)
        EXPECT_TRUE(sessions.FindContext(guid, nullptr)) << guid;
    // Its oldest sessions made the room; its newest still work.
    EXPECT_FALSE(sessions.FindContext(hoard.front(), nullptr));
    EXPECT_TRUE(sessions.FindContext(hoard.back(), nullptr));
    EXPECT_EQ(ask(R"({"ZEVAFunctionID":102,"iccx_guid":")" + hoard.back() + "\"}", evil).find("ErrMsg"),
              std::string::npos);
    // A request without an Origin (a local program) is a page of its own.
    EXPECT_EQ(open("").size(), 36u);
    // No lifetime beyond the ceiling: the whole hoard is gone once that has passed.
    now += SESSION_TIMEOUT_MAX;
    EXPECT_EQ(open(portal).size(), 36u);
    EXPECT_EQ(sessions.ContextCount(), 1u);
    sessions.ReleaseSwept();
}

TEST(PluginSite, ASiteIsTheSchemeWithTheRegistrableDomain) {
    struct Case {
        std::string origin;
        std::string site;
    };
    const Case cases[] = {
        {"https://portal.example.com", "https://example.com"},
        {"https://a.b.portal.example.com:8443", "https://example.com"},
        {"HTTPS://Portal.Example.COM", "https://example.com"},
        {"https://example.com.", "https://example.com"},
        {"http://portal.example.com", "http://example.com"},     // another scheme, another site
        {"https://www.shop.co.uk", "https://shop.co.uk"},        // a two-label public suffix
        {"https://alice.github.io", "https://alice.github.io"},  // a suffix its users register under
        {"https://github.io", "https://github.io"},              // a public suffix alone
        {"http://127.0.0.1:8000", "http://127.0.0.1"},
        {"http://127.0.0.2", "http://127.0.0.2"},
        {"http://[::1]:8080", "http://[::1]"},
        {"http://localhost:3000", "http://localhost"},
        {"", ""},          // no Origin: a local program
        {"null", "null"},  // an opaque origin (a sandboxed frame, a file)
        {"https://user@example.com", "https://user@example.com"},
        {"https://", "https://"},
        {"https://a:b:c.example", "https://a:b:c.example"},
        {std::string("https://a.b.\0x.example", 23), std::string("https://a.b.\0x.example", 23)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin);
        EXPECT_EQ(SiteOfOrigin(c.origin), c.site);
    }
}

// One site's pages, each on a sub-domain of its own with a session of its own, count as one site:
// at the cap they take from each other, never the session of another site's page.
TEST(PluginSessionsCap, SubDomainsOfOneSiteShareItsPartAtTheCap) {
    components::RegisterStandIns();
    components::SetConfigText("{}");
    std::int64_t now = 1000;
    CPluginSessions sessions([&now] { return now; });
    CPluginDispatcher d(PluginPort::Plain, sessions);
    auto open = [&d](const std::string& origin) {
        std::string body = d.HandleRequest(R"({"ZEVAFunctionID":100})", "HTTP/1.1", origin).body;
        std::size_t at = body.find("\"RetVal\" : \"");
        return at == std::string::npos ? std::string() : body.substr(at + 12, 36);
    };
    // "p" sorts before "s": by full Origin and the Origin's text, the page's session went first.
    const std::string page = open("https://portal.example");
    ASSERT_EQ(page.size(), 36u);
    int opened = 0;
    for (int i = 0; i < 1100; ++i)
        opened += open("https://s" + std::to_string(i) + ".evil.example").size() == 36;
    // The site has all the room but the page's session; its further pages are refused.
    EXPECT_EQ(opened, static_cast<int>(CPluginSessions::kDefaultMaxSessions) - 1);
    EXPECT_EQ(sessions.ContextCount(), CPluginSessions::kDefaultMaxSessions);
    const std::string call = R"({"ZEVAFunctionID":102,"iccx_guid":")" + page + "\"}";
    EXPECT_EQ(d.HandleRequest(call, "HTTP/1.1", "https://portal.example").body,
              "{\n   \"RetVal\" : 0,\n   \"ZEVAFunctionID\" : 102\n}\n");
    sessions.ReleaseSwept();
}

// At the cap, between two sites holding equally many, the one that came last gives way, whatever
// the sites are called.
TEST(PluginSessionsCap, BetweenEqualSitesTheLaterComerGivesWay) {
    components::RegisterStandIns();
    components::SetConfigText("{}");
    std::int64_t now = 1000;
    CPluginSessions sessions([&now] { return now; }, 4);
    CPluginDispatcher d(PluginPort::Plain, sessions);
    auto open = [&d](const std::string& origin) {
        std::string body = d.HandleRequest(R"({"ZEVAFunctionID":100})", "HTTP/1.1", origin).body;
        std::size_t at = body.find("\"RetVal\" : \"");
        return at == std::string::npos ? std::string() : body.substr(at + 12, 36);
    };
    // The first comer's name sorts first, the later comer's last.
    const std::string first1 = open("https://aaa.example"), first2 = open("https://aaa.example");
    const std::string later1 = open("https://zzz.example"), later2 = open("https://zzz.example");
    ASSERT_EQ(later2.size(), 36u);
    EXPECT_EQ(open("https://mmm.example").size(), 36u);
    EXPECT_TRUE(sessions.FindContext(first1, nullptr));
    EXPECT_TRUE(sessions.FindContext(first2, nullptr));
    EXPECT_FALSE(sessions.FindContext(later1, nullptr));  // its oldest
    EXPECT_TRUE(sessions.FindContext(later2, nullptr));
    sessions.ReleaseSwept();
}

// The boundaries of the cap: the last free place is taken; at the cap a site may take another's
// oldest session when it would then hold exactly as many as that site held, and not one more.
TEST(PluginSessionsCap, ASiteTakesRoomUpToTheGiversCountAndNotOneMore) {
    std::int64_t now = 1000;
    CPluginSessions sessions([&now] { return now; }, 3);
    auto open = [&](const char* origin) { return sessions.AddContext({}, now + 60, origin).value_or(""); };
    const std::string a1 = open("https://a.example"), a2 = open("https://a.example");
    EXPECT_EQ(open("https://b.example").size(), 36u);  // the third of three
    // b would hold 2, as many as a holds: a gives up its oldest.
    EXPECT_EQ(open("https://b.example").size(), 36u);
    EXPECT_FALSE(sessions.FindContext(a1, nullptr));
    EXPECT_TRUE(sessions.FindContext(a2, nullptr));
    // b would hold 3 against a's 1: refused, and nothing given up.
    EXPECT_EQ(open("https://b.example"), "");
    EXPECT_TRUE(sessions.FindContext(a2, nullptr));
    EXPECT_EQ(sessions.ContextCount(), 3u);
    // a would hold 2, as many as b holds now: b gives way.
    EXPECT_EQ(open("https://a.example").size(), 36u);
    EXPECT_EQ(sessions.ContextCount(), 3u);
    sessions.ReleaseSwept();
}

// An expired session still works until the sweep; a child made from it is a successful call on
// it, so the open's own sweep spares it and the call renews it.
TEST_F(PluginFixture, AnExpiredContextThatMakesAChildIsRenewed) {
    const std::string ctx = OpenContext(R"(,"timeout":10000)");
    const std::string other = OpenContext(R"(,"timeout":10000)");
    now += 60;
    const std::string item = OpenItem(ctx);
    ASSERT_EQ(item.size(), 36u);
    EXPECT_EQ(sessions.Expiry(ctx), now + 300);
    EXPECT_EQ(sessions.Expiry(item), now + 300);
    EXPECT_FALSE(sessions.Expiry(other).has_value());  // the sweep went on for the others
    Json::Value a = Ask(R"({"ZEVAFunctionID":102,"iccx_guid":")" + ctx + "\"}");
    EXPECT_EQ(a["RetVal"], 0);
    EXPECT_FALSE(a.isMember("ErrMsg")) << a;
}

TEST_F(PluginFixture, SweepOnAnotherThreadNeverReleasesAnObjectInUse) {
    std::atomic<bool> done{false};
    std::atomic<int> sweeps{0};
    std::thread poller([&] {
        while (!done) {
            sessions.PurgeSessions();
            ++sweeps;
        }
    });
    while (sweeps == 0)
        std::this_thread::yield();
    for (int i = 0; i < 300; ++i) {
        // Lifetime 0: every session is due for the sweep from the start.
        std::string ctx = OpenContext(R"(,"timeout":0)");
        Json::Value a = Ask(R"({"ZEVAFunctionID":101,"timeout":0,"iccx_guid":")" + ctx + "\"}");
        if (a["RetVal"].asString().size() == 36)
            Ask(R"({"ZEVAFunctionID":301,"timeout":0,"icx_guid":")" + a["RetVal"].asString() + "\"}");
    }
    done = true;
    poller.join();
    sessions.PurgeSessions();
    sessions.ReleaseSwept();
    EXPECT_EQ(sessions.ContextCount() + sessions.ItemCount(), 0u);
    EXPECT_EQ(components::LiveObjects(), live_before_);
}

}  // namespace
}  // namespace zeva::test

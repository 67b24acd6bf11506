// The certificate renewal worker against a renewal server on loopback and the scripted component:
// the golden renewal, every way a renewal ends early, stopping it, and the renewal window.
#include <chrono>
#include <ctime>
#include <thread>

#include "RenewalFixture.h"
#include "tests/certs/CertMaker.h"
#include "tokens/DelayCertThread.h"

namespace zeva::test {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Shown once after a successful renewal. When a later step such as deleting the old container
// fails, that failure's box comes first and this one still follows.
constexpr char kRenewed[] = "延期成功，请重新插拔一下key";
// Script parses each slot value as JSON, so the tree is a JSON string with its own quotes escaped.
// Unquoted, it would parse as an array and be taken as answers call by call. With a single
// certificate, a failure leaves no other to try, so a case sees just one round of requests and
// boxes.
constexpr char kOneCertTree[] =
    R"("[{\"devname\":\"DEV1\",\"children\":[{\"children\":[{\"conname\":\"CON-A\",\"children\":[{\"certsn\":\"SN-A1\"}]}]}]}]")";

// Builds the expected body with the same styled writer, so the comparison is byte for byte. A
// Json::Value object keeps its members sorted by name, so the order in which a test lists them
// does not matter.
std::string Styled(const std::map<std::string, std::string>& members) {
    Json::Value v(Json::objectValue);
    for (const auto& [k, m] : members)
        v[k] = m;
    return v.toStyledString();
}

TEST_F(RenewalTest, GoldenRunRenewsTheFirstCertificateAndDeletesOnlyItsContainer) {
    CDelayCertThread worker;
    // Recording restarts after the worker is constructed, because its constructor already checks
    // the component. The list below then holds the renewal's own calls only.
    components::StartRecording();
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.WaitForEnd(20000));

    const auto requests = server.Requests();
    // The golden tree has three certificates, yet there are just three requests: the first success
    // ends the renewal, so SN-A2 and SN-B are not asked about.
    ASSERT_EQ(server.Actions(), (Strings{RenewalServer::kInfo, RenewalServer::kAuth, RenewalServer::kDelay}));
    for (const auto& r : requests)
        EXPECT_EQ(r.contentType, "application/json;charset=UTF-8") << r.action;
    // Written by the styled writer, members as the program holds them.
    EXPECT_EQ(requests[0].body, Styled({{"certSN", "SN-A1"}, {"ukeySN", "UKEY-0001"}}));
    EXPECT_EQ(requests[1].body, "");
    // The certSN is the one the info reply gave back, "SRV-" plus "SN-A1", not the one from the
    // tree. P10 and container are the two halves of slot 58's "P10DATA!!!NEWCON", split at the
    // "!!!".
    EXPECT_EQ(requests[2].body, Styled({{"ukeySN", "UKEY-0001"},
                                        {"certSN", "SRV-SN-A1"},
                                        {"container", "NEWCON"},
                                        {"P10", "P10DATA"},
                                        {"ukeyCSP", "HW CSP"}}));

    // The order matters as much as the calls. 47, 35 and 8 come a second time after the write in
    // 59, because the certificate set is read again before the old container is deleted in 66.
    // VardexItem.133, the key's bits, is missing since an SM2 key does not need it.
    EXPECT_EQ(Calls(), (Strings{
                           "VardexContext.47(1)",
                           "VardexContext.35(32)",
                           "VardexContext.8()",
                           "VardexContext.60()",
                           "VardexContext.7()",
                           "VardexItem.125()",
                           "VardexContext.62()",
                           "VardexItem.149()",
                           "VardexContext.58(AUTH-1,HW CSP,DORAVOROVUZODOD_EDE,SM2,0)",
                           "VardexContext.59(AUTH-1,NEWCON,SIGNP7B!!!NEWSN,DP7B!!!DSN,PRIV,0)",
                           "VardexContext.47(1)",
                           "VardexContext.35(32)",
                           "VardexContext.8()",
                           // CON-B, with its own certificate and keys, stays.
                           "VardexContext.66(AUTH-1,DEV1,con,CON-A)",
                       }));
    EXPECT_EQ(Boxes(), Strings{kRenewed});
    // The boxes must come from the worker's own thread, which shows that Start did not run the
    // renewal on the caller's.
    for (const auto& call : boxes.Calls()) {
        EXPECT_NE(call.thread, std::this_thread::get_id());
        EXPECT_EQ(call.type, zp::MB_OK);
    }
    EXPECT_FALSE(CDelayCertThread::IsRenewing());
    // Its component objects went with the renewal.
    EXPECT_EQ(components::LiveObjects(), 0);
}

// The key's algorithm and bits decide the private key argument of slot 59: RSA with 1024 or 2048
// bits gives "SESSION!!!PRIV", anything else here gives "PRIV" alone and does without the session
// key.
TEST_F(RenewalTest, RsaKeysJoinSessionAndPrivateKeyAndNeedBoth) {
    struct Case {
        const char* algorithm;
        int bits;
        bool withSession;
        Strings boxes;
        // Empty when the renewal must end before slot 59 is called.
        Strings writes;
    };
    const Case cases[] = {
        {"RSA",
         2048,
         true,
         {kRenewed},
         {"VardexContext.59(AUTH-1,NEWCON,SIGNP7B!!!NEWSN,DP7B!!!DSN,SESSION!!!PRIV,0)"}},
        {"RSA",
         1024,
         true,
         {kRenewed},
         {"VardexContext.59(AUTH-1,NEWCON,SIGNP7B!!!NEWSN,DP7B!!!DSN,SESSION!!!PRIV,0)"}},
        {"RSA", 2048, false, {"延期时服务端返回部分参数为空!"}, {}},
        // Only 1024 and 2048 bits make an RSA key of the server's kind.
        {"RSA",
         4096,
         false,
         {kRenewed},
         {"VardexContext.59(AUTH-1,NEWCON,SIGNP7B!!!NEWSN,DP7B!!!DSN,PRIV,0)"}},
        {"SM2", 0, false, {kRenewed}, {"VardexContext.59(AUTH-1,NEWCON,SIGNP7B!!!NEWSN,DP7B!!!DSN,PRIV,0)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.algorithm) + " " + std::to_string(c.bits) +
                     (c.withSession ? " +session" : ""));
        Script({{"VardexItem.149", "\"" + std::string(c.algorithm) + "\""},
                {"VardexItem.133", std::to_string(c.bits)},
                {"VardexContext.62", kOneCertTree}});
        // Copied into the handler by value, as the server keeps the handler beyond this pass of
        // the loop.
        const bool session = c.withSession;
        server.Set(RenewalServer::kDelay, [session](const Json::Value&) {
            // The golden reply is parsed and at most one member removed, so a missing session key
            // is the only difference between the cases.
            Json::Value reply;
            std::istringstream in(RenewalServer::GoldenDelayReply());
            in >> reply;
            if (!session)
                reply.removeMember("doubleEncryptedSessionKey");
            return RenewalServer::Json(reply.toStyledString());
        });
        // Boxes pile up over the whole test while StartRecording begins the calls afresh, so only
        // the boxes need a starting count.
        const size_t shown = Boxes().size();
        components::StartRecording();
        CDelayCertThread worker;
        // Renew works on this thread and returns when the renewal is over, so the results can be
        // read without a wait.
        worker.Renew();
        EXPECT_EQ(BoxesSince(shown), c.boxes);
        EXPECT_EQ(CallsOf("VardexContext.59"), c.writes);
        // An RSA key is named to slot 58 with its bits, for example "RSA2048", whereas SM2 goes in
        // as it is. The at(0) throws if the call was never made.
        if (std::string(c.algorithm) == "RSA") {
            EXPECT_EQ(
                CallsOf("VardexContext.58").at(0),
                "VardexContext.58(AUTH-1,HW CSP,DORAVOROVUZODOD_EDE,RSA" + std::to_string(c.bits) + ",0)");
        }
    }
}

TEST_F(RenewalTest, EveryEarlyEndShowsItsTextAndDeletesNothingItShouldNot) {
    // Makes an answer that refuses with the given result and description. Both are captured by
    // value because the answer runs long after refuse has returned.
    auto refuse = [](const std::string& result, const std::string& desc) {
        return [=](const Json::Value&) {
            Json::Value v;
            v["result"] = result;
            v["resultDesc"] = desc;
            return RenewalServer::Json(v.toStyledString());
        };
    };
    struct Case {
        const char* name;
        // Slot overrides for Script, laid over the golden token.
        std::map<std::string, std::string> component;
        // Changes made on top of the golden replies; null leaves the server renewing everything.
        std::function<void(RenewalServer&)> server;
        Strings boxes;
        Strings actions;  // first letters: I info, A auth, D delay
        // Containers handed to slot 66, counted even when that call reports a failure. That is why
        // "delete fails" still lists CON-A.
        Strings deleted;  // containers
        bool creationFails = false;
        // Answers calls in code, for failures a slot's result value cannot express.
        components::Script script = nullptr;
    };
    const std::string A = RenewalServer::kAuth, I = RenewalServer::kInfo, D = RenewalServer::kDelay;
    // The cases follow the renewal's steps from creating the component to deleting the old
    // container. Those ending at a server reply or at the P10 mostly use the one-certificate tree,
    // so that a second certificate adds no boxes or requests.
    const Case cases[] = {
        {"no component", {}, nullptr, {"VARDEX未注册！"}, {}, {}, true},
        {"no certificate set", {{"VardexContext.8", "1"}}, nullptr, {"读取证书集失败"}, {}, {}},
        {"no item object", {{"VardexContext.7", "null"}}, nullptr, {"读取证书集失败"}, {}, {}},
        {"several tokens", {{"VardexContext.60", R"("")"}}, nullptr, {"延期时请仅插入一个UKey"}, {}, {}},
        {"empty tree", {{"VardexContext.62", R"("[]")"}}, nullptr, {"ukey内没有找到证书！"}, {}, {}},
        {"tree no JSON", {{"VardexContext.62", R"("{{")"}}, nullptr, {"ukey内没有找到证书！"}, {}, {}},
        // The first certificate fails at the server, the second is renewed: its container goes.
        {"first refused",
         {},
         [&](RenewalServer& s) {
             // SN-A1 is refused after its info request; SN-A2 then goes through info, auth and
             // delay, hence I, I, A, D. Both certificates sit in CON-A, so that container is
             // deleted once.
             s.Set(I, [&](const Json::Value& req) {
                 if (req["certSN"].asString() == "SN-A1")
                     return refuse("1", "证书不存在")(req);
                 return RenewalServer::Json(R"({"result":"0","certSN":"X"})");
             });
         },
         {"从服务器获取证书信息异常!\r\n证书不存在", kRenewed},
         {I, I, A, D},
         {"CON-A"}},
        {"info no JSON",
         {{"VardexContext.62", kOneCertTree}},
         [](RenewalServer& s) {
             // A body that is no JSON counts as a refusal without a description, so the text stops
             // after the line break. A reply lacking "result" ends the same way.
             s.Set(RenewalServer::kInfo, [](const Json::Value&) { return RenewalServer::Json("<html>"); });
         },
         {"从服务器获取证书信息异常!\r\n"},
         {I},
         {}},
        {"info without result",
         {{"VardexContext.62", kOneCertTree}},
         [](RenewalServer& s) {
             s.Set(RenewalServer::kInfo, [](const Json::Value&) { return RenewalServer::Json("{}"); });
         },
         {"从服务器获取证书信息异常!\r\n"},
         {I},
         {}},
        {"info status 500",
         {{"VardexContext.62", kOneCertTree}},
         [](RenewalServer& s) {
             // A status of 500 is told with the timeout text instead of the refusal text. The
             // transfer itself had no error, which is why the text ends in "No error".
             s.Set(RenewalServer::kInfo, [](const Json::Value&) { return HttpReply::Status(500); });
         },
         {"从服务器获取证书信息超时!\r\nNo error"},
         {I},
         {}},
        {"auth refused",
         {{"VardexContext.62", kOneCertTree}},
         [&](RenewalServer& s) { s.Set(A, refuse("2", "无授权")); },
         {"获取授权码异常!\r\n无授权"},
         {I, A},
         {}},
        {"no P10",
         {{"VardexContext.62", kOneCertTree}, {"VardexContext.58", R"("")"}},
         nullptr,
         {"生成P10请求失败！"},
         {I, A},
         {}},
        {"P10 without container",
         {{"VardexContext.62", kOneCertTree}, {"VardexContext.58", R"("P10DATA")"}},
         nullptr,
         {"生成P10请求失败！"},
         {I, A},
         {}},
        {"delay refused",
         {{"VardexContext.62", kOneCertTree}},
         [&](RenewalServer& s) { s.Set(D, refuse("9", "已延期")); },
         {"从服务器延期证书异常!\r\n已延期"},
         {I, A, D},
         {}},
        {"parts missing",
         {{"VardexContext.62", kOneCertTree}},
         [&](RenewalServer& s) {
             // Result "0" alone is not enough: with the other parts absent the renewal must end
             // before anything is written to the token.
             s.Set(D,
                   [](const Json::Value&) { return RenewalServer::Json(R"({"result":"0","signP7b":"S"})"); });
         },
         {"延期时服务端返回部分参数为空!"},
         {I, A, D},
         {}},
        // A failed write ends the renewal: no other certificate is tried and nothing is deleted.
        {"write fails", {{"VardexContext.59", "1"}}, nullptr, {"写key失败!"}, {I, A, D}, {}},
        {"write call fails",
         {},
         nullptr,
         {"写key失败!"},
         {I, A, D},
         {},
         false,
         [](const components::CallRecord& call, zp::com::HRESULT* hr, zp::com::Value*) {
             // False leaves the call to the scripted slots, so only 59 fails. Here the call itself
             // fails through its HRESULT, while the case before returns a result of 1; both must
             // end alike.
             if (call.slot != 59)
                 return false;
             *hr = zp::com::E_FAIL;
             return true;
         }},
        // The renewal did succeed: the failed read is told, then the success.
        {"reread fails",
         {{"VardexContext.8", "[0, 1]"}},
         nullptr,
         {"删除容器前，读取证书集对象失败", kRenewed},
         {I, A, D},
         {}},
        {"delete fails",
         {{"VardexContext.66", "1"}},
         nullptr,
         {"删除证书失败！\r\n容器名：CON-A", kRenewed},
         {I, A, D},
         {"CON-A"}},
        // The component reused the old container's name: the new certificates are not deleted.
        {"same container",
         {{"VardexContext.58", R"("P10DATA!!!CON-A")"}},
         nullptr,
         {kRenewed},
         {I, A, D},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Script rebuilds the whole configuration from the golden slots, so no override of an
        // earlier case lingers. Golden does the same for the server and must run before the case's
        // own changes.
        Script(c.component);
        server.Golden();
        components::SetScript(c.script);
        if (c.server)
            c.server(server);
        // Set before the worker exists, since its constructor already tries to create the
        // component.
        zp::com::SetCreationFails(components::CLSID_Vardex, c.creationFails);
        const size_t before = server.Requests().size();
        const size_t firstBox = Boxes().size();
        {
            CDelayCertThread worker;
            components::StartRecording();
            worker.Renew();
        }
        components::SetScript(nullptr);
        zp::com::SetCreationFails(components::CLSID_Vardex, false);
        const Strings shown = BoxesSince(firstBox);
        // The creation check of the worker itself tells the missing component once more.
        EXPECT_EQ(Strings(shown.begin() + (c.creationFails ? 1 : 0), shown.end()), c.boxes);
        Strings actions;
        const auto requests = server.Requests();
        // The server keeps the requests of all cases, so only those after the count taken before
        // the run belong to this one.
        for (size_t i = before; i < requests.size(); ++i)
            actions.push_back(requests[i].action);
        EXPECT_EQ(actions, c.actions);
        Strings deleted;
        for (const auto& call : components::RecordedCalls()) {
            // Slot 66 takes the authorisation code, device, "con" and container, so the container
            // is at index 3.
            if (call.component == "VardexContext" && call.slot == 66)
                deleted.push_back(zp::Utf16ToUtf8(std::get<zp::com::BSTR>(call.in.at(3)).value()));
        }
        EXPECT_EQ(deleted, c.deleted);
        if (c.creationFails) {
            EXPECT_TRUE(components::RecordedCalls().empty());
        }
        // Every early end must release the process-wide mark, or the next case's renewal would
        // return at once.
        EXPECT_FALSE(CDelayCertThread::IsRenewing());
    }
}

TEST_F(RenewalTest, AServerDescriptionIsShownInFullUpToOneKibibyteAndNeverCutInACharacter) {
    Script({{"VardexContext.62", kOneCertTree}});
    // 3-byte characters: 1024 bytes would cut the 342nd one.
    std::string desc;
    // 400 characters of 3 bytes make 1200 bytes, safely over the limit of 1024.
    for (int i = 0; i < 400; ++i)
        desc += "证";
    server.Set(RenewalServer::kInfo, [&](const Json::Value&) {
        Json::Value v;
        v["result"] = "1";
        v["resultDesc"] = desc;
        return RenewalServer::Json(v.toStyledString());
    });
    CDelayCertThread worker;
    worker.Renew();
    ASSERT_EQ(boxes.Calls().size(), 1u);
    const std::string prefix = "从服务器获取证书信息异常!\r\n";
    const std::string shown = boxes.Calls()[0].text.substr(prefix.size());
    // 1023 bytes are 341 whole characters. The 342nd would need bytes 1024 to 1026, so it is
    // dropped entirely.
    EXPECT_EQ(shown, desc.substr(0, 1023));
}

TEST_F(RenewalTest, AStalledServerTimesOutAndTheNextCertificateIsTried) {
    server.Set(RenewalServer::kInfo, [](const Json::Value& req) {
        if (req["certSN"].asString() == "SN-A1") {
            HttpReply stall;
            stall.stall = true;
            return stall;
        }
        return RenewalServer::Json(R"({"result":"0","certSN":"X"})");
    });
    CDelayCertThread worker;
    // Keeps the wait for the stalled reply to about a second.
    worker.SetTransferSeconds(1);
    worker.Renew();
    EXPECT_EQ(Boxes(), (Strings{"从服务器获取证书信息超时!\r\nTimeout was reached", kRenewed}));
    // The renewed certificate is SN-A2, which shares CON-A with the one that timed out.
    EXPECT_EQ(CallsOf("VardexContext.66"), Strings{"VardexContext.66(AUTH-1,DEV1,con,CON-A)"});
}

TEST_F(RenewalTest, StoppingDuringAStalledTransferAbortsItQuietly) {
    HttpReply stall;
    stall.stall = true;
    server.Set(RenewalServer::kAuth, [stall](const Json::Value&) { return stall; });
    auto worker = std::make_unique<CDelayCertThread>();
    // The transfer's own limit is an hour: only the stop's abort can end it within the wait below.
    worker->SetTransferSeconds(3600);
    ASSERT_TRUE(worker->Start());
    // The second request is the stalled one for the authorisation code. Stopping earlier could
    // catch the worker outside the transfer and would not test the abort.
    ASSERT_TRUE(server.WaitForRequests(2, 10s));
    worker->Stop();
    EXPECT_TRUE(worker->WaitForEnd(60000));
    worker.reset();
    // An abort by Stop must not be reported as a timeout, and slot 58, the step after the
    // authorisation code, must not be reached.
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(CallsOf("VardexContext.58").empty());
    EXPECT_FALSE(CDelayCertThread::IsRenewing());
}

TEST_F(RenewalTest, OneRenewalAtATimeInTheProcess) {
    HttpReply stall;
    stall.stall = true;
    server.Set(RenewalServer::kInfo, [stall](const Json::Value&) { return stall; });
    CDelayCertThread first, second;
    ASSERT_TRUE(first.Start());
    // The request proves that the first worker holds the renewal before the second one tries.
    ASSERT_TRUE(server.WaitForRequests(1, 10s));
    EXPECT_TRUE(CDelayCertThread::IsRenewing());
    // The first worker is held in its transfer and makes no component calls, so anything recorded
    // from here on would come from the second.
    components::StartRecording();
    second.Renew();  // returns at once
    // Starting still succeeds; the thread finds a renewal under way and ends without a box, a call
    // or a request.
    ASSERT_TRUE(second.Start());
    EXPECT_TRUE(second.WaitForEnd(5000));
    EXPECT_TRUE(components::RecordedCalls().empty());
    EXPECT_EQ(server.Requests().size(), 1u);
    // Ends the stalled transfer, which would otherwise hold the first worker until its own time
    // limit.
    first.Stop();
    EXPECT_TRUE(first.WaitForEnd(5000));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(RenewalTest, TheBodyRenewsOnlyInsideTheRenewalWindowOrWithTheTestMarker) {
    struct Case {
        std::string setting;
        int daysLeft;  // -1: no encryption certificate
        bool renews;
    };
    // With a setting of 30, 45 days left is too early while 30 itself is already inside the
    // window. A token without an encryption certificate is renewed, and the marker text renews
    // even with 300 days left.
    const Case cases[] = {
        {"30", 45, false},       {"30", 20, true}, {"30", 30, true},  {"30", -1, true},
        {"晨星演练", 300, true}, {"", -1, true},   {"abc", 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting + " / " + std::to_string(c.daysLeft));
        // Rewrites the settings file and drops the loaded instance, so the next worker sees this
        // case's value.
        Settings("EnableDelayDays=" + c.setting);
        CUKeyModel::GetInstance()->SetEncCert(c.daysLeft < 0 ? std::string() : CertEndingIn(c.daysLeft));
        const size_t firstBox = Boxes().size();
        const size_t before = server.Requests().size();
        CDelayCertThread worker;
        ASSERT_TRUE(worker.Start());
        ASSERT_TRUE(worker.WaitForEnd(20000));
        if (c.renews) {
            EXPECT_EQ(BoxesSince(firstBox), Strings{kRenewed});
            // One round of info, auth and delay.
            EXPECT_EQ(server.Requests().size(), before + 3);
        } else {
            // The number in the text comes from the same conversion the settings use, so "abc" is
            // checked against whatever it converts to.
            const int n = CAppSettings::DelayDaysFromText(c.setting);
            EXPECT_EQ(BoxesSince(firstBox),
                      Strings{"请于距离证书到期时间" + std::to_string(n) + "天内再进行延期操作"});
            // The window is checked before the server is contacted.
            EXPECT_EQ(server.Requests().size(), before);
        }
        // A body that ended lets the worker be started again.
        EXPECT_FALSE(worker.IsRunning());
    }
}

}  // namespace
}  // namespace zeva::test

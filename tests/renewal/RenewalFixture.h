// Shared set-up of the renewal tests: the authority's renewal server on a loopback port, the VARDEX
// component's stand-in scripted as one plugged token, and settings that point the worker at the
// server. The golden script renews the token's first certificate.
#pragma once

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/AppSettings.h"
#include "platform/codepage/CodePage.h"
#include "platform/com/Com.h"
#include "platform/components/Components.h"
#include "platform/window/Message.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowFakes.h"
#include "tokens/UKeyModel.h"

namespace zeva::test {

namespace zp = zeva::platform;
namespace components = zeva::platform::components;

// The renewal server: "/uss/utk" with the action in the query. Each action answers through its
// own function of the request's JSON body; unscripted actions answer 404.
class RenewalServer {
public:
    using Answer = std::function<HttpReply(const Json::Value& request)>;
    struct Request {
        std::string action;
        std::string contentType;
        std::string body;
        Json::Value json;  // null when the body is empty or no JSON
    };

    static constexpr char kInfo[] = "ADM_GetInfoByCertSN";
    static constexpr char kAuth[] = "ADM_GetAuthData";
    static constexpr char kDelay[] = "ADM_DelayCertByCertSN";

    RenewalServer() {
        Golden();
        server.SetHandler([this](const HttpRequestRecord& r) { return Serve(r); });
    }
    // The connections end before the records they write to.
    ~RenewalServer() { server.Stop(); }

    // Replies of a server that renews every certificate it is asked about.
    void Golden() {
        Set(kInfo, [](const Json::Value& req) {
            return Json(R"({"result":"0","resultDesc":"","certSN":"SRV-)" + req["certSN"].asString() + "\"}");
        });
        Set(kAuth, [](const Json::Value&) { return Json(R"({"result":"0","authCode":"AUTH-1"})"); });
        Set(kDelay, [](const Json::Value&) { return Json(GoldenDelayReply()); });
    }
    static std::string GoldenDelayReply() {
        return R"({"result":"0","signP7b":"SIGNP7B","certSn":"NEWSN","doubleEncryptedSessionKey":"SESSION",)"
               R"("doubleEncryptedPrivateKey":"PRIV","doubleSn":"DSN","doubleP7b":"DP7B"})";
    }
    static HttpReply Json(const std::string& body) {
        HttpReply reply;
        reply.headers = {{"Content-Type", "application/json;charset=UTF-8"}};
        reply.body = body;
        return reply;
    }

    void Set(const std::string& action, Answer answer) {
        std::lock_guard lock(mutex_);
        answers_[action] = std::move(answer);
    }
    std::vector<Request> Requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Waits for this fixture's own records: the loopback server counts a request before the
    // handler that records it here has run.
    bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (Requests().size() < n) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    std::vector<std::string> Actions() const {
        std::vector<std::string> actions;
        for (const Request& r : Requests())
            actions.push_back(r.action);
        return actions;
    }
    std::string Host() const { return "127.0.0.1"; }
    uint16_t Port() const { return server.Port(); }

    LoopbackHttpServer server;

private:
    HttpReply Serve(const HttpRequestRecord& r) {
        Request request;
        if (r.method != "POST" || r.path != "/uss/utk")
            return HttpReply::Status(404, "not found");
        const std::string prefix = "/uss/utk?action=";
        request.action = r.target.rfind(prefix, 0) == 0 ? r.target.substr(prefix.size()) : r.target;
        request.contentType = r.Header("Content-Type").value_or("");
        request.body = r.body;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream in(r.body);
        if (!r.body.empty() && !Json::parseFromStream(builder, in, &request.json, &errors))
            request.json = Json::Value();
        Answer answer;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            auto it = answers_.find(request.action);
            if (it != answers_.end())
                answer = it->second;
        }
        return answer ? answer(request.json) : HttpReply::Status(404, "not found");
    }

    mutable std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::vector<Request> requests_;
};

// The device tree of the golden token: one device, two containers, three certificates.
inline constexpr char kGoldenTree[] =
    R"([{"devname":"DEV1","children":[{"children":[)"
    R"({"conname":"CON-A","children":[{"certsn":"SN-A1"},{"certsn":"SN-A2"}]},)"
    R"({"conname":"CON-B","children":[{"certsn":"SN-B"}]}]}]}])";

class RenewalTest : public ::testing::Test {
protected:
    void SetUp() override {
        zp::EnsureApplication();
        components::RegisterStandIns();
        zp::com::SetCreationFails(components::CLSID_Vardex, false);
        components::SetScript(nullptr);
        CUKeyModel::DestroyInstance();
        Settings("");
        Script({});
        components::StartRecording();
    }
    void TearDown() override {
        components::SetScript(nullptr);
        components::SetConfigText("{}");
        zp::com::SetCreationFails(components::CLSID_Vardex, false);
        CUKeyModel::DestroyInstance();
        CAppSettings::DestroyInstance();
    }

    // The settings file, with the server's address and `app` lines under the program's section.
    void Settings(const std::string& app) {
        WriteFile(folders.appdata() / "Config" / "ZEVA-MOLT.ini",
                  "[SERVER]\nDELAYIP=" + server.Host() + "\nDELAYPORT=" + std::to_string(server.Port()) +
                      "\n[ZEVA-MOLT]\nProjectID=P01\n" + app + "\n");
        CAppSettings::DestroyInstance();
        ASSERT_NE(CAppSettings::GetInstance(), nullptr);
    }

    // The component's answers: the golden token with `overrides` on top, by "Component.slot"
    // ("VardexContext.60"); a value that is an array answers call by call, anything else is the
    // result of every call.
    void Script(const std::map<std::string, std::string>& overrides) {
        std::map<std::string, std::string> slots = {
            {"VardexContext.60", R"("UKEY-0001")"},
            {"VardexContext.62", Json::Value(kGoldenTree).toStyledString()},
            {"VardexContext.58", R"("P10DATA!!!NEWCON")"},
            {"VardexItem.125", R"("HW CSP")"},
            {"VardexItem.149", R"("SM2")"},
            {"VardexItem.133", "256"},
        };
        for (const auto& [key, value] : overrides)
            slots[key] = value;
        Json::Value config(Json::objectValue);
        Json::CharReaderBuilder builder;
        for (const auto& [key, value] : slots) {
            const size_t dot = key.find('.');
            Json::Value parsed;
            std::string errors;
            std::istringstream in(value);
            ASSERT_TRUE(Json::parseFromStream(builder, in, &parsed, &errors)) << key << ": " << value;
            Json::Value entry;
            if (parsed.isArray()) {
                entry = Json::Value(Json::arrayValue);
                for (const Json::Value& v : parsed)
                    entry.append(AnswerOf(v));
            } else {
                entry = AnswerOf(parsed);
            }
            config[key.substr(0, dot)]["slots"][key.substr(dot + 1)] = entry;
        }
        ASSERT_TRUE(components::SetConfigText(config.toStyledString()));
    }
    static Json::Value AnswerOf(const Json::Value& v) {
        Json::Value answer(Json::objectValue);
        answer["result"] = v;
        return answer;
    }

    // The recorded component calls as "Component.slot(arg,arg)", texts as they are.
    static std::vector<std::string> Calls() {
        std::vector<std::string> out;
        for (const components::CallRecord& call : components::RecordedCalls()) {
            std::string text = call.component + "." + std::to_string(call.slot) + "(";
            for (size_t i = 0; i < call.in.size(); ++i) {
                if (i)
                    text += ",";
                const zp::com::Value& v = call.in[i];
                if (const auto* n = std::get_if<std::int32_t>(&v))
                    text += std::to_string(*n);
                else if (const auto* b = std::get_if<zp::com::BSTR>(&v))
                    text += *b ? zp::Utf16ToUtf8(**b) : "null";
                else
                    text += "?";
            }
            out.push_back(text + ")");
        }
        return out;
    }
    // The calls of one slot only.
    static std::vector<std::string> CallsOf(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& c : Calls()) {
            if (c.rfind(prefix + "(", 0) == 0)
                out.push_back(c);
        }
        return out;
    }
    std::vector<std::string> Boxes() const {
        std::vector<std::string> texts;
        for (const auto& call : boxes.Calls())
            texts.push_back(call.text);
        return texts;
    }
    std::vector<std::string> BoxesSince(size_t first) const {
        std::vector<std::string> texts = Boxes();
        return std::vector<std::string>(
            texts.begin() + static_cast<std::ptrdiff_t>(std::min(first, texts.size())), texts.end());
    }

    ScopedFolderMap folders;
    RenewalServer server;
    zp::FakeMessageBoxes boxes;
};

}  // namespace zeva::test

// A plain and a TLS dispatcher over one session table, the stand-in components registered, and a
// clock the test moves.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

#include "platform/codepage/CodePage.h"
#include "platform/components/Components.h"
#include "plugin/PluginComponents.h"
#include "plugin/PluginDispatcher.h"

namespace zeva::test {

namespace com = zeva::platform::com;
namespace components = zeva::platform::components;

class PluginFixture : public ::testing::Test {
protected:
    PluginFixture() {
        components::RegisterStandIns();
        EXPECT_TRUE(components::SetConfigText("{}"));
        components::StartRecording();
        com::ComPtr<com::IDispatch> control;
        EXPECT_EQ(com::CoCreateInstance(CLSID_CertControl, IID_ICertControl, &control), com::S_OK);
        plain.SetCertControl(control);
        tls.SetCertControl(control);
        live_before_ = components::LiveObjects();
    }
    ~PluginFixture() override { components::SetConfigText("{}"); }

    void Configure(const std::string& json) { ASSERT_TRUE(components::SetConfigText(json)); }

    // Sends one request; checks the header and gives the parsed body. `raw` receives the bytes.
    Json::Value Ask(CPluginDispatcher& d, const std::string& text, std::string* raw = nullptr) {
        PluginAnswer a = d.HandleRequest(text, "HTTP/1.1");
        std::string header =
            "HTTP/1.1 200 OK\r\nServer: ZEVAPluginServer\r\nContent-Type: application/json;charset=UTF-8\r\n"
            "Access-Control-Allow-Credentials: true\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: " +
            std::to_string(a.body.size()) + "\r\n\r\n";
        EXPECT_EQ(a.header, header);
        if (raw)
            *raw = a.body;
        Json::Value body;
        Json::CharReaderBuilder b;
        std::unique_ptr<Json::CharReader> r(b.newCharReader());
        std::string err;
        EXPECT_TRUE(r->parse(a.body.data(), a.body.data() + a.body.size(), &body, &err)) << a.body;
        return body;
    }
    Json::Value Ask(const std::string& text) { return Ask(plain, text); }

    // Opens a context session on the plain port; its GUID.
    std::string OpenContext(const std::string& extra = "") {
        Json::Value a = Ask(R"({"ZEVAFunctionID":100)" + extra + "}");
        EXPECT_TRUE(a["RetVal"].isString() && a["RetVal"].asString().size() == 36) << a;
        return a["RetVal"].asString();
    }
    // Opens an item session from a context session through ID 101.
    std::string OpenItem(const std::string& context, const std::string& extra = "") {
        Json::Value a = Ask(R"({"ZEVAFunctionID":101,"iccx_guid":")" + context + "\"" + extra + "}");
        EXPECT_TRUE(a["RetVal"].isString() && a["RetVal"].asString().size() == 36) << a;
        return a["RetVal"].asString();
    }

    // The calls of one component's slot, in order.
    static std::vector<components::CallRecord> CallsTo(const std::string& component, int slot) {
        std::vector<components::CallRecord> out;
        for (auto& c : components::RecordedCalls())
            if (c.component == component && c.slot == slot)
                out.push_back(c);
        return out;
    }

    std::int64_t now = 1'700'000'000;
    CPluginSessions sessions{[this] { return now; }};
    CPluginDispatcher plain{PluginPort::Plain, sessions};
    CPluginDispatcher tls{PluginPort::Tls, sessions};
    int live_before_ = 0;
};

// Values as short texts, for comparison and messages: "s:text" (a NULL BSTR is "s:NULL"), "i:5",
// "u:5", "b:-1", "v8:text" (VARIANT of type 8), "obj", "null".
inline std::string Describe(const com::Value& v) {
    auto text = [](const com::BSTR& b) { return b ? platform::Utf16ToUtf8(*b) : std::string("NULL"); };
    if (auto* p = std::get_if<std::int32_t>(&v))
        return "i:" + std::to_string(*p);
    if (auto* p = std::get_if<std::uint32_t>(&v))
        return "u:" + std::to_string(*p);
    if (auto* p = std::get_if<com::VARIANT_BOOL>(&v))
        return "b:" + std::to_string(*p);
    if (auto* p = std::get_if<com::BSTR>(&v))
        return "s:" + text(*p);
    if (auto* p = std::get_if<com::VARIANT>(&v))
        return "v" + std::to_string(p->vt) + ":" + text(p->bstrVal);
    if (auto* p = std::get_if<com::ComPtr<com::IDispatch>>(&v))
        return *p ? "obj" : "null";
    return "none";
}
inline std::vector<std::string> Describe(const std::vector<com::Value>& values) {
    std::vector<std::string> out;
    for (const com::Value& v : values)
        out.push_back(Describe(v));
    return out;
}

// "parameterValue1".."5" as a JSON member list from plain JSON values.
inline std::string Params(std::initializer_list<std::string> values) {
    std::string out;
    int n = 1;
    for (const std::string& v : values)
        out += ",\"parameterValue" + std::to_string(n++) + "\":" + v;
    return out;
}

}  // namespace zeva::test

// A real browser against the running program: headless Chromium loads a page from a loopback
// server of the test, and the page calls the plug-in service on both ports with fetch and
// XMLHttpRequest, as a web page of the authority does, then posts what it read back to the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "Browsers.h"
#include "RunningProgram.h"

namespace zeva::e2e {
namespace {

class Browsing : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveChromium())
            GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs it)";
        // The program makes its own key and certificate at its first start, as an installation does.
        fs::remove(program.Root() / "appdata" / "Config" / "plugin-tls.ini");
        std::string why;
        ASSERT_TRUE(program.Start(&why)) << why;
    }
    // Loads the page (the plug-in page unless another is given) in a fresh browser profile; what
    // the page read.
    Json::Value Visit(const std::string& profile, const std::string& page = {}) {
        PageServer pages(page.empty() ? PluginPage(program.PlainPort(), program.TlsPort()) : page);
        const fs::path log = program.Root() / (profile + ".log");
        auto browser = StartChromium(program.Root() / "home", program.Root() / profile, pages.Url(), log);
        EXPECT_TRUE(browser->Started());
        std::optional<std::string> result = pages.Result(60s);
        EXPECT_TRUE(result.has_value()) << "the page posted nothing; the browser's log ends:\n" << Tail(log);
        return result ? ParseJson(*result) : Json::Value();
    }

    RunningProgram program;
};

TEST_F(Browsing, APageCallsBothPortsOnceTheCertificateIsTrusted) {
    // Before the trust command the browser refuses the HTTPS port; the plain port works.
    Json::Value before = Visit("profile-1");
    EXPECT_EQ(before["plainFetch"].asString(), kInvalid63);
    EXPECT_EQ(before["plainXhr"].asString(), kInvalid63);
    EXPECT_EQ(before["tlsFetch"].asString().rfind("error: ", 0), 0u) << before["tlsFetch"];
    EXPECT_EQ(before["tlsXhr"].asString(), "error: xhr");
    EXPECT_EQ(before["plainSyncXhr"].asString(), kInvalid63);
    EXPECT_EQ(before["tlsSyncXhr"].asString(), "error: NetworkError");

    std::string out;
    ASSERT_EQ(program.RunTool("zeva-trust-cert", {"trust"}, &out), 0) << out;

    Json::Value after = Visit("profile-2");
    EXPECT_EQ(after["plainFetch"].asString(), kInvalid63);
    EXPECT_EQ(after["plainXhr"].asString(), kInvalid63);
    EXPECT_EQ(after["tlsFetch"].asString(), kInvalid63);
    EXPECT_EQ(after["tlsXhr"].asString(), kInvalid63);
    EXPECT_EQ(after["plainSyncXhr"].asString(), kInvalid63);
    EXPECT_EQ(after["tlsSyncXhr"].asString(), kInvalid63);
    const std::string guid = after["guid"].asString();
    EXPECT_EQ(guid.size(), 36u) << guid;
    EXPECT_EQ(after["closed"].asString(), "{\n   \"RetVal\" : 1,\n   \"ZEVAFunctionID\" : 99\n}\n");
    EXPECT_EQ(after["closedAgain"].asString(),
              "{\n   \"ErrMsg\" : \"Invalid or Out-Of-Date GUID\",\n   \"RetVal\" : \"\",\n   "
              "\"ZEVAFunctionID\" : 99\n}\n");

    ASSERT_EQ(program.RunTool("zeva-trust-cert", {"untrust"}, &out), 0) << out;
    EXPECT_NE(program.RunTool("zeva-trust-cert", {"status"}, &out), 0) << out;
}

// A page that sends more than a request may hold (1 MiB) reads the envelope error as its answer on
// both ports, not a network error: the service answers after the first MiB and reads the rest of
// the upload away before it closes.
TEST_F(Browsing, APageUploadingMoreThanTheLimitReadsTheErrorAnswer) {
    std::string out;
    ASSERT_EQ(program.RunTool("zeva-trust-cert", {"trust"}, &out), 0) << out;
    const char overLimit[] =
        "{\n   \"ErrorTip\" : \"format json object with bad json msg.\",\n   \"inMsg\" : 123,\n   \"result\" "
        ": 0\n}\n";
    Json::Value read =
        Visit("profile-large", LargeUploadPage(program.PlainPort(), program.TlsPort(), 1500 * 1000));
    EXPECT_EQ(read["plain"].asString(), overLimit);
    EXPECT_EQ(read["tls"].asString(), overLimit);
}

}  // namespace
}  // namespace zeva::e2e

// Firefox against the running program, as a new user meets it: profiles that Firefox itself made
// under ~/.config/mozilla/firefox, a page that calls both ports, and the trust command between
// the visits.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Browsers.h"
#include "RunningProgram.h"

namespace zeva::e2e {
namespace {

// Runs one test against its own program instance, with all Firefox profiles kept in that program's
// home folder. Profile makes a profile there; Visit serves the plug-in page, opens it in that
// profile and returns what the page posted; the two Expect helpers then judge that reading.
// Certificate databases stay in the profiles between visits, so the order of visits and trust
// commands decides what each visit should read.
class FirefoxBrowsing : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveFirefox())
            GTEST_SKIP() << "firefox-esr is not installed (scripts/setup.sh installs it)";
        // The program makes its own key and certificate at its first start, as an installation does.
        fs::remove(program.Root() / "appdata" / "Config" / "plugin-tls.ini");
        std::string why;
        // A fatal failure here keeps the test body from running, so no browser is opened against a
        // program that did not start.
        ASSERT_TRUE(program.Start(&why)) << why;
    }
    fs::path Home() const { return program.Root() / "home"; }
    fs::path Profile(const std::string& name) {
        std::string why;
        fs::path dir = CreateFirefoxProfile(Home(), name, closed.Port(), program.Root() / "tmp", &why);
        // A failed creation does not stop the test here; the empty path is returned and the caller
        // must check it before use.
        EXPECT_FALSE(dir.empty()) << why;
        return dir;
    }
    // Loads the page with the named profile; what the page read.
    Json::Value Visit(const std::string& profile) {
        PageServer pages(PluginPage(program.PlainPort(), program.TlsPort()));
        // The counter keeps a log for each visit even when a profile is reused: three visits with
        // one profile and one with another give firefox-1.log to firefox-4.log.
        const fs::path log = program.Root() / ("firefox-" + std::to_string(++visits) + ".log");
        auto browser = StartFirefox(Home(), profile, pages.Url(), program.Root() / "tmp", log);
        EXPECT_TRUE(browser->Started());
        std::optional<std::string> result = pages.Result(90s);
        EXPECT_TRUE(result.has_value()) << "the page posted nothing; the browser's log ends:\n" << Tail(log);
        // Without a result the caller gets a null value, whose members read as empty strings, so
        // the checks that follow fail instead of crashing.
        return result ? ParseJson(*result) : Json::Value();
    }
    // The plain port must still answer, which ties the failures to TLS rather than to a dead
    // program or page. For fetch only the prefix is compared, leaving the rest of the error text
    // open.
    void ExpectTlsRefused(const Json::Value& read) {
        EXPECT_EQ(read["plainFetch"].asString(), kInvalid63);
        EXPECT_EQ(read["plainXhr"].asString(), kInvalid63);
        EXPECT_EQ(read["plainSyncXhr"].asString(), kInvalid63);
        EXPECT_TRUE(read["tlsFetch"].asString().starts_with("error: ")) << read["tlsFetch"];
        EXPECT_EQ(read["tlsXhr"].asString(), "error: xhr");
        EXPECT_EQ(read["tlsSyncXhr"].asString(), "error: NetworkError");
    }
    void ExpectBothPortsRead(const Json::Value& read) {
        for (const char* call :
             {"plainFetch", "plainXhr", "plainSyncXhr", "tlsFetch", "tlsXhr", "tlsSyncXhr"})
            EXPECT_EQ(read[call].asString(), kInvalid63) << call;
        // A hyphenated GUID has 32 digits and 4 hyphens, hence 36.
        EXPECT_EQ(read["guid"].asString().size(), 36u) << read["guid"];
        EXPECT_EQ(read["closed"].asString(), "{\n   \"RetVal\" : 1,\n   \"ZEVAFunctionID\" : 99\n}\n");
        EXPECT_EQ(read["closedAgain"].asString(),
                  "{\n   \"ErrMsg\" : \"Invalid or Out-Of-Date GUID\",\n   \"RetVal\" : \"\",\n   "
                  "\"ZEVAFunctionID\" : 99\n}\n");
    }

    RunningProgram program;
    ClosedPort closed;
    int visits = 0;
};

TEST_F(FirefoxBrowsing, APageCallsBothPortsOnceTheCertificateIsTrustedInEveryProfile) {
    // Two profiles as Firefox makes them: one used before the trust command, one never started
    // (no certificate database yet) until after it.
    const fs::path used = Profile("zeva-used"), fresh = Profile("zeva-fresh");
    // Fails when either path is empty, since Profile only records the failure.
    ASSERT_FALSE(used.empty() || fresh.empty());
    ASSERT_EQ(used.parent_path(), Home() / ".config" / "mozilla" / "firefox");
    ASSERT_FALSE(fs::exists(used / "cert9.db"));

    ExpectTlsRefused(Visit("zeva-used"));
    ASSERT_TRUE(fs::exists(used / "cert9.db")) << "Firefox made its database";
    // The first visit must leave the other profile without a database, or the "certificate
    // database made" case below would not be exercised.
    ASSERT_FALSE(fs::exists(fresh / "cert9.db"));

    std::string out;
    ASSERT_EQ(program.RunTool("zeva-trust-cert", {"trust"}, &out), 0) << out;
    EXPECT_NE(out.find("Firefox profile \"zeva-used\": " + used.string() + ": trusted (C,,)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Firefox profile \"zeva-fresh\": " + fresh.string() +
                       ": certificate database made; trusted (C,,)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Chromium: "), std::string::npos) << out;
    EXPECT_NE(out.find("A running Firefox or Chromium sees this only after a restart"), std::string::npos)
        << out;
    EXPECT_EQ(program.RunTool("zeva-trust-cert", {"status"}, &out), 0) << out;

    ExpectBothPortsRead(Visit("zeva-used"));
    ExpectBothPortsRead(Visit("zeva-fresh"));

    ASSERT_EQ(program.RunTool("zeva-trust-cert", {"untrust"}, &out), 0) << out;
    EXPECT_NE(out.find(used.string() + ": removed"), std::string::npos) << out;
    EXPECT_NE(out.find(fresh.string() + ": removed"), std::string::npos) << out;
    // Visiting again checks the browser's behaviour, not just the tool's printed report.
    ExpectTlsRefused(Visit("zeva-used"));
    EXPECT_NE(program.RunTool("zeva-trust-cert", {"status"}, &out), 0) << out;
}

}  // namespace
}  // namespace zeva::e2e

// The check sequence and the item tests, run on real check threads against a fixture "Windows"
// (registry, certificate stores, system folders) under a temporary system root.
#include <signal.h>

#include <regex>
#include <thread>

#include "DiagnoseFixture.h"
#include "diagnose/DiagnoseThread.h"
#include "foundation/Constants.h"
#include "foundation/Util.h"
#include "platform/process/Process.h"
#include "tests/certs/CertMaker.h"
#include "tokens/CertStoreHelpers.h"

namespace zeva::test {
namespace {

struct Expected {
    // An expected item of 0 means "do not compare": the very first report of a full check comes
    // before any item was tested, so its item is left open.
    int phase, state, item, percent;
    std::string progress;
    std::string line;  // "" for phase starts; a regex when it starts with "~"
    int lastResult;
};

// The count is asserted first because got[i] is indexed by the length of want. ASSERT_EQ returns
// from this helper alone, so a caller's later lines still run after a mismatch in the number of
// reports.
void ExpectSequence(const std::vector<DiagnoseProgress>& got, const std::vector<Expected>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("report " + std::to_string(i + 1));
        const auto& g = got[i];
        const auto& w = want[i];
        EXPECT_EQ(g.phase, w.phase);
        EXPECT_EQ(g.state, w.state);
        if (w.item) {
            EXPECT_EQ(g.item, w.item);
        }
        EXPECT_EQ(g.percent, w.percent);
        EXPECT_EQ(g.progressText, w.progress);
        // The marker is cut off with substr(1) and the rest has to match the whole line, not a
        // part of it. An empty expected line takes the exact comparison, so a phase start that
        // carried a leftover result line would fail.
        if (!w.line.empty() && w.line[0] == '~')
            EXPECT_TRUE(std::regex_match(g.resultLine, std::regex(w.line.substr(1)))) << g.resultLine;
        else
            EXPECT_EQ(g.resultLine, w.line);
        EXPECT_EQ(g.lastResult, w.lastResult);
    }
}

// Runs one check on a real thread and hands back its records after the thread has ended. The
// EXPECT forms are needed since ASSERT cannot be used in a function that returns a value; after a
// timeout the caller gets whatever had arrived by then.
std::vector<DiagnoseProgress> RunCheck(int mode) {
    // Declared before the thread, so it is destroyed after it: the thread holds a plain pointer to
    // the report.
    RecordingReport report;
    CDiagnoseThread thread;
    EXPECT_TRUE(thread.Start(&report, mode));
    EXPECT_TRUE(thread.WaitForEnd(10000));
    return report.Records();
}

// Reads the verdict from the table shared by every check thread. The result of Find is
// dereferenced at once, so ask for items that have a row.
int RowState(int item) {
    return CCheckItemTable::GetInstance()->Find(item)->state.load();
}

// A catalogue whose HaiTai, HaiTai 20485 and certificate-control entries lack their files.
const std::string kFilesMissing =
    "<Provider><Vendor Name=\"HaiTai\" CSP=\"C\"><File Name=\"h.dll\" Path=\"System32\"/></Vendor>"
    "<Vendor Name=\"HT20485\" CSP=\"C\"><File Name=\"t.dll\" Path=\"System32\"/></Vendor></Provider>"
    "<SDK><Vendor Name=\"A\" CLSID=\"{11111111-2222-3333-4444-555555555555}\">"
    "<File Name=\"a.ocx\" Path=\".\"/></Vendor></SDK>";

class CheckSequence : public DiagnoseTest {};

// Pins the fifteen records of a full check. The last result starts at 4, turns 3 with the first
// failing item (item 4) and stays 3 here, because each later tested item fails too.
TEST_F(CheckSequence, FullCheckReportsEveryStepInOrder) {
    // Nothing is set up: no zone settings, no certificates, no token, and a catalogue whose files
    // are all missing.
    WriteCatalog(kFilesMissing);
    // The catalogue is written before the run, as the driver and control steps take their files
    // from it.
    auto got = RunCheck(kModeFullCheck);
    // The time is pinned by shape and not by value: four digits, two, two, then the clock part.
    // The dot of the picture's name is escaped so that it matches a dot alone.
    const std::string time = "~<i tick\\.png>   系统时间：\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d</i>";
    const std::string rootBad = "<i fork.png>   根证情况：根证书异常！</i>";
    const std::string hhBad = "<i fork.png>   华虹驱动：UKey驱动异常！</i>";
    const std::string noCert = "<i warn.png>   证书状态：您的电脑上没有证书！请插入UKey证书！</i>";
    // A phase's end repeats the item and line of its last step, as item 5 and the root line do at
    // 35 percent. The percentages are not monotone: phase 2 ends at 80 and phase 3 begins at 70,
    // so whoever draws a bar must cope with a lower value.
    ExpectSequence(
        got, {
                 {1, 1, 0, 5, "系统检测进行中：检测系统基本情况...", "", 4},
                 {1, 2, 2, 10, "系统检测进行中：检测操作系统版本...",
                  "<i tick.png>   操作系统：Debian GNU/Linux 12 (bookworm) </i>", 4},
                 {1, 2, 1, 15, "系统检测进行中：检测IE浏览器版本...", "<i tick.png>   IE  版本：</i>", 4},
                 {1, 2, 3, 15, "系统检测进行中：检测系统时间...", time, 4},
                 {1, 2, 4, 30, "系统检测进行中：检测ActiveX控件权限设置...",
                  "<i fork.png>   IE ActiveX 控件权限：IE ActiveX 控件权限异常！</i>", 3},
                 {1, 2, 5, 30, "系统检测进行中：检测根证书安装情况...", rootBad, 3},
                 {1, 3, 5, 35, "系统检测进行中：检测系统基本情况完成", rootBad, 3},
                 {2, 1, 5, 40, "系统检测进行中：开始检测USB KEY 驱动安装情况...", "", 3},
                 {2, 2, 7, 50, "系统检测进行中：检测海泰20485USBKEY驱动...",
                  "<i fork.png>   海泰20485驱动：UKey驱动异常！</i>", 3},
                 {2, 2, 8, 50, "系统检测进行中：检测华虹USBKEY驱动...", hhBad, 3},
                 {2, 3, 8, 80, "系统检测进行中：检测USB KEY 驱动安装情况完成", hhBad, 3},
                 {3, 1, 8, 70, "系统检测进行中：检测证书情况...", "", 3},
                 {3, 2, 11, 80, "系统检测进行中：检测证书控件...",
                  "<i fork.png>   证书控件：证书控件异常，请修复！</i>", 3},
                 {3, 2, 12, 90, "系统检测进行中：检测UKEY情况...", noCert, 3},
                 {3, 3, 12, 100, "系统检测完成！", noCert, 3},
             });
    // The rows of the tested items hold their verdicts; the others were never tested.
    const std::pair<int, int> states[] = {{2, 4}, {1, 4}, {3, 4}, {4, 3},  {5, 3},  {6, 4},
                                          {7, 3}, {8, 3}, {9, 4}, {10, 4}, {11, 3}, {12, 3}};
    // Item 6 keeps 4 although the catalogue's HaiTai file is missing, because the full check has
    // no step for it. Items 1 to 3 were reported with a tick and still hold 4, so 4 in a row does
    // not by itself tell whether the item was tested.
    for (auto [item, state] : states)
        EXPECT_EQ(RowState(item), state) << "item " << item;
}

// Some configured texts are whole lines and some are prefixes. The root text replaces everything,
// its label included, while the operating system text is followed by the value and a closing tag.
TEST_F(CheckSequence, ConfiguredTextsReplaceTheBuiltInOnesWhole) {
    WriteSettings(
        "[STRING]\n"
        "STRING_XTJCJXZ_JCXTJBQK=Starting\n"
        "STRING_TB_CZXT=OS=\n"
        "STRING_TB_GZQK_GZSYC=<i fork.png>root missing</i>\n"
        "STRING_TB_ACTIVXYC=\n"
        "STRING_XTJCJXZ_XTJCWC=All done\n"
        "STRING_TB_ZSZT_MYZS=no key\n");
    auto got = RunCheck(kModeFullCheck);
    // The fixed indexes below depend on this count. They follow the order of the full check: 1 is
    // the operating system, 4 the ActiveX item, 5 the root certificates, 7 the start of phase 2,
    // 13 the token's certificate and 14 the end.
    ASSERT_EQ(got.size(), 15u);
    EXPECT_EQ(got[0].progressText, "Starting");
    // The value and the closing tag still follow a configured prefix.
    EXPECT_EQ(got[1].resultLine, "OS=Debian GNU/Linux 12 (bookworm) </i>");
    // An empty configured text falls back to the built-in one.
    EXPECT_EQ(got[4].resultLine, "<i fork.png>   IE ActiveX 控件权限：IE ActiveX 控件权限异常！</i>");
    EXPECT_EQ(got[5].resultLine, "<i fork.png>root missing</i>");
    EXPECT_EQ(got[13].resultLine, "no key");
    EXPECT_EQ(got[14].progressText, "All done");
    // A text whose key is not in the settings keeps its built-in wording, even when others of the
    // section are configured.
    EXPECT_EQ(got[7].progressText, "系统检测进行中：开始检测USB KEY 驱动安装情况...");
}

// The good zone lets item 4 pass. The root item fails because no certificate was added, and the
// HuaHong item because its tool is not running, so those two show the repair-failed line without
// any catalogue.
TEST_F(CheckSequence, SingleChecksReportOneItemAtPercentZero) {
    SetGoodZone();
    // A single check follows a repair: an item that still fails shows the repair-failed line.
    const struct {
        int mode;
        // False leaves no catalogue at all. Then the HaiTai, HaiTai 20485 and control items pass,
        // since nothing is listed that could be missing; true lists files that do not exist and
        // turns the same items to 3.
        bool filesMissing;
        int phase, item;
        std::string progress, line;
        int last;
    } cases[] = {
        {kModeActiveX, false, 1, 4, "系统检测进行中：检测ActiveX控件权限设置...",
         "<i tick.png>   IE ActiveX 控件权限正常！</i>", 1},
        {kModeRootCert, false, 1, 5, "系统检测进行中：检测根证书安装情况...",
         "<i fork.png>   根证情况：根证书修复失败，请以管理员权限运行，再次尝试！</i>", 3},
        {kModeHaiTai, false, 2, 6, "系统检测进行中：检测海泰USBKEY驱动...",
         "<i tick.png>   海泰驱动：UKey驱动正常！</i>", 1},
        {kModeHaiTai, true, 2, 6, "系统检测进行中：检测海泰USBKEY驱动...",
         "<i fork.png>   海泰驱动：UKey驱动修复失败，请以管理员权限运行，再次尝试！</i>", 3},
        {kModeHT20485, false, 2, 7, "系统检测进行中：检测海泰20485USBKEY驱动...",
         "<i tick.png>   海泰20485驱动：UKey驱动正常！</i>", 1},
        {kModeHT20485, true, 2, 7, "系统检测进行中：检测海泰20485USBKEY驱动...",
         "<i fork.png>   海泰20485驱动：UKey驱动修复失败，请以管理员权限运行，再次尝试！</i>", 3},
        {kModeHuaHong, false, 2, 8, "系统检测进行中：检测华虹USBKEY驱动...",
         "<i fork.png>   华虹驱动：UKey驱动修复失败，请以管理员权限运行，再次尝试！</i>", 3},
        {kModeCertControl, false, 3, 11, "系统检测进行中：检测证书控件...",
         "<i tick.png>   证书控件：证书控件正常！</i>", 1},
        {kModeCertControl, true, 3, 11, "系统检测进行中：检测证书控件...",
         "<i fork.png>   证书控件： 证书控件修复失败，请以管理员权限运行，再次尝试！</i>", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.filesMissing ? ", files missing" : ""));
        // Both the file and the catalogue instance go, so a case starts without the records of the
        // one before. Otherwise the missing HaiTai file of one case could decide the outcome of
        // the next.
        fs::remove(map_.program() / "config" / "provider.xml");
        CProviderCatalog::DestroyInstance();
        if (c.filesMissing)
            WriteCatalog(kFilesMissing);
        auto got = RunCheck(c.mode);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].phase, c.phase);
        // State 2 marks an item's report, the same as in the middle of a full check. A single
        // check sends no phase start or end around it.
        EXPECT_EQ(got[0].state, 2);
        EXPECT_EQ(got[0].item, c.item);
        EXPECT_EQ(got[0].percent, 0);
        EXPECT_EQ(got[0].progressText, c.progress);
        EXPECT_EQ(got[0].resultLine, c.line);
        EXPECT_EQ(got[0].lastResult, c.last);
    }
    // Modes that stand for no check still start and end a thread, as RunCheck expects both to
    // succeed; they just report nothing.
    EXPECT_TRUE(RunCheck(0).empty());
    EXPECT_TRUE(RunCheck(12).empty());
}

TEST_F(CheckSequence, ItemWithoutRowIsAbnormal) {
    CDiagnoseThread thread;
    // CheckItem is called directly, so the test runs on the caller's thread and no Start is
    // needed. An item unknown to the table gives 3 instead of failing on the absent row.
    EXPECT_EQ(thread.CheckItem(42), 3);
    EXPECT_EQ(thread.CheckItem(9), 3);  // a row without a test
    EXPECT_EQ(RowState(9), 3);
}

// Covers both sides of the end of a check: a Start while the thread is still alive reports success
// but adds no run, and a Start after the thread was joined runs again on the same object.
TEST_F(CheckSequence, StartDuringTheFinalPauseStartsNothingAndAJoinedStartRunsAgain) {
    // A clock whose pauses last until released holds the check in its last pause.
    struct GateClock : ZeroDelayClock {
        bool Pause(CEvent& stop, unsigned ms) const override {
            // Only pauses of 300 are counted, one at the end of each phase. fetch_add returns the
            // old value, so 0 and 1 pass and the third pause, which sees 2, is held until release
            // is set. Later pauses see 3 or more and are not held.
            if (ms == 300 && phaseEnds.fetch_add(1) == 2)
                return release.Wait(10000) && stop.Wait(0);
            return stop.Wait(0);
        }
        // Mutable because Pause is const, and atomic because the check thread counts here.
        mutable std::atomic<int> phaseEnds{0};
        mutable CEvent release;
    } gate;
    SetDiagnoseClock(&gate);
    RecordingReport report;
    CDiagnoseThread thread;
    ASSERT_TRUE(thread.Start(&report, kModeFullCheck));
    // All fifteen records are made before the last pause. Once they are here the thread has
    // nothing left to report but is still held by the gate.
    ASSERT_TRUE(report.WaitFor(15));
    EXPECT_TRUE(thread.Start(&report, kModeFullCheck));  // still in its pause: nothing new
    gate.release.Set();
    ASSERT_TRUE(thread.WaitForEnd(10000));
    EXPECT_EQ(report.Records().size(), 15u);
    // The report keeps its earlier records, so the single check brings the count from 15 to 16.
    ASSERT_TRUE(thread.Start(&report, kModeActiveX));
    ASSERT_TRUE(thread.WaitForEnd(10000));
    EXPECT_EQ(report.Records().size(), 16u);
    // The clock is set by address, so the fixture's own clock goes back before the local one
    // leaves its scope.
    SetDiagnoseClock(&clock_);
}

TEST_F(CheckSequence, StopEndsTheCheckWithoutFurtherReports) {
    struct SlowClock : ZeroDelayClock {
        // Without a time limit, the wait ends only when the check is stopped. A stop that did not
        // reach the pause would hang the test instead of letting it pass by chance.
        bool Pause(CEvent& stop, unsigned) const override { return stop.Wait(CEvent::kInfinite); }
    } slow;
    SetDiagnoseClock(&slow);
    RecordingReport report;
    {
        // The inner block ends the thread's life while the report lives on, so the records can be
        // counted after the destructor has run.
        CDiagnoseThread thread;
        ASSERT_TRUE(thread.Start(&report, kModeFullCheck));
        // The first record is made before the first pause. Waiting for it makes sure the check has
        // begun before it is stopped.
        ASSERT_TRUE(report.WaitFor(1));
    }  // the destructor stops the check inside its first pause
    EXPECT_EQ(report.Records().size(), 1u);
    SetDiagnoseClock(&clock_);
}

// ---- item 4: trusted sites and the trusted-sites zone ----

class ActiveXItem : public DiagnoseTest {};

// Item 4 gives 1 when the zone values and the sites of the TrustedWeb setting are in order, else
// 3. Most cases start from a good zone and change one thing, so the verdict can be traced to that
// change.
TEST_F(ActiveXItem, ZoneValuesAndTrustedSites) {
    using platform::RegRoot;
    using platform::RegValue;
    struct Case {
        const char* name;
        std::string trusted;
        // Runs after the good zone was set up. A null function skips that setup as well, which is
        // how the case without a zone key is made.
        std::function<void(DiagnoseTest&)> setup;
        int expected;
    };
    auto domain = [](const std::string& key, const std::string& value, uint32_t data) {
        ASSERT_TRUE(platform::Registry().SetValue(RegRoot::CurrentUser, kDomainsKey + key, value,
                                                  RegValue::Dword(data)));
    };
    auto zone = [](const std::string& name, RegValue v) {
        ASSERT_TRUE(platform::Registry().SetValue(RegRoot::CurrentUser, kZoneKey, name, v));
    };
    // A few results are not obvious. 256 passes for 1201 because its low byte is 0, while sixteen
    // zero bytes fail for being larger than a number. An https site is looked up under the value
    // named http. A site without a scheme needs the value named "*", and http does not stand in
    // for it.
    const std::vector<Case> cases = {
        {"all zone values as wanted", "", [](DiagnoseTest&) {}, 1},
        {"zone key missing", "", nullptr, 3},
        {"only 270C present", "", [](DiagnoseTest&) {}, 1},
        {"270C allows", "", [&](DiagnoseTest&) { zone("270C", RegValue::Dword(0)); }, 3},
        {"one action disallowed", "", [&](DiagnoseTest&) { zone("1201", RegValue::Dword(3)); }, 3},
        {"256 has a low byte of 0", "", [&](DiagnoseTest&) { zone("1201", RegValue::Dword(256)); }, 1},
        {"value larger than a number", "",
         [&](DiagnoseTest&) { zone("1004", RegValue::Binary(std::vector<uint8_t>(16, 0))); }, 3},
        {"site with scheme and www", "http://www.example.com",
         [&](DiagnoseTest&) { domain("example.com\\www", "http", 2); }, 1},
        {"secure scheme uses the http value", "https://www.example.com",
         [&](DiagnoseTest&) { domain("example.com\\www", "http", 2); }, 1},
        {"site entry missing", "http://www.example.com", [](DiagnoseTest&) {}, 3},
        {"site value zero", "http://www.example.com",
         [&](DiagnoseTest&) { domain("example.com\\www", "http", 0); }, 3},
        {"plain site under *", "example.org", [&](DiagnoseTest&) { domain("example.org", "*", 2); }, 1},
        {"plain site under http is not enough", "example.org",
         [&](DiagnoseTest&) { domain("example.org", "http", 2); }, 3},
        {"commas collapse and a trailing one adds nothing", "a.cn,,b.cn,",
         [&](DiagnoseTest&) {
             // The list "a.cn,,b.cn," asks for these two domains and no more. A comma at the front
             // is different: ",a.cn" also asks for an empty domain, which is not there, so that
             // case gives 3.
             domain("a.cn", "*", 2);
             domain("b.cn", "*", 2);
         },
         1},
        {"second site missing", "a.cn,b.cn", [&](DiagnoseTest&) { domain("a.cn", "*", 2); }, 3},
        {"leading comma tests an empty domain", ",a.cn", [&](DiagnoseTest&) { domain("a.cn", "*", 2); }, 3},
    };
    // Each round wipes the user's Software\Microsoft tree and rewrites the settings, so neither
    // zone values nor domains of an earlier case remain. An empty TrustedWeb asks for no site.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)platform::Registry().DeleteKey(RegRoot::CurrentUser, "Software\\Microsoft");
        WriteSettings("[ZEVA-MOLT]\nTrustedWeb=" + c.trusted + "\n");
        if (c.setup) {
            // The case is picked by its name. Renaming it in the table would send it through
            // SetGoodZone, where it would still pass but no longer show that 270C alone is enough.
            if (std::string(c.name) == "only 270C present")
                zone("270C", RegValue::Dword(3));
            else
                SetGoodZone();
            c.setup(*this);
        }
        CDiagnoseThread thread;
        EXPECT_EQ(thread.CheckItem(4), c.expected);
        // The verdict is returned and also stored in the shared row; both have to agree.
        EXPECT_EQ(RowState(4), c.expected);
    }
}

// ---- item 5: the built-in root and CA certificates ----

class RootCertItem : public DiagnoseTest {
protected:
    // The size goes in as the room in the buffer and comes back as the decoded length, which the
    // vector is then cut to. The text must decode to no more than 4096 bytes.
    static std::vector<unsigned char> Decoded(const char* b64) {
        std::vector<unsigned char> der(4096);
        int size = 4096;
        CUtil::Base64Decode(b64, static_cast<int>(strlen(b64)), der.data(), &size);
        der.resize(static_cast<size_t>(size));
        return der;
    }
};

// Store 1 is where the root belongs and store 2 is the one for the CA. The item needs each
// certificate in its own store, so having both in store 1 is still a failure.
TEST_F(RootCertItem, NeedsBothCertificatesInTheirOwnStores) {
    auto root = Decoded(ROOT_CERT_B64);
    auto ca = Decoded(CA_CERT_B64);
    CDiagnoseThread thread;
    EXPECT_EQ(thread.CheckItem(5), 3);
    ASSERT_TRUE(AddCertToSystemStore(root.data(), root.size(), 1));
    ASSERT_TRUE(AddCertToSystemStore(ca.data(), ca.size(), 1));  // the CA in the wrong store
    EXPECT_EQ(thread.CheckItem(5), 3);
    ASSERT_TRUE(AddCertToSystemStore(ca.data(), ca.size(), 2));
    // The CA's extra copy in store 1 is still there and does no harm.
    EXPECT_EQ(thread.CheckItem(5), 1);
}

// ---- items 6 to 8: driver sets of the catalogue ----

class DriverItems : public DiagnoseTest {
protected:
    // The texts are joined without escaping, so arguments must already be valid inside an XML
    // attribute.
    static std::string Vendor(const std::string& name, const std::string& csp, const std::string& files) {
        return "<Vendor Name=\"" + name + "\" VID=\"1\" PID=\"1\" Type=\"SKF\" Path=\"x.so\" CSP=\"" + csp +
               "\" OriPath=\"\\Driver\\" + name + "\">" + files + "</Vendor>";
    }
    // The path is a key for a folder and not a path itself: "System32", "Windows" or "." for the
    // program folder.
    static std::string File(const std::string& name, const std::string& path) {
        return "<File Name=\"" + name + "\" Version=\"1\" Path=\"" + path + "\"/>";
    }
};

// Two records carry the name HaiTai, with three files and two CSPs between them. Item 6 passes
// when all five are there; the HT20485 record in the middle must not influence it.
TEST_F(DriverItems, EveryFileAndCspOfEveryRecordOfTheName) {
    WriteCatalog("<Provider>" +
                 Vendor("HaiTai", "HT CSP", File("ht1.dll", "System32") + File("ht2.dll", "Windows")) +
                 Vendor("HT20485", "HT2 CSP", File("ht3.dll", ".")) +
                 Vendor("HaiTai", "HT CSP B", File("ht4.dll", "System32")) + "</Provider>");
    CDiagnoseThread thread;
    EXPECT_EQ(thread.CheckItem(6), 3);
    // Collects the found flags that CheckItem leaves in the catalogue, in its order: ht1.dll,
    // ht2.dll, ht4.dll.
    auto flags = [] {
        std::vector<bool> out;
        for (const auto& r : CProviderCatalog::GetInstance()->RecordsNamed("HaiTai"))
            for (const auto& f : r.files)
                out.push_back(f.exists);
        return out;
    };
    EXPECT_EQ(flags(), (std::vector<bool>{false, false, false}));

    WriteFile(System32() / "ht1.dll", "x");
    WriteFile(WindowsDir() / "ht2.dll", "x");
    RegisterCsp("HT CSP");
    EXPECT_EQ(thread.CheckItem(6), 3);  // the second record lacks its file and its CSP
    EXPECT_EQ(flags(), (std::vector<bool>{true, true, false}));
    WriteFile(System32() / "ht4.dll", "x");
    // All three files are present now, so the remaining failure is due to the second record's CSP
    // alone.
    EXPECT_EQ(thread.CheckItem(6), 3);
    RegisterCsp("HT CSP B");
    EXPECT_EQ(thread.CheckItem(6), 1);
    EXPECT_EQ(flags(), (std::vector<bool>{true, true, true}));

    // Item 7 tests its own name only; its file belongs in the program folder.
    RegisterCsp("HT2 CSP");
    // The CSP is registered but ht3.dll is not in the program folder yet, so the file alone causes
    // the 3.
    EXPECT_EQ(thread.CheckItem(7), 3);
    WriteFile(map_.program() / "ht3.dll", "x");
    EXPECT_EQ(thread.CheckItem(7), 1);
}

// The key "system32" in lower case is not the key "System32". A file with such a key is looked for
// at the root of drive C, so the copy in the real System32 folder does not count until one lies at
// the root.
TEST_F(DriverItems, PathKeysAreExactAndOtherKeysPointAtTheDriveRoot) {
    WriteCatalog("<Provider>" + Vendor("HaiTai", "C1", File("low.dll", "system32")) + "</Provider>");
    RegisterCsp("C1");
    WriteFile(System32() / "low.dll", "x");
    CDiagnoseThread thread;
    EXPECT_EQ(thread.CheckItem(6), 3);
    WriteFile(map_.system() / "C" / "low.dll", "x");
    EXPECT_EQ(thread.CheckItem(6), 1);
}

// The file in the Windows folder is just where "..\outside.dll" would lead from System32. The
// refusal is therefore due to the name and not to a missing file.
TEST_F(DriverItems, FileNamesThatLeaveTheirFolderAreNeverPresent) {
    WriteFile(map_.system() / "C" / "Windows" / "outside.dll", "x");
    WriteFile(map_.root() / "escape.dll", "x");
    for (const char* name : {"..\\outside.dll", "../outside.dll", "..", "System32\\..\\..\\outside.dll",
                             "C:\\Windows\\outside.dll", "\\..\\..\\..\\escape.dll"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(CDiagnoseThread::FileExists(name, "System32"));
    }
    // The counterpart: the same file is found when it is named plainly with the key of its own
    // folder.
    EXPECT_TRUE(CDiagnoseThread::FileExists("outside.dll", "Windows"));
}

TEST_F(DriverItems, HuaHongAlsoNeedsItsToolRunning) {
    // No record of the name: the running tool alone decides.
    CDiagnoseThread thread;
    // The process is looked up by name, so one left over from elsewhere would make the next
    // expectation fail for a reason that has nothing to do with the check.
    ASSERT_EQ(platform::FindProcessByName("hhukcert14.exe"), 0) << "a stray certificate tool is running";
    EXPECT_EQ(thread.CheckItem(8), 3);
    // Items 6 and 7 pass without a record because nothing is listed to be missing. Item 8 has the
    // running tool as an extra condition.
    EXPECT_EQ(thread.CheckItem(6), 1);
    EXPECT_EQ(thread.CheckItem(7), 1);
    // A process of that name, started the way the repair starts the tool.
    pid_t pid = platform::SpawnProcess(BuiltFile("hhukcert14"), {"hhukcert14.exe"}, false);
    // Must hold before the kill below: a pid of 0 or -1 would signal a whole group of processes
    // instead of the one started here.
    ASSERT_GT(pid, 0);
    // The new process takes a moment to appear under its name. The loop gives it up to 500 rounds
    // of 10 ms, about 5 seconds, and then lets the check decide.
    for (int i = 0; i < 500 && platform::FindProcessByName("hhukcert14.exe") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(thread.CheckItem(8), 1);
    ::kill(pid, SIGTERM);
    // Collects the ended child, so that it is gone before another test looks for the name.
    platform::WaitProcess(pid);
}

// ---- item 11: the certificate control of the SDK section ----

class ControlItem : public DiagnoseTest {
protected:
    static std::string Sdk(const std::string& vendors) { return "<SDK>" + vendors + "</SDK>"; }
    // An empty class id leaves the attribute out altogether; it does not write an empty one.
    static std::string SdkVendor(const std::string& name, const std::string& clsid,
                                 const std::string& files) {
        return "<Vendor Name=\"" + name + "\"" + (clsid.empty() ? "" : " CLSID=\"" + clsid + "\"") +
               " OriPath=\"\\Ctl\">" + files + "</Vendor>";
    }
    static std::string File(const std::string& name, const std::string& path, const std::string& reg = "") {
        return "<File Name=\"" + name + "\" Version=\"1\" Path=\"" + path + "\"" +
               (reg.empty() ? "" : " Reg=\"" + reg + "\"") + "/>";
    }
};

// The first vendor alone decides, by its class id and its files. With neither a catalogue nor an
// SDK section a built-in class is used and there are no files to miss, so the item passes.
TEST_F(ControlItem, FirstVendorsClassAndFiles) {
    const std::string clsid = "{11111111-2222-3333-4444-555555555555}";
    const struct {
        const char* name;
        std::string catalog;
        bool placeFile;
        int expected;
    } cases[] = {
        {"no catalogue: the built-in class, no files", "", false, 1},
        {"no SDK section", "<Provider/>", false, 1},
        {"file missing", Sdk(SdkVendor("A", clsid, File("ctl.ocx", "System32"))), false, 3},
        {"file present", Sdk(SdkVendor("A", clsid, File("ctl.ocx", "System32"))), true, 1},
        {"empty class id", Sdk(SdkVendor("A", "", File("ctl.ocx", "System32"))), true, 3},
        {"class id that is no GUID", Sdk(SdkVendor("A", "not-a-guid", "")), false, 3},
        {"second vendor does not count",
         Sdk(SdkVendor("A", clsid, File("ctl.ocx", "System32")) + SdkVendor("B", "", File("none.ocx", "."))),
         true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what an earlier case left behind. Removing a file that is not there is no error
        // for fs::remove, so the first round needs no special care.
        fs::remove(System32() / "ctl.ocx");
        fs::remove(map_.program() / "config" / "provider.xml");
        // An empty text stands for "no catalogue file", which is a different case from a catalogue
        // without an SDK section.
        if (!c.catalog.empty())
            WriteCatalog(c.catalog);
        if (c.placeFile)
            WriteFile(System32() / "ctl.ocx", "x");
        CDiagnoseThread thread;
        EXPECT_EQ(thread.CheckItem(11), c.expected);
    }
}

// LoadSdkList fills a list the caller keeps. A reading that finds vendors replaces the content, an
// empty section keeps it and refreshes the flags, and a missing file leaves it untouched.
TEST_F(ControlItem, SdkListKeepsItsLastReadingAndNeverDoubles) {
    WriteCatalog(Sdk(SdkVendor("A", "{11111111-2222-3333-4444-555555555555}", File("a.ocx", ".", "1")) +
                     SdkVendor("B", "{11111111-2222-3333-4444-555555555556}", File("b.ocx", "Windows"))));
    std::vector<KeyTypeInfo> list;
    CDiagnoseThread::LoadSdkList(list);
    // The second reading must replace the first: two vendors read twice still make two entries and
    // not four.
    CDiagnoseThread::LoadSdkList(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Name, "A");
    EXPECT_EQ(list[1].Name, "B");
    ASSERT_EQ(list[0].files.size(), 1u);
    EXPECT_EQ(list[0].files[0].Reg, "1");
    // The file entry carries the vendor's OriPath, although the catalogue states it on the vendor
    // and not on the file.
    EXPECT_EQ(list[0].files[0].OriPath, "\\Ctl");
    EXPECT_EQ(list[1].files[0].Reg, "");
    EXPECT_FALSE(list[0].files[0].exists);

    // A reading without vendors keeps the list and refreshes its flags.
    WriteFile(map_.program() / "a.ocx", "x");
    WriteCatalog("<SDK></SDK>");
    CDiagnoseThread::LoadSdkList(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0].files[0].exists);
    // No file at all: nothing changes.
    fs::remove(map_.program() / "config" / "provider.xml");
    fs::remove(map_.program() / "a.ocx");
    // a.ocx was deleted just before, yet its flag stays true, which shows that without a catalogue
    // the flags are not refreshed either.
    CDiagnoseThread::LoadSdkList(list);
    EXPECT_TRUE(list[0].files[0].exists);
}

// ---- item 12: the token's signing certificate ----

class UKeyCertItem : public DiagnoseTest {
protected:
    // The validity starts 400 days before the test clock's time, so that even the certificate that
    // ended 100 days ago has a start before its end.
    std::string CertEnding(std::time_t notAfter) {
        CertSpec spec;
        spec.notBefore = clock_.now - 400 * 86400;
        spec.notAfter = notAfter;
        return MakeCert(spec);
    }
    // The item 12 record is at index 13, the next to last; the one after it announces the end of
    // the whole check. With too few records an empty one is returned instead of reading past the
    // end.
    DiagnoseProgress LastOfFullCheck() {
        auto got = RunCheck(kModeFullCheck);
        EXPECT_EQ(got.size(), 15u);
        return got.size() > 13 ? got[13] : DiagnoseProgress{};
    }
};

// The limit lies between 59 and 60 whole days: 60 days and an hour give the normal line, 59 days
// and an hour warn with 59. One hour left is 0 whole days but is shown as 1, and anything past the
// end counts as expired.
TEST_F(UKeyCertItem, LineByDaysLeft) {
    const std::time_t now = clock_.now;
    const std::string expired = "<i fork.png>   证书状态：您的电脑上证书已经过期，请更新证书后使用！</i>";
    const std::string normal = "<i tick.png>   证书状态：您的电脑上证书正常！</i>";
    auto warn = [&](int d) {
        return "<i warn.png>   证书状态：您的电脑上证书有效期还剩" + std::to_string(d) +
               "天，请及时更新证书！</i>";
    };
    const struct {
        const char* name;
        std::time_t notAfter;
        std::string line;
    } cases[] = {
        {"a year left", now + 365 * 86400, normal},         {"60 days", now + 60 * 86400 + 3600, normal},
        {"59 days", now + 59 * 86400 + 3600, warn(59)},     {"one day", now + 86400 + 60, warn(1)},
        {"hours left count as a day", now + 3600, warn(1)}, {"expired an hour ago", now - 3600, expired},
        {"expired a day ago", now - 86400 - 60, expired},   {"expired long ago", now - 100 * 86400, expired},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The model is shared by the process, so the certificate is replaced before each check and
        // the next case does not see the old one.
        CUKeyModel::GetInstance()->SetSignCert(CertEnding(c.notAfter));
        auto p = LastOfFullCheck();
        EXPECT_EQ(p.item, 12);
        EXPECT_EQ(p.resultLine, c.line);
        // The verdict is 1 even for an expired certificate: it says that one was found and could
        // be read. The line alone tells its condition.
        EXPECT_EQ(p.lastResult, 1);
        EXPECT_EQ(RowState(12), 1);
    }
}

TEST_F(UKeyCertItem, NoCertificateOrBytesThatAreNone) {
    // The empty string stands for no certificate. Bytes that cannot be read as one are treated in
    // the same way, with the same line and a verdict of 3.
    for (const std::string& der : {std::string(), std::string("not a certificate")}) {
        CUKeyModel::GetInstance()->SetSignCert(der);
        auto p = LastOfFullCheck();
        EXPECT_EQ(p.resultLine, "<i warn.png>   证书状态：您的电脑上没有证书！请插入UKey证书！</i>");
        EXPECT_EQ(p.lastResult, 3);
        EXPECT_EQ(RowState(12), 3);
    }
}

// The configured text is handled as plain text and not as a printf format. The first %d becomes
// 30, while %s, %n and even %d%% stay as written; a format call would look for arguments that are
// not there.
TEST_F(UKeyCertItem, ConfiguredWarningGetsTheDaysInItsFirstPlaceholderOnly) {
    WriteSettings("[STRING]\nSTRING_TB_ZSZT_JJGQ=%d days %s %n %d%%\n");
    CUKeyModel::GetInstance()->SetSignCert(CertEnding(clock_.now + 30 * 86400 + 60));
    EXPECT_EQ(LastOfFullCheck().resultLine, "30 days %s %n %d%%");
}

// ---- threads side by side ----

TEST_F(CheckSequence, FullCheckAlongsideEverySingleCheck) {
    // With this zone item 4 gives 1 in each thread that tests it, so its shared row has one
    // possible value however the threads interleave.
    SetGoodZone();
    WriteCatalog(
        "<Provider>" +
        std::string("<Vendor Name=\"HaiTai\" CSP=\"C\"><File Name=\"h.dll\" Path=\"System32\"/></Vendor>") +
        "</Provider><SDK><Vendor Name=\"A\" CLSID=\"{11111111-2222-3333-4444-555555555555}\">"
        "<File Name=\"a.ocx\" Path=\".\"/></Vendor></SDK>");
    // The full check has to stay first and the list seven long, as the evaluation below finds the
    // full checks by their position.
    const int modes[] = {kModeFullCheck, kModeActiveX, kModeRootCert,   kModeHaiTai,
                         kModeHT20485,   kModeHuaHong, kModeCertControl};
    // The reports are declared first and so outlive the threads that write to them. Holding them
    // by unique_ptr keeps their addresses fixed while the vector grows, because running threads
    // already have a pointer.
    std::vector<std::unique_ptr<RecordingReport>> reports;
    std::vector<std::unique_ptr<CDiagnoseThread>> threads;
    for (int round = 0; round < 3; ++round) {
        for (int mode : modes) {
            reports.push_back(std::make_unique<RecordingReport>());
            threads.push_back(std::make_unique<CDiagnoseThread>());
            ASSERT_TRUE(threads.back()->Start(reports.back().get(), mode));
        }
    }
    for (auto& t : threads)
        ASSERT_TRUE(t->WaitForEnd(20000));
    for (size_t i = 0; i < threads.size(); ++i) {
        auto got = reports[i]->Records();
        // Three rounds of seven modes make 21 threads; those at 0, 7 and 14 ran the full check.
        if (i % 7 == 0) {
            ASSERT_EQ(got.size(), 15u);
            // Only the phase is compared, since the percentage drops from 80 to 70 between phases
            // 2 and 3.
            for (size_t k = 1; k < got.size(); ++k)
                EXPECT_TRUE(got[k].phase >= got[k - 1].phase);  // made in order
        } else {
            ASSERT_EQ(got.size(), 1u);
        }
    }
    EXPECT_EQ(RowState(4), 1);
}

}  // namespace
}  // namespace zeva::test

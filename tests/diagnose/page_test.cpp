// The diagnosis page inside a plain host widget: what it shows as records arrive, the check
// button, and the repairs verified in the registry, the stores and the folders they change.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <QLabel>
#include <QWidget>

#include <set>
#include <thread>

#include "DiagnoseFixture.h"
#include "diagnose/page/DiagnoseDlg.h"
#include "foundation/Constants.h"
#include "foundation/Util.h"
#include "platform/process/Process.h"
#include "platform/window/Message.h"
#include "shell/controls/SkinReader.h"
#include "tests/support/WindowFakes.h"
#include "tokens/CertStoreHelpers.h"

namespace zeva::test {
namespace {

using platform::PumpUntil;
using platform::RegRoot;

// These two forms hold opening tags only. A header text is closed with </c></f> and a row with
// </i></c></f>, so an expected text has to add the closing tags that fit.
const std::string kHeaderForm = "<f 1><c #6190C3>";
const std::string kRowForm = "<f 0><c #666666><i 21>";
const std::string kLink = "<f 0><c #FF0000><u>点击修复</u></c></f>";

// Pauses as the zero-delay clock, except that the pause before a repair's re-check can wait for
// something the repair started (a registry import, a tool).
class PageClock : public ZeroDelayClock {
public:
    // Called on the check's thread. The length tells the pauses apart: 1000 comes before a
    // re-check and 300 at the end of a phase. The final wait of 0 adds no delay but still notices
    // a stop.
    bool Pause(CEvent& stop, unsigned ms) const override {
        if (ms == 1000 && beforeRecheck)
            beforeRecheck();
        if (ms == 300)
            phaseEnds.fetch_add(1);
        return stop.Wait(0);
    }
    // Runs on the check's thread, not the page's, so whatever it captures has to live until that
    // check has ended.
    std::function<void()> beforeRecheck;
    mutable std::atomic<int> phaseEnds{0};
};

// The size is passed in as the buffer's room and returned as the decoded length, to which the
// vector is shortened.
std::vector<unsigned char> Decoded(const char* b64) {
    std::vector<unsigned char> der(4096);
    int size = 4096;
    CUtil::Base64Decode(b64, static_cast<int>(strlen(b64)), der.data(), &size);
    der.resize(static_cast<size_t>(size));
    return der;
}

// Sleeps between polls and does not process the window's queue. It suits files, registry values
// and processes; for anything the page shows after a queued record, use PumpUntil. The condition
// gets a last chance after the time is up.
bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Whether every helper program the repairs started has done what it does at its start: each
// registration program has ended (its line is written) and each copy of the vendor's tool, which
// stays running, has noted its start.
bool StartedToolsSettled(const std::string& toolStarts) {
    // The log text is a snapshot taken by the caller, who therefore has to read it again for each
    // poll. Counting line ends leaves out a line still being written, and "at least" allows for
    // tools that noted their start and have ended since.
    const int tools = CountDescendants(::getpid(), "hhukcert14", true);
    return CountDescendants(::getpid(), "zeva-regsvr32", true) == 0 &&
           std::count(toolStarts.begin(), toolStarts.end(), '\n') >= tools;
}

class DiagnosePage : public DiagnoseTest {
protected:
    DiagnosePage() {
        // Qt needs its application object before the first widget is created.
        platform::EnsureApplication();
        SetDiagnoseClock(&pageClock_);
        dui::CPaintManagerUI::SetResourcePath(BuiltFile(""));
        // The outside programs the repairs start, in the program folder.
        fs::create_directories(map_.program());
        // The repairs find their helper programs in the program folder, so links there lead to the
        // test versions that were built.
        for (const char* tool : {"zeva-reg", "zeva-regsvr32", "hhukcert14"})
            fs::create_symlink(BuiltFile(tool), map_.program() / tool);
        host_ = std::make_unique<QWidget>();
        host_->resize(650, 474);
        page_ = std::make_unique<CDiagnoseDlg>();
        page_->Attach(host_.get());
    }
    ~DiagnosePage() override {
        // The reverse of the construction: the page goes while the host it was attached to still
        // exists.
        page_.reset();
        host_.reset();
        dui::CPaintManagerUI::SetResourcePath({});
        // A repair leaves the vendor's tool running. Its end is awaited because the HuaHong item
        // looks for the process by name, and a leftover would decide the next test.
        StopOwnTools(map_.tmp());
        WaitUntil([] { return platform::FindProcessByName("hhukcert14.exe") == 0; }, 3000);
    }

    // An unknown name gives null, which the helpers below dereference without a test, so they need
    // names the skin has.
    dui::CControlUI* C(const char* name) { return page_->PaintManager().FindControl(name); }
    std::string Text(const char* name) { return C(name)->GetText(); }
    bool Visible(const char* name) { return C(name)->IsVisible(); }
    int Bar() { return static_cast<dui::CProgressUI*>(C("slider_diagnose"))->GetValue(); }
    // Hands the notification straight to the page instead of going through the control. That works
    // for a hidden link too, and the page's handler has finished when this returns.
    void Click(const char* name) {
        dui::TNotifyUI msg{"click", C(name)};
        page_->Notify(msg);
    }
    // Clicks the check button and waits until the check has shown its end.
    void RunFullCheck() {
        // The button disappears within the click and comes back with the last record.
        static_cast<dui::CButtonUI*>(C("btn_diagnose"))->Click();
        ASSERT_FALSE(Visible("btn_diagnose"));
        ASSERT_TRUE(PumpUntil([&] { return Visible("btn_diagnose"); }, 10000));
        // The button is visible again while the thread may still be in its final pause, so the end
        // of the thread is awaited separately.
        ASSERT_TRUE(page_->Thread(CDiagnoseDlg::kFullThread).WaitForEnd(5000));
    }
    // Waits for a row to show `line` whole, in the row's markup (the re-check after a repair posts
    // it); says what the row shows instead.
    ::testing::AssertionResult RowShows(const char* row, const std::string& line) {
        // Text and visibility must both fit. A row that already shows the line from before can
        // pass at once, so this does not by itself prove that a new record arrived.
        if (PumpUntil([&] { return Text(row) == RowText(line) && Visible(row); }, 10000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << row << " shows \"" << Text(row) << "\"";
    }
    // The result line brings its own </i>, and the row closes one more for the tag opened in its
    // form. That is why a complete row ends in two of them.
    static std::string RowText(const std::string& line) { return kRowForm + line + "</i></c></f>"; }
    std::string ReadLog(const std::string& name) { return ReadFile(map_.tmp() / name); }

    PageClock pageClock_;
    platform::FakeMessageBoxes boxes_;
    std::unique_ptr<QWidget> host_;
    std::unique_ptr<CDiagnoseDlg> page_;
};

// No check has run here. The links already have their text but stay hidden until a result calls
// for them.
TEST_F(DiagnosePage, ReadyStateShowsTheHeaderAndHidesTheSections) {
    EXPECT_EQ(Text("txt_diagnose"),
              kHeaderForm + "一键检查功能：检查您的客户端数字证书使用环境是否正常！</c></f>");
    EXPECT_EQ(Text("txt_system_title"), "<f 7><c #6190C3>系统情况：</c></f>");
    EXPECT_EQ(Text("txt_driver_title"), "<f 7><c #6190C3>驱动情况：</c></f>");
    EXPECT_EQ(Text("txt_cert_title"), "<f 7><c #6190C3>证书情况：</c></f>");
    EXPECT_TRUE(Visible("btn_diagnose"));
    EXPECT_TRUE(Visible("slider_diagnose"));
    for (const char* link :
         {"btn_system_ie_activeX", "btn_system_cert", "btn_driver_ht", "btn_driver_hh", "btn_cert_ocx"}) {
        EXPECT_EQ(Text(link), kLink) << link;
        EXPECT_FALSE(Visible(link)) << link;
    }
    for (const char* c : {"txt_system_title", "txt_system_window_version", "txt_system_cert", "txt_driver_ht",
                          "txt_cert_title", "txt_cert_ukey"})
        EXPECT_FALSE(Visible(c)) << c;
    EXPECT_EQ(page_->GetWindowClassName(), "DIAGNOSE_DLG");
    // The page takes on the size of its host, which the fixture set to 650 by 474.
    EXPECT_EQ(page_->GetWidget()->size(), QSize(650, 474));
}

TEST_F(DiagnosePage, ShippedSkinBuildsWithTheProgramsReaderAndHasEveryControl) {
    InstallSkinReader();
    QWidget host;  // outlives the page, as the main window's hosts do
    CDiagnoseDlg page;
    page.Attach(&host);
    // Taken back as soon as the page is built and before the first assertion, so that an early
    // return cannot leave the reader installed for other tests.
    dui::SetSkinReader(nullptr);
    ASSERT_NE(page.PaintManager().GetRoot(), nullptr) << "no skin built";
    for (const char* name : {"btn_diagnose",
                             "slider_diagnose",
                             "txt_diagnose",
                             "txt_system_title",
                             "txt_system_window_version",
                             "txt_system_ie_version",
                             "txt_system_time",
                             "txt_system_ie_activeX",
                             "btn_system_ie_activeX",
                             "txt_system_cert",
                             "btn_system_cert",
                             "txt_driver_title",
                             "txt_driver_ht",
                             "btn_driver_ht",
                             "txt_driver_hh",
                             "btn_driver_hh",
                             "txt_cert_title",
                             "txt_cert_ocx",
                             "btn_cert_ocx",
                             "txt_cert_ukey"})
        EXPECT_NE(page.PaintManager().FindControl(name), nullptr) << name;
    // The titles use font 7 and the numbering starts at 0, so a skin with fewer than eight fonts
    // could not draw them.
    EXPECT_GE(page.PaintManager().GetFonts().size(), 8u);
}

// Records are applied directly, without a thread or queue. From 10, the values 10, 4 and 0 move
// neither the bar nor the header, and 35 moves both; the header text is bound to the bar's
// progress.
TEST_F(DiagnosePage, BarAndHeaderOnlyMoveForward) {
    auto record = [](int phase, int state, int item, int percent, const std::string& text) {
        DiagnoseProgress p;
        p.phase = phase;
        p.state = state;
        p.item = item;
        p.percent = percent;
        p.progressText = text;
        p.resultLine = "line " + text;
        p.lastResult = 3;
        return p;
    };
    const struct {
        DiagnoseProgress p;
        int bar;
        std::string header;
    } steps[] = {
        {record(1, 1, 0, 5, "a"), 5, "a"},
        {record(1, 2, 2, 10, "b"), 10, "b"},
        {record(1, 2, 3, 10, "same percent"), 10, "b"},
        {record(1, 2, 1, 4, "lower"), 10, "b"},
        {record(1, 2, 4, 0, "single check"), 10, "b"},
        {record(1, 3, 0, 35, "c"), 35, "c"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.p.progressText);
        page_->ApplyProgress(s.p);
        EXPECT_EQ(Bar(), s.bar);
        EXPECT_EQ(Text("txt_diagnose"), kHeaderForm + s.header + "</c></f>");
    }
    // A record at a lower percent still writes its row.
    EXPECT_EQ(Text("txt_system_ie_version"), kRowForm + "line lower</i></c></f>");
    EXPECT_TRUE(Visible("txt_system_ie_version"));
}

// Uses hand-made records to go through the mapping from phase and item to a row and its link,
// including pairs that belong together nowhere.
TEST_F(DiagnosePage, RowsLinksTitlesAndTheCheckButton) {
    auto apply = [&](int phase, int state, int item, int last) {
        DiagnoseProgress p;
        p.phase = phase;
        p.state = state;
        p.item = item;
        p.resultLine = "r" + std::to_string(item);
        p.lastResult = last;
        page_->ApplyProgress(p);
    };
    // Hidden by hand, as a real click would do, so that its return at the end can be seen.
    C("btn_diagnose")->SetVisible(false);
    apply(2, 1, 0, 4);
    EXPECT_TRUE(Visible("txt_driver_title"));
    EXPECT_FALSE(Visible("txt_system_title"));

    // Items 6 and 7 share one row and one link. A null link marks a row that offers no repair.
    const struct {
        int phase, item;
        const char* row;
        const char* link;
    } rows[] = {
        {1, 1, "txt_system_ie_version", nullptr},
        {1, 2, "txt_system_window_version", nullptr},
        {1, 3, "txt_system_time", nullptr},
        {1, 4, "txt_system_ie_activeX", "btn_system_ie_activeX"},
        {1, 5, "txt_system_cert", "btn_system_cert"},
        {2, 6, "txt_driver_ht", "btn_driver_ht"},
        {2, 7, "txt_driver_ht", "btn_driver_ht"},
        {2, 8, "txt_driver_hh", "btn_driver_hh"},
        {3, 11, "txt_cert_ocx", "btn_cert_ocx"},
        {3, 12, "txt_cert_ukey", nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        // The link disappears for 1 and shows for anything else: 4 keeps it visible just as 3
        // does.
        for (int last : {3, 1, 4}) {
            // Every link shown first: rows without one must leave them all alone.
            for (const char* link : {"btn_system_ie_activeX", "btn_system_cert", "btn_driver_ht",
                                     "btn_driver_hh", "btn_cert_ocx"})
                C(link)->SetVisible(true);
            apply(r.phase, 2, r.item, last);
            EXPECT_EQ(Text(r.row), kRowForm + "r" + std::to_string(r.item) + "</i></c></f>");
            EXPECT_TRUE(Visible(r.row));
            if (r.link)
                EXPECT_EQ(Visible(r.link), last != 1) << "last result " << last;
            else
                for (const char* link : {"btn_system_ie_activeX", "btn_system_cert", "btn_driver_ht",
                                         "btn_driver_hh", "btn_cert_ocx"})
                    EXPECT_TRUE(Visible(link));
        }
    }
    // A pair the rows do not know changes nothing; an item in the wrong phase neither.
    apply(2, 2, 4, 3);
    apply(1, 2, 12, 3);
    EXPECT_EQ(Text("txt_system_ie_activeX"), kRowForm + "r4</i></c></f>");
    // Only the end of the certificate phase brings the button back.
    apply(1, 3, 0, 3);
    apply(2, 3, 0, 3);
    EXPECT_FALSE(Visible("btn_diagnose"));
    // Phases 1 and 2 ended above without bringing the button back; state 3 has to come with phase
    // 3.
    apply(3, 3, 0, 3);
    EXPECT_TRUE(Visible("btn_diagnose"));
}

TEST_F(DiagnosePage, FullCheckFillsEveryReportedRow) {
    SetGoodZone();
    // Without a catalogue or certificates the driver row and the control pass, while the root and
    // HuaHong items fail and show their links.
    RunFullCheck();
    EXPECT_EQ(Bar(), 100);
    EXPECT_EQ(Text("txt_diagnose"), kHeaderForm + "系统检测完成！</c></f>");
    EXPECT_EQ(Text("txt_system_ie_activeX"),
              kRowForm + "<i tick.png>   IE ActiveX 控件权限正常！</i></i></c></f>");
    EXPECT_FALSE(Visible("btn_system_ie_activeX"));
    EXPECT_EQ(Text("txt_system_cert"), kRowForm + "<i fork.png>   根证情况：根证书异常！</i></i></c></f>");
    EXPECT_TRUE(Visible("btn_system_cert"));
    // The full check reports item 7 but not item 6, so the row shared by the two HaiTai drivers
    // shows the 20485 line.
    EXPECT_EQ(Text("txt_driver_ht"), RowText("<i tick.png>   海泰20485驱动：UKey驱动正常！</i>"));
    EXPECT_FALSE(Visible("btn_driver_ht"));
    EXPECT_TRUE(Visible("btn_driver_hh"));
    EXPECT_FALSE(Visible("btn_cert_ocx"));
    EXPECT_EQ(Text("txt_cert_ukey"),
              RowText("<i warn.png>   证书状态：您的电脑上没有证书！请插入UKey证书！</i>"));
    EXPECT_TRUE(Visible("txt_system_time"));

    // The rows draw their status pictures from the skin folder.
    auto* label = qobject_cast<QLabel*>(C("txt_system_cert")->Widget());
    ASSERT_NE(label, nullptr);
    // The label must name the picture's file and contain no escaped tag: the markup inside the
    // result line was turned into a picture and not printed as text.
    EXPECT_NE(label->text().indexOf("fork.png\""), -1) << label->text().toStdString();
    EXPECT_EQ(label->text().indexOf("&lt;i"), -1);

    // A second check hides the rows until they are reported again and starts the bar at 0.
    const int before = pageClock_.phaseEnds.load();
    RunFullCheck();
    // A full check pauses once at the end of each of its three phases, so three more pauses show
    // that the second click ran a complete check.
    EXPECT_EQ(pageClock_.phaseEnds.load(), before + 3);
}

// The button is back before the old thread has ended. A click in that gap must not be lost,
// although starting a thread that is still running starts nothing new.
TEST_F(DiagnosePage, ClickDuringTheFinalPauseRunsANewCheck) {
    // The last pause of the first check lasts until the click has come.
    std::atomic<bool> clicked{false};
    struct HoldingClock : PageClock {
        bool Pause(CEvent& stop, unsigned ms) const override {
            // The old value 2 marks the third phase end, the last pause of the first check. The
            // second check counts 3, 4 and 5 and is not held.
            if (ms == 300 && phaseEnds.fetch_add(1) == 2) {
                EXPECT_TRUE(WaitUntil([&] { return clicked->load(); }, 30000));
            }
            return stop.Wait(0);
        }
        std::atomic<bool>* clicked = nullptr;
    } holding;
    // Set before the clock is installed, since the pause dereferences the pointer.
    holding.clicked = &clicked;
    SetDiagnoseClock(&holding);
    static_cast<dui::CButtonUI*>(C("btn_diagnose"))->Click();
    // The last record has been applied while the thread is still held in its pause, which is the
    // very gap this test needs.
    ASSERT_TRUE(PumpUntil([&] { return Visible("btn_diagnose"); }, 10000));
    EXPECT_TRUE(page_->Thread(CDiagnoseDlg::kFullThread).IsRunning());
    // The release comes from another thread because this one may be inside Click until the first
    // check has ended. Released from here after the click, the two could wait for each other.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        clicked.store(true);
    });
    static_cast<dui::CButtonUI*>(C("btn_diagnose"))->Click();
    // Joined before any assertion that could leave the test, as destroying a joinable std::thread
    // ends the program.
    release.join();
    EXPECT_FALSE(Visible("btn_diagnose"));
    ASSERT_TRUE(PumpUntil([&] { return Visible("btn_diagnose"); }, 10000));
    EXPECT_TRUE(page_->Thread(CDiagnoseDlg::kFullThread).WaitForEnd(5000));
    // Two complete checks with three phase ends each.
    EXPECT_EQ(holding.phaseEnds.load(), 6);
    EXPECT_TRUE(Visible("txt_cert_ukey"));
    EXPECT_EQ(Bar(), 100);
    SetDiagnoseClock(&pageClock_);
}

// ---- repairs ----

TEST_F(DiagnosePage, RootRepairAddsBothCertificatesAndRechecks) {
    auto root = Decoded(ROOT_CERT_B64);
    auto ca = Decoded(CA_CERT_B64);
    ASSERT_TRUE(AddCertToSystemStore(root.data(), root.size(), 1));  // already there: replaced
    EXPECT_FALSE(IsCertInSystemStore(ca.data(), ca.size(), 2));
    // The stores are changed within the click, so they can be examined right away; the row follows
    // later, when the re-check's record is processed.
    Click("btn_system_cert");
    EXPECT_TRUE(IsCertInSystemStore(root.data(), root.size(), 1));
    EXPECT_TRUE(IsCertInSystemStore(ca.data(), ca.size(), 2));
    ASSERT_TRUE(RowShows("txt_system_cert", "<i tick.png>   根证情况：根证书正常！</i>"));
    EXPECT_FALSE(Visible("btn_system_cert"));
    EXPECT_EQ(Bar(), 0);  // a single check leaves the bar
}

TEST_F(DiagnosePage, RepairAgainWhileItsCheckRunsRepairsButChecksOnce) {
    struct GateClock : PageClock {
        bool Pause(CEvent& stop, unsigned ms) const override {
            // The pause of 200 belongs to testing an item. Counting it tells how many checks got
            // that far, and the event keeps the check running while the second click is made.
            if (ms == 200) {
                itemPauses.fetch_add(1);
                open.Wait(10000);
            }
            return stop.Wait(0);
        }
        mutable std::atomic<int> itemPauses{0};
        mutable CEvent open;
    } gate;
    SetDiagnoseClock(&gate);
    // Whatever happens, the check leaves the gate before the gate goes.
    std::shared_ptr<void> finish(nullptr, [&](void*) {
        gate.open.Set();
        page_->Thread(CDiagnoseDlg::kRootThread).WaitForEnd(10000);
        SetDiagnoseClock(&pageClock_);
    });
    auto ca = Decoded(CA_CERT_B64);
    Click("btn_system_cert");
    // Waits until the check is inside its item pause. Otherwise the second click could come before
    // the check runs, or after it.
    ASSERT_TRUE(WaitUntil([&] { return gate.itemPauses.load() == 1; }));
    // The store loses the CA certificate; the second click puts it back but starts no check.
    ASSERT_TRUE(DeleteCertFromSystemStore(ca.data(), ca.size(), 2));
    EXPECT_FALSE(IsCertInSystemStore(ca.data(), ca.size(), 2));
    Click("btn_system_cert");
    EXPECT_TRUE(IsCertInSystemStore(ca.data(), ca.size(), 2));
    gate.open.Set();
    ASSERT_TRUE(RowShows("txt_system_cert", "<i tick.png>   根证情况：根证书正常！</i>"));
    ASSERT_TRUE(page_->Thread(CDiagnoseDlg::kRootThread).WaitForEnd(5000));
    // One item pause in total: the second click repaired the store without starting another check.
    EXPECT_EQ(gate.itemPauses.load(), 1);
}

TEST_F(DiagnosePage, ActiveXRepairImportsItsScript) {
    WriteFile(map_.program() / "ZEVA" / "Driver" / "reg" / "ActiveX.reg",
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
              "Settings\\Zones\\2]\n\"1201\"=dword:00000000\n\"270C\"=dword:00000003\n");
    // An outside program does the import and may still be busy when the click returns. The
    // re-check waits for 270C, the last value in the script, or it could test a half-imported
    // zone.
    pageClock_.beforeRecheck = [] {
        WaitUntil(
            [] { return platform::Registry().GetValue(RegRoot::CurrentUser, kZoneKey, "270C").has_value(); });
    };
    Click("btn_system_ie_activeX");
    ASSERT_TRUE(RowShows("txt_system_ie_activeX", "<i tick.png>   IE ActiveX 控件权限正常！</i>"));
    EXPECT_EQ(platform::Registry().GetValue(RegRoot::CurrentUser, kZoneKey, "270C")->AsDword(), 3u);

    // Without the script the import fails and the row says the repair failed.
    (void)platform::Registry().DeleteKey(RegRoot::CurrentUser, kZoneKey);
    fs::remove(map_.program() / "ZEVA" / "Driver" / "reg" / "ActiveX.reg");
    // Cleared because the value would not appear this time, and the hook would hold the re-check
    // for its whole time limit.
    pageClock_.beforeRecheck = nullptr;
    // A failed ActiveX repair has its own wording, different from the "abnormal" line of a full
    // check, and the link stays so that the repair can be tried again.
    Click("btn_system_ie_activeX");
    ASSERT_TRUE(RowShows("txt_system_ie_activeX",
                         "<i fork.png>  IE ActiveX：修复失败，请以管理员权限运行尝试！</i>"));
    EXPECT_TRUE(Visible("btn_system_ie_activeX"));
}

class DriverRepair : public DiagnosePage {
protected:
    void Catalog(const std::string& vendors) { WriteCatalog("<Provider>" + vendors + "</Provider>"); }
    static std::string Vendor(const std::string& name, const std::string& csp, const std::string& files,
                              const std::string& oriPath = "") {
        return "<Vendor Name=\"" + name + "\" CSP=\"" + csp + "\" OriPath=\"" +
               (oriPath.empty() ? "\\Driver\\" + name : oriPath) + "\">" + files + "</Vendor>";
    }
    static std::string File(const std::string& name, const std::string& path) {
        return "<File Name=\"" + name + "\" Path=\"" + path + "\"/>";
    }
    // The drivers' spare copies lie under the application data folder, unlike the scripts and the
    // control's files, which lie under the program folder.
    void Spare(const std::string& vendor, const std::string& name, const std::string& bytes) {
        WriteFile(map_.appdata() / "ZEVA" / "Driver" / vendor / name, bytes);
    }
    // Builds a script whose import creates the CSP's key, so CspThere can tell which script was
    // imported.
    void Script(const std::string& name, const std::string& csp) {
        WriteFile(map_.program() / "ZEVA" / "Driver" / "reg" / (name + ".reg"),
                  "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" + std::string(kCspKey) + csp +
                      "]\n\"Type\"=dword:00000001\n");
    }
    bool CspThere(const std::string& csp) {
        return platform::Registry().KeyExists(RegRoot::LocalMachine, kCspKey + csp);
    }
};

// After a full check the shared row shows item 7, so its link has to repair the HT20485 set. The
// HaiTai set lacks its file and CSP too and must stay that way.
TEST_F(DriverRepair, HaiTaiRowRepairsTheItemItLastShowed) {
    Catalog(Vendor("HT20485", "HT2 CSP", File("a.sys", "System32") + File("b.dll", "Windows")) +
            Vendor("HaiTai", "HT CSP", File("h.dll", "System32")));
    Spare("HT20485", "a.sys", "spare a");
    Spare("HT20485", "b.dll", "spare b");
    Spare("HaiTai", "h.dll", "spare h");
    Script("HT20485", "HT2 CSP");
    Script("HaiTai", "HT CSP");
    WriteFile(WindowsDir() / "b.dll", "newer b");  // present: never overwritten
    RunFullCheck();
    ASSERT_TRUE(Visible("btn_driver_ht"));
    ASSERT_EQ(Text("txt_driver_ht"), RowText("<i fork.png>   海泰20485驱动：UKey驱动异常！</i>"));

    // The copies are made within the click, but the import is done by another program. The
    // re-check waits for the key that import creates.
    pageClock_.beforeRecheck = [&] { WaitUntil([&] { return CspThere("HT2 CSP"); }); };
    Click("btn_driver_ht");
    EXPECT_EQ(ReadFile(System32() / "a.sys"), "spare a");
    EXPECT_EQ(ReadFile(WindowsDir() / "b.dll"), "newer b");
    EXPECT_FALSE(fs::exists(System32() / "h.dll"));  // the other vendor's set is left alone
    ASSERT_TRUE(RowShows("txt_driver_ht", "<i tick.png>   海泰20485驱动：UKey驱动正常！</i>"));
    EXPECT_FALSE(Visible("btn_driver_ht"));
    EXPECT_FALSE(CspThere("HT CSP"));
}

// The two files go to different folders, System32 and the program folder, so both records have to
// be processed for the row to turn good.
TEST_F(DriverRepair, HaiTaiRepairOnItsOwnRowCopiesAndImportsPerRecord) {
    // Two records of the name: the copies of each, then the script once per record.
    Catalog(Vendor("HaiTai", "HT CSP", File("h1.dll", "System32")) +
            Vendor("HaiTai", "HT CSP", File("h2.dll", ".")));
    Spare("HaiTai", "h1.dll", "one");
    Spare("HaiTai", "h2.dll", "two");
    Script("HaiTai", "HT CSP");
    pageClock_.beforeRecheck = [&] { WaitUntil([&] { return CspThere("HT CSP"); }); };
    Click("btn_driver_ht");  // before any full check the row stands for the HaiTai driver
    EXPECT_EQ(ReadFile(System32() / "h1.dll"), "one");
    EXPECT_EQ(ReadFile(map_.program() / "h2.dll"), "two");
    ASSERT_TRUE(RowShows("txt_driver_ht", "<i tick.png>   海泰驱动：UKey驱动正常！</i>"));
}

TEST_F(DriverRepair, HuaHongRepairStartsOneToolAndImportsTheScriptOfTheSystemsBits) {
    Catalog(Vendor("HuaHong", "HH CSP", File("hh.dll", "System32")));
    Spare("HuaHong", "hh.dll", "hh");
    Script("HuaHongX64", "HH CSP");
    // The script for the other width registers a different CSP, so importing the wrong one, or
    // both, would show in the registry.
    Script("HuaHongX86", "HH X86 CSP");
    // The item needs the CSP and a running tool, and both come from programs that are still
    // starting when the click returns.
    pageClock_.beforeRecheck = [&] {
        WaitUntil([&] { return CspThere("HH CSP") && platform::FindProcessByName("hhukcert14.exe") != 0; });
    };
    Click("btn_driver_hh");
    ASSERT_TRUE(RowShows("txt_driver_hh", "<i tick.png>   华虹驱动：UKey驱动正常！</i>"));
    EXPECT_EQ(ReadFile(System32() / "hh.dll"), "hh");
    EXPECT_FALSE(CspThere("HH X86 CSP"));
    // The first check has to end before the second click, since a click during a running check
    // would start no new one.
    ASSERT_TRUE(page_->Thread(CDiagnoseDlg::kHuaHongThread).WaitForEnd(5000));
    Click("btn_driver_hh");
    ASSERT_TRUE(page_->Thread(CDiagnoseDlg::kHuaHongThread).WaitForEnd(5000));
    // Gives a possible second tool the time to appear and note its start. Counting too early could
    // miss it.
    ASSERT_TRUE(WaitUntil([&] { return StartedToolsSettled(ReadLog("hhukcert14-starts.log")); }));
    // Both counts are needed: the processes show what is running now, and the log would also show
    // a tool that was started and has already ended.
    EXPECT_EQ(CountDescendants(::getpid(), "hhukcert14"), 1);
    const std::string starts = ReadLog("hhukcert14-starts.log");
    EXPECT_EQ(std::count(starts.begin(), starts.end(), '\n'), 1) << "tool starts: " << starts;
}

TEST_F(DriverRepair, HuaHongRepairWithoutRecordsStillImportsAndStartsTheTool) {
    // No HuaHong record: nothing to copy, but the script of the system's bits and the tool.
    Script("HuaHongX64", "HH X64 CSP");
    Script("HuaHongX86", "HH X86 CSP");
    // One round for each width. The reported version stays the same, so the processor kind alone
    // selects the script.
    for (auto arch : {platform::CpuArch::X86, platform::CpuArch::Amd64}) {
        const bool bits32 = arch == platform::CpuArch::X86;
        SCOPED_TRACE(bits32 ? "32-bit" : "64-bit");
        platform::SystemFacts facts;
        facts.reported = {10, 0, 0};
        facts.arch = arch;
        facts.name = "Debian";
        facts_.reset();
        facts_.emplace(facts);
        (void)platform::Registry().DeleteKey(RegRoot::LocalMachine, "SOFTWARE\\Microsoft");
        // The tool and the registry keys of the previous round are removed, or the item would pass
        // in this round without any repair.
        StopOwnTools(map_.tmp());
        ASSERT_TRUE(WaitUntil([] { return platform::FindProcessByName("hhukcert14.exe") == 0; }));
        const std::string csp = bits32 ? "HH X86 CSP" : "HH X64 CSP";
        pageClock_.beforeRecheck = [&] {
            WaitUntil([&] { return CspThere(csp) && platform::FindProcessByName("hhukcert14.exe") != 0; });
        };
        Click("btn_driver_hh");
        ASSERT_TRUE(RowShows("txt_driver_hh", "<i tick.png>   华虹驱动：UKey驱动正常！</i>"));
        EXPECT_TRUE(CspThere(csp));
        EXPECT_FALSE(CspThere(bits32 ? "HH X64 CSP" : "HH X86 CSP"));
        // The hook holds csp by reference and runs on the check's thread, so the check has to end
        // before the variables of this round do.
        ASSERT_TRUE(page_->Thread(CDiagnoseDlg::kHuaHongThread).WaitForEnd(5000));
    }
}

// A file is registered when its Reg is exactly "1". "01" and "1 " do not count, so lead.ocx and
// blank.ocx are copied but not registered. present.ocx is not copied over, yet it is still
// registered.
TEST_F(DiagnosePage, ControlRepairCopiesAbsentFilesAndRegistersEachMarkedOne) {
    WriteCatalog(
        "<SDK><Vendor Name=\"Ctl\" CLSID=\"{11111111-2222-3333-4444-555555555555}\" OriPath=\"\\Control\">"
        "<File Name=\"my ctl.ocx\" Path=\".\" Reg=\"1\"/>"
        "<File Name=\"present.ocx\" Path=\"System32\" Reg=\"1\"/>"
        "<File Name=\"lead.ocx\" Path=\"System32\" Reg=\"01\"/>"
        "<File Name=\"blank.ocx\" Path=\"System32\" Reg=\"1 \"/>"
        "<File Name=\"plain.dll\" Path=\"Windows\"/>"
        "</Vendor></SDK>");
    // OriPath \Control is looked up below the ZEVA folder of the program, not in the application
    // data folder as for the drivers.
    for (const char* f : {"my ctl.ocx", "present.ocx", "lead.ocx", "blank.ocx", "plain.dll"})
        WriteFile(map_.program() / "ZEVA" / "Control" / f, std::string("spare ") + f);
    WriteFile(System32() / "present.ocx", "installed");
    // Enough for the re-check, as the registration has begun by then. The complete log is awaited
    // separately below.
    pageClock_.beforeRecheck = [&] { WaitUntil([&] { return ReadLog("regsvr32-calls.log").size() > 0; }); };
    Click("btn_cert_ocx");
    EXPECT_EQ(ReadFile(map_.program() / "my ctl.ocx"), "spare my ctl.ocx");
    EXPECT_EQ(ReadFile(System32() / "present.ocx"), "installed");
    EXPECT_EQ(ReadFile(System32() / "lead.ocx"), "spare lead.ocx");
    EXPECT_EQ(ReadFile(WindowsDir() / "plain.dll"), "spare plain.dll");
    ASSERT_TRUE(RowShows("txt_cert_ocx", "<i tick.png>   证书控件：证书控件正常！</i>"));
    ASSERT_TRUE(page_->Thread(CDiagnoseDlg::kControlThread).WaitForEnd(5000));
    ASSERT_TRUE(WaitUntil([&] { return StartedToolsSettled(ReadLog("hhukcert14-starts.log")); }));
    // Exactly two arguments each, a blank in the path included; the marked files only.
    std::set<std::string> calls;
    // The calls are gathered in a set because the two programs run side by side and may write
    // their lines in either order.
    std::istringstream log(ReadLog("regsvr32-calls.log"));
    for (std::string line; std::getline(log, line);)
        calls.insert(line);
    EXPECT_EQ(calls, (std::set<std::string>{"-s\t" + (map_.program() / "my ctl.ocx").string(),
                                            "-s\t" + (System32() / "present.ocx").string()}));
    auto elevation = platform::ReadElevationLog();
    // A set would hide a repeated call, so the number is pinned here. The loop then checks that
    // each line begins with the program and its silent switch.
    EXPECT_EQ(elevation.size(), 2u);
    for (const auto& line : elevation)
        EXPECT_EQ(line.rfind("regsvr32.exe\t-s ", 0), 0u) << line;
}

TEST_F(DriverRepair, CatalogueTextsNeverWriteOutsideTheThreeFolders) {
    // Entries that try to leave their folders, through the name, the spare path or the key.
    const std::string evil[] = {"..\\..\\evil.dll",
                                "../evil.dll",
                                "sub\\evil.dll",
                                "C:\\evil.dll",
                                "a:b.dll",
                                "&quot;q.dll",
                                ".",
                                ".."};
    std::string files;
    for (const auto& name : evil)
        files += File(name, "System32");
    // An empty key and the lower-case "system32" point at the root of drive C, where a repair must
    // not write. ok.dll is a proper entry among the bad ones and has to be copied all the same.
    files += File("root.dll", "") + File("root2.dll", "system32") + File("ok.dll", "System32");
    std::string sdkFiles;
    for (const auto& name : evil)
        sdkFiles += "<File Name=\"" + name + "\" Path=\".\" Reg=\"1\"/>";
    sdkFiles += "<File Name=\"root.ocx\" Path=\"\" Reg=\"1\"/>";
    // The file names are harmless in the later vendors; there the spare path tries to climb out of
    // its folder, in the drivers' section as well as in the SDK's.
    WriteCatalog(
        "<Provider>" + Vendor("HaiTai", "C", files) +
        Vendor("HaiTai", "C", File("up.dll", "System32"), "\\..\\..\\..") +
        Vendor("HuaHong", "C", File("hh.dll", "Windows"), "\\..\\x") +
        "</Provider>"
        "<SDK><Vendor Name=\"S\" CLSID=\"{11111111-2222-3333-4444-555555555555}\" OriPath=\"\\..\\..\">" +
        sdkFiles + "</Vendor></SDK>");
    // Spare copies wherever the texts could reach.
    for (const auto& name : {"evil.dll", "root.dll", "root2.dll", "ok.dll", "up.dll", "hh.dll", "root.ocx"}) {
        // Copies lie ready where the climbing paths could lead, so a file that does not turn up at
        // its target was refused and not just missing at its source.
        WriteFile(map_.appdata() / "ZEVA" / "Driver" / "HaiTai" / name, "spare");
        WriteFile(map_.root() / name, "spare");
        WriteFile(map_.appdata() / name, "spare");
    }
    // Lists everything below the temporary root by relative path, so that two snapshots can be
    // compared by name.
    auto snapshot = [&] {
        std::set<std::string> all;
        for (auto& e : fs::recursive_directory_iterator(map_.root()))
            all.insert(fs::relative(e.path(), map_.root()).string());
        return all;
    };
    fs::create_directories(System32());  // the system's folders exist, as on any installation
    // Taken after the spare copies are laid out and before the first click; whatever appears later
    // comes from the repairs or their helpers.
    const auto before = snapshot();
    Click("btn_driver_ht");
    Click("btn_driver_hh");
    Click("btn_cert_ocx");
    for (auto t : {CDiagnoseDlg::kHaiTaiThread, CDiagnoseDlg::kHuaHongThread, CDiagnoseDlg::kControlThread})
        ASSERT_TRUE(page_->Thread(t).WaitForEnd(5000));
    // The helper programs write logs of their own, so they have to be done before the second
    // snapshot is taken.
    ASSERT_TRUE(WaitUntil([&] { return StartedToolsSettled(ReadLog("hhukcert14-starts.log")); }));
    const std::string allowed[] = {"root/C/Windows/", "program/", "tmp/", "root/Registry"};
    for (const auto& entry : snapshot()) {
        if (before.count(entry))
            continue;
        // A new entry must begin with one of the permitted prefixes. The bad names are not
        // accepted even there, since a copy under a shortened name inside System32 would also be
        // wrong.
        bool inside = false;
        for (const auto& prefix : allowed)
            inside = inside || entry.rfind(prefix, 0) == 0;
        EXPECT_TRUE(inside) << entry;
        EXPECT_TRUE(entry.find("evil") == std::string::npos) << entry;
    }
    EXPECT_EQ(ReadFile(System32() / "ok.dll"), "spare");  // the sound entry still works
    EXPECT_FALSE(fs::exists(map_.system() / "C" / "root.dll"));
    EXPECT_FALSE(fs::exists(map_.system() / "C" / "root2.dll"));
    EXPECT_FALSE(fs::exists(System32() / "up.dll"));
    // root.ocx and the bad names were marked for registration, but nothing may be registered that
    // was not accepted as a file.
    EXPECT_EQ(ReadLog("regsvr32-calls.log"), "");
}

// fs::exists follows links, so a dangling one looks like an absent file and the repair copies. The
// copy has to take the link's place; opening the path for writing would create the link's target
// instead.
TEST_F(DriverRepair, LinksAtTheTargetAreReplacedNotFollowed) {
    Catalog(Vendor("HaiTai", "C", File("l.dll", "System32") + File("d.dll", "System32")));
    Spare("HaiTai", "l.dll", "spare");
    Spare("HaiTai", "d.dll", "spare d");
    WriteFile(map_.root() / "victim", "keep");
    fs::create_directories(System32());
    // A dangling link counts as absent; writing through it would reach the victim.
    fs::create_symlink(map_.root() / "victim-new", System32() / "l.dll");
    fs::create_symlink(map_.root() / "victim", map_.appdata() / "ZEVA" / "Driver" / "HaiTai" / "d2.dll");
    Click("btn_driver_ht");
    EXPECT_FALSE(fs::exists(map_.root() / "victim-new"));
    EXPECT_FALSE(fs::is_symlink(System32() / "l.dll"));
    EXPECT_EQ(ReadFile(System32() / "l.dll"), "spare");
    EXPECT_EQ(ReadFile(map_.root() / "victim"), "keep");
}

// Denies every read of one file while it lives, through the kernel's file-access permission
// events (which need the administrator's rights); Active() is false where they are not to be had.
class ReadDenier {
public:
    // If any step fails, fd_ stays or becomes -1 and no thread is started, which is what Active
    // reports. The file must exist already, because the mark is set on it by path.
    explicit ReadDenier(const fs::path& file) {
        fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY);
        if (fd_ < 0)
            return;
        // The event is raised by reading and not by opening, so the copy can open its source and
        // then fails at the read.
        if (::fanotify_mark(fd_, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, file.c_str()) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        // Started last, when the descriptor is ready. From the moment of the mark a reader is held
        // by the kernel until it gets an answer, so this thread must run while the object lives.
        answerer_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                // The short timeout lets the loop look at stop_ about every 20 ms, even when
                // nobody reads the file.
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                // The kernel writes records into this buffer that are read in place, so it needs
                // their alignment.
                alignas(fanotify_event_metadata) char buffer[4096];
                ssize_t n = ::read(fd_, buffer, sizeof buffer);
                // One read can bring several events. The macro for the next one also lowers n, and
                // a failed read leaves n negative, which ends the loop before the buffer is looked
                // at.
                for (auto* m = reinterpret_cast<fanotify_event_metadata*>(buffer);
                     n > 0 && FAN_EVENT_OK(m, n); m = FAN_EVENT_NEXT(m, n)) {
                    if (m->mask & FAN_ACCESS_PERM) {
                        // The answer names the event by its descriptor, so it has to be written
                        // before that descriptor is closed.
                        fanotify_response answer{m->fd, FAN_DENY};
                        if (::write(fd_, &answer, sizeof answer) == sizeof answer)
                            ++denied_;
                    }
                    // Each event brings an open descriptor that belongs to the receiver and would
                    // leak if it were kept.
                    if (m->fd >= 0)
                        ::close(m->fd);
                }
            }
        });
    }
    ~ReadDenier() {
        // The order matters: the thread uses fd_ until it has been joined, so the descriptor is
        // closed last.
        stop_ = true;
        if (answerer_.joinable())
            answerer_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Active() const { return fd_ >= 0; }
    int Denied() const { return denied_.load(); }

private:
    int fd_ = -1;
    // Atomic, as the destructor sets it while the answering thread reads it; the count below is
    // shared the other way round.
    std::atomic<bool> stop_{false};
    std::atomic<int> denied_{0};
    std::thread answerer_;
};

TEST_F(DriverRepair, ACopyWhoseReadFailsLeavesNothingInTheTargetFolder) {
    Catalog(Vendor("HaiTai", "C", File("r.dll", "System32")));
    Spare("HaiTai", "r.dll", "spare r");
    // The folder exists and is empty beforehand, so anything in it at the end, a half-written file
    // or a temporary one, was left by the copy.
    fs::create_directories(System32());
    ReadDenier denier(map_.appdata() / "ZEVA" / "Driver" / "HaiTai" / "r.dll");
    if (!denier.Active())
        GTEST_SKIP() << "file-access permission events are not available here";
    Click("btn_driver_ht");
    ASSERT_TRUE(page_->Thread(CDiagnoseDlg::kHaiTaiThread).WaitForEnd(5000));
    // Without a denied read the empty folder would prove nothing, for the copy might not have been
    // tried.
    EXPECT_GE(denier.Denied(), 1);  // the copy did read, and its read failed
    EXPECT_TRUE(fs::is_empty(System32()));
}

// ---- going away ----

TEST_F(DiagnosePage, PageGoesWithRecordsQueuedAndChecksRunning) {
    // The test does not process the window's queue from here on, so the records of these three
    // checks pile up unapplied.
    static_cast<dui::CButtonUI*>(C("btn_diagnose"))->Click();
    Click("btn_system_cert");
    Click("btn_driver_hh");
    ASSERT_TRUE(page_->Thread(CDiagnoseDlg::kFullThread).WaitForEnd(5000));
    // Fifteen and more records wait in the window's queue; nothing was applied.
    EXPECT_EQ(Bar(), 0);
    // Destroys the page with its records still queued and two more checks possibly running. None
    // of them may reach the page afterwards.
    page_.reset();

    // And a page whose check is still inside a step.
    struct SlowClock : ZeroDelayClock {
        bool Pause(CEvent& stop, unsigned ms) const override {
            // Skips the pause before a re-check and reports no stop, so the ActiveX check goes
            // straight on to its step.
            if (ms == 1000)
                return false;
            // Set before the wait, so the test can take the page away while a check is inside the
            // pause. The wait watches the stop event and ends early when it is set.
            inStep = true;
            return stop.Wait(200);
        }
        mutable std::atomic<bool> inStep{false};
    } slow;
    SetDiagnoseClock(&slow);
    page_ = std::make_unique<CDiagnoseDlg>();
    page_->Attach(host_.get());
    static_cast<dui::CButtonUI*>(C("btn_diagnose"))->Click();
    Click("btn_system_ie_activeX");
    ASSERT_TRUE(WaitUntil([&] { return slow.inStep.load(); }));
    // The page goes before the clock is set back, because its checks may be pausing in the local
    // clock until then.
    page_.reset();
    SetDiagnoseClock(&pageClock_);
}

}  // namespace
}  // namespace zeva::test

// The UKey manager's detail lists, certificate dialog, ".cer" export, seal viewer and renewal
// button, with fakes for the save dialog, the message boxes and the certificate dialog.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <thread>

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <csignal>
#include <functional>

#include "foundation/Logger.h"
#include "platform/codepage/CodePage.h"
#include "platform/components/Components.h"
#include "platform/paths/FileSafety.h"
#include "platform/window/ExitSignals.h"
#include "platform/window/Services.h"
#include "tests/support/CertificateDialogFake.h"
#include "tests/support/TestAppContext.h"
#include "tests/ukey/UKeyFixture.h"
#include "tokens/CertFields.h"

namespace zeva::test {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
namespace components = zeva::platform::components;

// The threads this process runs now.
size_t ThreadCount() {
    std::error_code ec;
    size_t n = 0;
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
        ++n;
    return n;
}

class PanesTest : public UKeyTest {
protected:
    void SetUp() override {
        UKeyTest::SetUp();
        components::SetScript(nullptr);
        zp::com::SetCreationFails(components::CLSID_Vardex, false);
    }
    void TearDown() override {
        components::SetScript(nullptr);
        components::SetConfigText("{}");
        zp::com::SetCreationFails(components::CLSID_Vardex, false);
        UKeyTest::TearDown();
    }
    void Click(const char* button) { Control<dui::CButtonUI>(button)->Click(); }
    void Select(const char* list, int row) { ASSERT_TRUE(Control<dui::CListUI>(list)->SelectItem(row)); }
    Strings Texts() const {
        Strings texts;
        for (const auto& call : boxes.Calls())
            texts.push_back(call.text);
        return texts;
    }
    // A plugged token with its store certificates, shown.
    void ShowToken() {
        MakeToken("alice");
        OpenPage();
        Insert();
        view = CUKeyModel::GetInstance()->GetView();
        ASSERT_EQ(view.SignStoreCerts.size(), 1u);
        ASSERT_EQ(view.EncStoreCerts.size(), 1u);
        ASSERT_FALSE(view.info.EncCert.empty());
    }

    zp::FakeMessageBoxes boxes;
    UKeyView view;
};

// ---- row selection and the certificate dialog ----

TEST_F(PanesTest, ASelectedRowPutsItsValueInRedAndClearsTheOtherList) {
    ShowToken();
    auto* detail = Control<dui::CRichEditUI>("et_sign_detail_text");
    auto* sign = Control<dui::CListUI>("ls_sign_detail");
    auto* encrypt = Control<dui::CListUI>("ls_encrypt_detail");

    Select("ls_sign_detail", 1);
    EXPECT_EQ(Dlg().SelectedList(), 0);
    EXPECT_EQ(detail->GetText(), "Holder alice");
    EXPECT_EQ(detail->GetTextColor(), 0xFF0000u);

    Select("ls_encrypt_detail", 2);
    EXPECT_EQ(Dlg().SelectedList(), 1);
    EXPECT_EQ(sign->GetCurSel(), -1);
    EXPECT_EQ(detail->GetText(), encrypt->GetItemAt(2)->GetText(1));

    Select("ls_sign_detail", 3);
    EXPECT_EQ(encrypt->GetCurSel(), -1);
    EXPECT_EQ(detail->GetText(), sign->GetItemAt(3)->GetText(1));

    // Without a selected row only the list and the other list's selection change.
    ASSERT_TRUE(sign->SelectItem(-1));
    detail->SetText("kept");
    Dlg().OnEncryptDetailSelect();
    EXPECT_EQ(Dlg().SelectedList(), 1);
    EXPECT_EQ(detail->GetText(), "kept");
}

TEST_F(PanesTest, TheViewButtonsHandTheRightCertificateToTheDialog) {
    zp::FakeCertificateDialogs dialogs;
    ShowToken();
    Click("btn_sign_detail");  // nothing selected yet
    EXPECT_TRUE(dialogs.Shown().empty());

    Select("ls_sign_detail", 0);
    Click("btn_sign_detail");
    Select("ls_encrypt_detail", 0);
    Click("btn_sign_detail");
    Click("btn_encrypt_detail");
    EXPECT_EQ(dialogs.Shown(), (Strings{view.SignStoreCerts[0], view.EncStoreCerts[0], view.info.EncCert}));

    // Without the token's own encryption certificate the button does nothing, although the
    // encryption list shows the store's.
    CUKeyModel::GetInstance()->SetEncCert("");
    Click("btn_encrypt_detail");
    EXPECT_EQ(dialogs.Shown().size(), 3u);
    EXPECT_GT(Control<dui::CListUI>("ls_encrypt_detail")->GetCount(), 0);
}

// ---- export ----

TEST_F(PanesTest, ExportWritesTheChosenCertificateAndSaysSoOnlyWhenTheFileIsComplete) {
    zp::FakeFileDialogs files;
    ShowToken();
    const fs::path dir = folders.root() / "export";
    fs::create_directories(dir / "taken.cer");  // a folder where the file would go
    WriteFile(dir / "old.cer", "old bytes");

    struct Case {
        const char* name;
        const char* list;  // row selected before, or null
        const char* button;
        std::optional<std::string> chosen;
        std::vector<int> answers;  // to the replace question
        Strings boxes;
        std::string file;      // expected file, relative to dir
        std::string contents;  // "sign", "enc", "token-enc" or literal bytes
    };
    const Case cases[] = {
        {"no selection", nullptr, "btn_sign_export", "a", {}, {"请先点击选中需要导出的证书"}, "", ""},
        {"cancelled", "ls_sign_detail", "btn_sign_export", std::nullopt, {}, {}, "", ""},
        {"signing",
         "ls_sign_detail",
         "btn_sign_export",
         "sign",
         {},
         {"签名证书成功导出"},
         "sign.cer",
         "sign"},
        {"encryption list",
         "ls_encrypt_detail",
         "btn_sign_export",
         "enc",
         {},
         {"加密证书成功导出"},
         "enc.cer",
         "enc"},
        {"token's encryption",
         nullptr,
         "btn_encrypt_export",
         "tok",
         {},
         {"加密证书成功导出"},
         "tok.cer",
         "token-enc"},
        {"ends in .CER",
         "ls_sign_detail",
         "btn_sign_export",
         "UPPER.CER",
         {},
         {"签名证书成功导出"},
         "UPPER.CER",
         "sign"},
        {"existing kept",
         "ls_sign_detail",
         "btn_sign_export",
         "old",
         {zp::IDNO},
         {"old.cer 已存在。\n要替换它吗？"},
         "old.cer",
         "old bytes"},
        {"existing replaced",
         "ls_sign_detail",
         "btn_sign_export",
         "old.cer",
         {zp::IDYES},
         {"old.cer 已存在。\n要替换它吗？", "签名证书成功导出"},
         "old.cer",
         "sign"},
        {"no such folder", "ls_sign_detail", "btn_sign_export", "missing/x", {}, {}, "", ""},
        // A name under a file, as if it were a folder: nothing said, the file in the way kept.
        {"folder is a file", "ls_sign_detail", "btn_sign_export", "old.cer/x", {}, {}, "old.cer", "sign"},
        {"write fails",
         "ls_sign_detail",
         "btn_sign_export",
         "taken",
         {zp::IDYES},
         {"taken.cer 已存在。\n要替换它吗？", "证书导出失败"},
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.list)
            Select(c.list, 0);
        files.answers.clear();
        files.answers.push_back(c.chosen ? std::optional<std::string>((dir / *c.chosen).string())
                                         : std::nullopt);
        for (int a : c.answers)
            boxes.Answer(a);
        const size_t first = boxes.Calls().size();
        const size_t filesBefore = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
        Click(c.button);
        const Strings all = Texts();
        EXPECT_EQ(Strings(all.begin() + static_cast<std::ptrdiff_t>(first), all.end()), c.boxes);
        if (!c.file.empty()) {
            const std::string expected = std::string(c.contents) == "sign"        ? view.SignStoreCerts[0]
                                         : std::string(c.contents) == "enc"       ? view.EncStoreCerts[0]
                                         : std::string(c.contents) == "token-enc" ? view.info.EncCert
                                                                                  : c.contents;
            EXPECT_EQ(ReadFile(dir / c.file), expected);
        }
        // Nothing is left behind: no half file, no temporary.
        const size_t filesAfter = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
        EXPECT_LE(filesAfter, filesBefore + 1);
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_FALSE(zp::TempWriter(entry.path().filename().string())) << entry.path();
        // The chosen name never gets ".cer" twice.
        EXPECT_FALSE(fs::exists(dir / "UPPER.CER.cer"));
        EXPECT_TRUE(fs::is_directory(dir / "taken.cer"));
    }
    EXPECT_EQ(files.filters.size(), std::size(cases) - 1);
    for (const auto& f : files.filters)
        EXPECT_EQ(f, "证书文件 (*.cer)|*.cer");
}

// The export's success box is up when the session ends: the exit request closes it, so that the
// click's handler returns and the exit steps can run after it.
TEST_F(PanesTest, AnExitSignalClosesTheExportsSuccessBox) {
    zp::FakeFileDialogs files;
    ShowToken();
    Select("ls_sign_detail", 0);
    files.answers.push_back((folders.root() / "sign").string());
    zp::SetMessageBoxService(nullptr);  // the real box, on the offscreen screen
    bool asked = false;
    ASSERT_TRUE(zp::CatchExitSignals([&] {
        asked = true;
        zp::EndModalRuns();  // as the exit command does
    }));
    std::function<void()> endSession = [&] {
        if (!QApplication::activeModalWidget()) {
            QTimer::singleShot(10, endSession);
            return;
        }
        ::kill(::getpid(), SIGTERM);
    };
    QTimer::singleShot(10, endSession);
    // Only a box the signal failed to close meets it: closed from outside, so the test ends.
    bool fellBack = false;
    QTimer fallback;
    QObject::connect(&fallback, &QTimer::timeout, [&] {
        fellBack = true;
        fallback.setInterval(100);
        if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            box->reject();
    });
    fallback.start(10000);
    Click("btn_sign_export");
    fallback.stop();
    EXPECT_FALSE(fellBack);
    zp::ReleaseExitSignals();
    zp::ResumeGuiTasks();
    EXPECT_TRUE(asked);
    EXPECT_EQ(ReadFile(folders.root() / "sign.cer"), view.SignStoreCerts[0]);
}

// ---- seal viewer ----

class SealTest : public PanesTest {
protected:
    void OpenSealPage() {
        Settings("SealCheck=true");
        OpenPage();
        button = Control<dui::CButtonUI>("btn_seal_detail");
        ASSERT_TRUE(button->IsVisible());
    }
    bool WaitButtonBack() {
        return zp::PumpUntil([&] { return button->IsEnabled(); }, 5000);
    }
    dui::CButtonUI* button = nullptr;
};

// The component calls made so far, each as "component.slot(arguments)": "i:1" a number, "s:" an
// empty text, "s:NULL" no text at all.
Strings SealCalls() {
    Strings out;
    for (const auto& call : components::RecordedCalls()) {
        std::string args;
        for (const auto& v : call.in) {
            if (!args.empty())
                args += ",";
            if (const auto* i = std::get_if<std::int32_t>(&v))
                args += "i:" + std::to_string(*i);
            else if (const auto* b = std::get_if<zp::com::BSTR>(&v))
                args += *b ? "s:" + zp::Utf16ToUtf8(**b) : std::string("s:NULL");
            else
                args += "other";
        }
        out.push_back(call.component + "." + std::to_string(call.slot) + "(" + args + ")");
    }
    return out;
}

TEST_F(SealTest, TheButtonWaitsWhileTheViewerRunsAndComesBack) {
    ASSERT_TRUE(components::SetConfigText(R"({"VardexContext":{"slots":{"78":{"result":2}}}})"));
    OpenSealPage();
    const int live = components::LiveObjects();
    components::StartRecording();
    Click("btn_seal_detail");
    EXPECT_EQ(button->GetText(), "加载中..");
    EXPECT_FALSE(button->IsEnabled());
    ASSERT_TRUE(WaitButtonBack());
    EXPECT_EQ(button->GetText(), "查看签章");
    EXPECT_EQ(SealCalls(), (Strings{"VardexContext.19(i:1)", "VardexContext.47(i:1)", "VardexContext.77(s:)",
                                    "VardexContext.78()", "VardexContext.83()"}));
    EXPECT_TRUE(Texts().empty());
    EXPECT_EQ(components::LiveObjects(), live);  // the context and what 83 handed back are released

    components::StartRecording();
    EXPECT_EQ(CUKeyMgrDlg::CheckSealComponent(), 2);
    EXPECT_EQ(SealCalls(), (Strings{"VardexContext.19(i:1)", "VardexContext.47(i:1)", "VardexContext.77(s:)",
                                    "VardexContext.78()", "VardexContext.78()"}));
    zp::com::SetCreationFails(components::CLSID_Vardex, true);
    EXPECT_EQ(CUKeyMgrDlg::CheckSealComponent(), 0);
}

TEST_F(SealTest, EveryFailureIsToldAndGivesTheButtonBack) {
    struct Case {
        const char* config;
        bool creationFails;
        std::string text;
    };
    const Case cases[] = {
        {"{}", true, "VARDEX未注册！\r\n无法查看签章！"},
        {R"({"VardexContext":{"slots":{"77":{"result":1}}}})", false, "加载签章失败！"},
        {R"({"VardexContext":{"slots":{"77":{"hr":-2147467259}}}})", false, "加载签章失败！"},
        {R"({"VardexContext":{"slots":{"78":{"result":0}}}})", false, "没有找到签章！"},
        {R"({"VardexContext":{"slots":{"78":{"result":-3}}}})", false, "没有找到签章！"},
    };
    OpenSealPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " " + c.config);
        ASSERT_TRUE(components::SetConfigText(c.config));
        zp::com::SetCreationFails(components::CLSID_Vardex, c.creationFails);
        const size_t first = boxes.Calls().size();
        Click("btn_seal_detail");
        ASSERT_TRUE(WaitButtonBack());
        EXPECT_EQ(button->GetText(), "查看签章");
        const auto calls = boxes.Calls();
        ASSERT_EQ(calls.size(), first + 1);
        EXPECT_EQ(calls.back().text, c.text);
        EXPECT_NE(calls.back().thread, std::this_thread::get_id());  // shown from the viewer's thread
    }
}

TEST_F(SealTest, TheWindowMayGoWhileTheViewerWaits) {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false;
    std::atomic<bool> finished{false};
    components::SetScript([&](const components::CallRecord& call, zp::com::HRESULT* hr, zp::com::Value* out) {
        if (call.slot == 77) {
            std::unique_lock lock(m);
            entered = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
            *out = std::int32_t{0};
            *hr = 0;
            return true;
        }
        if (call.slot == 78) {
            *out = std::int32_t{1};
            *hr = 0;
            return true;
        }
        if (call.slot == 83)
            finished = true;
        return false;
    });
    OpenSealPage();
    const int live = components::LiveObjects();
    // A runtime helper thread that the process's first extra thread brings along (the thread
    // sanitizer's) exists before the count.
    std::thread([] {}).join();
    const size_t threads = ThreadCount();
    Click("btn_seal_detail");
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return entered; }));
    }
    page.reset();
    host.reset();
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    // The viewer ends on its own: its objects go, its post finds no window and its thread ends.
    ASSERT_TRUE(zp::PumpUntil(
        [&] { return finished.load() && components::LiveObjects() == live && ThreadCount() <= threads; },
        30000));
    zp::PumpMessages();
    EXPECT_TRUE(Texts().empty());
}

// ---- renewal button ----

TEST_F(PanesTest, TheRenewalButtonStartsTheProgramInsideTheWindowOrWithTheTestMarker) {
    struct Case {
        std::string setting;
        int daysLeft;  // -1: no encryption certificate on the token
        bool starts;
    };
    const Case cases[] = {
        {"30", 45, false}, {"30", 30, true},        {"30", 2, true},
        {"30", -1, true},  {"晨星演练", 300, true}, {"x", 3, false},
    };
    size_t starts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting + " / " + std::to_string(c.daysLeft));
        Settings("EnableDelayDays=" + c.setting + "\nAutoDelay=false");
        OpenPage();
        CUKeyModel::GetInstance()->SetEncCert(c.daysLeft < 0 ? std::string() : CertEndingIn(c.daysLeft));
        const size_t first = boxes.Calls().size();
        Click("btn_sign_delay");
        const Strings all = Texts();
        const Strings shown(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
        if (c.starts) {
            ++starts;
            EXPECT_TRUE(shown.empty());
            EXPECT_TRUE(zp::PumpUntil([&] { return RenewalStarts().size() == starts; }, 5000));
        } else {
            const int n = CAppSettings::DelayDaysFromText(c.setting);
            EXPECT_EQ(shown, Strings{"请于距离证书到期时间" + std::to_string(n) + "天内再进行延期操作"});
        }
        page.reset();
    }
    ASSERT_TRUE(RenewalProgramsEnded());
    EXPECT_EQ(RenewalStarts().size(), starts);
}

TEST_F(PanesTest, ARenewalProgramThatCannotStartIsLoggedNotShown) {
    CLogger::DestroyInstance();  // the log of this test's folders
    fs::remove(folders.program() / "zeva-molt-renewal");
    Settings("EnableDelayDays=晨星演练");
    OpenPage();
    Click("btn_sign_delay");
    EXPECT_TRUE(Texts().empty());
    std::string log;
    for (const auto& entry : fs::directory_iterator(folders.system() / "D" / "VASTRE"))
        log += ReadFile(entry.path());
    EXPECT_NE(log.find(" Error: renewal program could not start"), std::string::npos) << log;
    CLogger::DestroyInstance();
}

// ---- program end ----

// The window ends the token model while the key watcher, stopped only later by the shared
// context, may be in a pass that opens the token through that model.
TEST_F(PanesTest, TheWindowMayEndTheModelWhileTheKeyWatcherIsInAPass) {
    MakeToken("alice");
    CUsbThread watcher(DefaultTokenLayer(), 0);
    for (int i = 0; i < 30; ++i) {
        OpenPage();
        watcher.StartWatch(page->Window(), main.hwnd(), "", "");
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 10)));
        page.reset();
    }
    watcher.StopAndWait();
    // Whatever the last pass did, the model is usable and a new window starts from it.
    OpenPage();
    CUKeyModel::GetInstance()->Close();
    EXPECT_FALSE(CUKeyModel::GetInstance()->GetInfo().Device);
}

// The exit stops the workers on the UI thread while the watcher may be sending its token message
// to a window of that thread: the stop must not wait for the watcher without limit.
TEST_F(PanesTest, TheExitStopsTheWatcherWhileItsPassWaitsForTheUiThread) {
    MakeToken("alice");
    OpenPage();
    TestAppContext context;
    context.m_usbThread.StartWatch(page->Window(), main.hwnd(), "", "");
    // The pass has opened the token and registered its certificates; its message now waits for
    // this thread, which does not look.
    for (int i = 0; i < 200 && MyCount() == 0; ++i)
        std::this_thread::sleep_for(50ms);  // without pumping: the message must stay unanswered
    ASSERT_GT(MyCount(), 0u);
    {
        FailAfter bound(30);  // a stop that waits for the watcher without limit fails here
        context.StopWorkers();
    }
    // The windows go, as at the program's end; the pass then ends on its own.
    page.reset();
    EXPECT_TRUE(context.m_usbThread.WaitForEnd(5000));
}

}  // namespace
}  // namespace zeva::test

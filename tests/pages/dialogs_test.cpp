// The about and options windows: the version shown, the auto-run value with its autostart entry,
// the settings written on OK and nothing stored on Cancel or close.
#include <QTimer>

#include <functional>

#include "foundation/Logger.h"
#include "shell/dialogs/AboutDlg.h"
#include "shell/dialogs/ConfigDlg.h"
#include "tests/shell/ShellFixture.h"

namespace zeva::test {
namespace {

using namespace zeva::platform::dui;

constexpr unsigned kDialogStyle = 0x96C80000;

// Runs the window modally; `act` runs once the loop has started. The result of the run.
int RunWith(WindowImplBase& dialog, const std::function<void()>& act) {
    QTimer::singleShot(0, [act] { act(); });
    return dialog.ShowModal();
}

void Click(WindowImplBase& dialog, const std::string& name) {
    auto* button = dynamic_cast<CButtonUI*>(dialog.PaintManager().FindControl(name));
    ASSERT_NE(button, nullptr) << name;
    button->Click();
}

class Dialogs : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        context = std::make_unique<TestAppContext>();
    }
    std::optional<std::string> RunValue() const {
        std::optional<RegValue> v = Registry().GetValue(RegRoot::CurrentUser, REG_RUN_KEY, APP_NAME);
        return v ? std::optional<std::string>(v->AsString()) : std::nullopt;
    }
    std::string SettingsText() const { return ReadFile(folders.appdata() / "Config" / "ZEVA-MOLT.ini"); }
    // Opens the options window, sets the two options, and ends it with `button`.
    int Choose(bool autoRun, bool autoUpdate, const std::string& button, const std::string& program = "") {
        CConfigDlg dialog;
        if (!program.empty())
            dialog.m_programFile = program;
        dialog.Create(0, "", kDialogStyle, 0);
        auto* runOption = dynamic_cast<COptionUI*>(dialog.PaintManager().FindControl("opt_autorun"));
        auto* updateOption = dynamic_cast<COptionUI*>(dialog.PaintManager().FindControl("opt_autoupdate"));
        EXPECT_NE(runOption, nullptr);
        EXPECT_NE(updateOption, nullptr);
        if (!runOption || !updateOption)
            return -1;
        shownAutoRun = runOption->IsSelected();
        shownAutoUpdate = updateOption->IsSelected();
        const int result = RunWith(dialog, [&] {
            runOption->Selected(autoRun);
            updateOption->Selected(autoUpdate);
            Click(dialog, button);
        });
        savedAutoRun = runOption->IsSelected();
        return result;
    }

    ScopedEnv autostart{"ZEVA_AUTOSTART_DIR", (folders.root() / "autostart").string()};
    fs::path entry = folders.root() / "autostart" / "zeva-molt.desktop";
    bool shownAutoRun = false, shownAutoUpdate = false;
    bool savedAutoRun = false;  // the box once the window has ended
};

TEST_F(Dialogs, TheAboutWindowShowsTheInstalledVersion) {
    context->m_version = "3.2.1.7";
    for (const auto& [button, result] : {std::pair<const char*, int>{"btn_ok", 1}, {"btn_close", 2}}) {
        CAboutDlg about(*context);
        about.Create(0, "", kDialogStyle, 0);
        CControlUI* version = about.PaintManager().FindControl("txt_version");
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(version->GetText(), "版本 V3.2.1.7");
        EXPECT_EQ(RunWith(about, [&, button = button] { Click(about, button); }), result) << button;
    }
}

TEST_F(Dialogs, OkWritesTheAutoRunValueTheAutostartEntryAndTheSettings) {
    const std::string program = (folders.program() / "zeva-molt").string();
    ASSERT_EQ(Choose(true, true, "btn_ok", program), 1);
    EXPECT_EQ(RunValue(), program + " hidden");
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_NE(ReadFile(entry).find("Exec=\"" + program + "\" \"hidden\""), std::string::npos)
        << ReadFile(entry);
    EXPECT_TRUE(CAppSettings::GetInstance()->GetAutoRun());
    EXPECT_TRUE(CAppSettings::GetInstance()->GetAutoUpdate());

    // Kept: a fresh load of the settings shows them, and so does the window.
    CAppSettings::DestroyInstance();
    ASSERT_NE(CAppSettings::GetInstance(), nullptr);
    EXPECT_TRUE(CAppSettings::GetInstance()->GetAutoRun());
    EXPECT_TRUE(CAppSettings::GetInstance()->GetAutoUpdate());

    ASSERT_EQ(Choose(false, true, "btn_ok", program), 1);
    EXPECT_TRUE(shownAutoRun);
    EXPECT_TRUE(shownAutoUpdate);
    EXPECT_EQ(RunValue(), std::nullopt);
    EXPECT_FALSE(fs::exists(entry));
    CAppSettings::DestroyInstance();
    ASSERT_NE(CAppSettings::GetInstance(), nullptr);
    EXPECT_FALSE(CAppSettings::GetInstance()->GetAutoRun());
    EXPECT_TRUE(CAppSettings::GetInstance()->GetAutoUpdate());

    // Off while already off changes nothing.
    ASSERT_EQ(Choose(false, false, "btn_ok", program), 1);
    EXPECT_EQ(RunValue(), std::nullopt);
    EXPECT_FALSE(CAppSettings::GetInstance()->GetAutoUpdate());
}

// The box shows what the session will start: the autostart entry, not the flag. OK with the box
// ticked makes a removed entry again; unticked leaves none, whatever the value said.
TEST_F(Dialogs, TheAutoRunBoxShowsTheAutostartEntryAndOkMakesItAgain) {
    const std::string program = (folders.program() / "zeva-molt").string();
    ASSERT_TRUE(CAppSettings::GetInstance()->SetAutoRun(true));
    ASSERT_EQ(Choose(true, true, "btn_cancel", program), 2);
    EXPECT_FALSE(shownAutoRun);  // a settings copy that says on, but no entry

    ASSERT_EQ(Choose(true, true, "btn_ok", program), 1);
    const std::string made = ReadFile(entry);
    ASSERT_EQ(Choose(true, true, "btn_cancel", program), 2);
    EXPECT_TRUE(shownAutoRun);

    // Removed by the desktop's startup-applications tool: shown off, and made again by OK.
    fs::remove(entry);
    ASSERT_EQ(Choose(true, true, "btn_ok", program), 1);
    EXPECT_FALSE(shownAutoRun);
    EXPECT_EQ(ReadFile(entry), made);
    EXPECT_EQ(RunValue(), program + " hidden");

    // An entry that starts another program, or that the desktop switched off, is not this one's.
    const std::string other = std::string(made).replace(made.find(program), program.size(), "/opt/other");
    for (const std::string& text :
         {other, made + "Hidden=true\n", made + "X-GNOME-Autostart-enabled=false\n"}) {
        WriteFile(entry, text);
        ASSERT_EQ(Choose(true, true, "btn_cancel", program), 2);
        EXPECT_FALSE(shownAutoRun) << text;
    }

    // Off removes the entry also when no value stood behind it.
    WriteFile(entry, made);
    ASSERT_EQ(Registry().DeleteValue(RegRoot::CurrentUser, REG_RUN_KEY, APP_NAME), RegStatus::Ok);
    WriteFile(entry, made);
    ASSERT_EQ(Choose(false, true, "btn_ok", program), 1);
    EXPECT_TRUE(shownAutoRun);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(RunValue(), std::nullopt);
    EXPECT_FALSE(CAppSettings::GetInstance()->GetAutoRun());
}

TEST_F(Dialogs, CancelAndCloseStoreNothing) {
    const std::string settings = SettingsText();
    const bool autoRun = CAppSettings::GetInstance()->GetAutoRun();
    const bool autoUpdate = CAppSettings::GetInstance()->GetAutoUpdate();
    for (const char* button : {"btn_cancel", "btn_close"}) {
        EXPECT_EQ(Choose(!autoRun, !autoUpdate, button), 2) << button;
        EXPECT_FALSE(shownAutoRun);  // whatever the flag says, no autostart entry exists
        EXPECT_EQ(shownAutoUpdate, autoUpdate);
        EXPECT_EQ(RunValue(), std::nullopt);
        EXPECT_FALSE(fs::exists(entry));
        EXPECT_EQ(SettingsText(), settings);
        EXPECT_EQ(CAppSettings::GetInstance()->GetAutoRun().load(), autoRun);
        EXPECT_EQ(CAppSettings::GetInstance()->GetAutoUpdate().load(), autoUpdate);
    }
}

TEST_F(Dialogs, AProgramPathTooLongForTheValueIsNotWrittenAndTheFailureIsLogged) {
    const std::string program = "/" + std::string(300, 'p');
    ASSERT_EQ(Choose(true, false, "btn_ok", program), 1);
    EXPECT_EQ(RunValue(), std::nullopt);
    EXPECT_FALSE(fs::exists(entry));
    // The settings still follow the choice.
    EXPECT_TRUE(CAppSettings::GetInstance()->GetAutoRun());
    CLogger* log = CLogger::GetInstance();
    ASSERT_NE(log, nullptr);
    std::string text = ReadFile(log->GetFilePath());
    EXPECT_NE(text.find("Options not saved: the program path does not fit"), std::string::npos) << text;
}

// An autostart entry that cannot follow the choice fails the save, which is logged with why; the
// box then shows what the session will start.
TEST_F(Dialogs, AnAutostartEntryThatCannotBeWrittenFailsTheSave) {
    const fs::path folder = folders.root() / "autostart";
    const struct {
        const char* what;
        std::string program;
        std::function<void()> block;
        std::string why;
    } cases[] = {
        {"a program path no entry can hold", (folders.program() / "zeva\nmolt").string(), [] {},
         "the auto-run command cannot be written as an autostart entry"},
        {"a file in the autostart folder's place", (folders.program() / "zeva-molt").string(),
         [&] { WriteFile(folder, "a file where the folder belongs"); },
         "the autostart entry " + (folder / "zeva-molt.desktop").string() +
             " cannot be written: " + std::make_error_code(std::errc::not_a_directory).message()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        c.block();
        ASSERT_EQ(Choose(true, true, "btn_ok", c.program), 1);
        EXPECT_FALSE(savedAutoRun);
        EXPECT_FALSE(fs::is_regular_file(folder / "zeva-molt.desktop"));
        const std::string text = ReadFile(CLogger::GetInstance()->GetFilePath());
        EXPECT_NE(text.find("Options not saved: auto-run cannot be switched on: " + c.why), std::string::npos)
            << text;
    }
    // Once the entry can be written, the box shows it.
    fs::remove_all(folder);
    ASSERT_EQ(Choose(true, true, "btn_ok", (folders.program() / "zeva-molt").string()), 1);
    EXPECT_TRUE(savedAutoRun);
}

TEST_F(Dialogs, ASettingsFileThatCannotBeWrittenIsLoggedAndTheFlagsStillFollow) {
    ASSERT_NE(CAppSettings::GetInstance(), nullptr);
    // The loaded file is gone and a folder stands in its place: no write can succeed.
    fs::path ini = folders.appdata() / "Config" / "ZEVA-MOLT.ini";
    fs::remove(ini);
    fs::create_directory(ini);
    const std::string program = (folders.program() / "zeva-molt").string();
    ASSERT_EQ(Choose(true, true, "btn_ok", program), 1);
    EXPECT_EQ(RunValue(), program + " hidden");
    EXPECT_TRUE(CAppSettings::GetInstance()->GetAutoRun());
    EXPECT_TRUE(CAppSettings::GetInstance()->GetAutoUpdate());
    std::string text = ReadFile(CLogger::GetInstance()->GetFilePath());
    EXPECT_NE(text.find("Options not saved: AutoRun cannot be written"), std::string::npos) << text;
    EXPECT_NE(text.find("Options not saved: AutoUpdate cannot be written"), std::string::npos) << text;
}

}  // namespace
}  // namespace zeva::test

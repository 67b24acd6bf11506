// The application's start-up: the "hidden" word, a second instance, a missing settings file, and
// the exit steps.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "ShellFixture.h"
#include "shell/TarnelApp.h"

namespace zeva::test {
namespace {

TEST(HiddenWord, OnlyTheExactWordAsTheFileNameStartsHidden) {
    struct Case {
        std::vector<std::string> args;
        bool hidden;
    };
    const Case cases[] = {
        {{"hidden"}, true},
        {{"Hidden"}, false},
        {{"HIDDEN"}, false},
        {{}, false},
        {{"-x", "hidden"}, true},
        {{"/s", "hidden"}, true},
        {{"other", "hidden"}, false},
        {{"hidden", "x"}, true},
        {{"-hidden"}, false},
        {{"hidden "}, false},
        {{""}, false},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args)
            shown += "[" + a + "]";
        EXPECT_EQ(CTarnelApp::IsHiddenStart(c.args), c.hidden) << shown;
    }
}

class App : public ShellTest {
protected:
    // Runs the application's start-up; `inside` runs while the main window's loop runs, then the
    // window is ended by an exit request.
    // `requestFirst` makes the exit request before the start-up begins.
    bool Run(std::vector<std::string> args, const std::function<void(HWND main)>& inside,
             bool requestFirst = false) {
        context = std::make_unique<TestAppContext>();
        CTarnelApp app(*context, std::move(args), &CreatePage);
        // Once the main window's loop runs: what the test does there, then the exit request that
        // a session's end makes. (Gone with this call when no loop ever ran.)
        QTimer inLoop;
        inLoop.setSingleShot(true);
        QObject::connect(&inLoop, &QTimer::timeout, [&] {
            if (const HWND main = context->MainWnd()) {
                windows++;
                inside(main);
            }
            app.RequestExit();
        });
        inLoop.start(0);
        if (requestFirst)
            app.RequestExit();
        bool started = app.InitInstance();
        // The exit steps run again after a normal end.
        app.ExitInstance();
        return started;
    }
    static bool Visible(HWND main) { return WidgetOf(main) && WidgetOf(main)->isVisible(); }
    int windows = 0;
};

TEST_F(App, AHiddenStartShowsTheWindowOnlyThroughTheTray) {
    EXPECT_TRUE(Run({"hidden"}, [&](HWND main) {
        EXPECT_TRUE(context->m_startHidden.load());
        EXPECT_FALSE(Visible(main));
        SendMessage(main, WM_COMMAND, ID_TRAY_SHOW, 0);
        EXPECT_TRUE(Visible(main));
    }));
    EXPECT_EQ(windows, 1);

    WriteSettings(folders, server.Port());
    EXPECT_TRUE(Run({"Hidden"}, [&](HWND main) { EXPECT_TRUE(Visible(main)); }));
}

TEST_F(App, WithoutSettingsFileTheMessageComesAndNoWindow) {
    fs::remove(folders.appdata() / "Config" / "ZEVA-MOLT.ini");
    CAppSettings::DestroyInstance();
    EXPECT_FALSE(Run({}, [](HWND) {}));
    EXPECT_EQ(windows, 0);
    auto calls = boxes.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "配置文件信息被破坏, 请重新安装客户端软件!");
    EXPECT_EQ(calls[0].caption, APP_NAME);
    EXPECT_EQ(calls[0].owner, 0u);
    EXPECT_EQ(calls[0].type, MB_ICONERROR | MB_OK);
}

// An exit request (a session's end) during the start-up's box, before any main window: the box
// closes at once. One that came before the main window was made: none is opened.
TEST_F(App, AnExitRequestBeforeTheMainWindowEndsTheStartUpWithoutOne) {
    fs::remove(folders.appdata() / "Config" / "ZEVA-MOLT.ini");
    CAppSettings::DestroyInstance();
    context = std::make_unique<TestAppContext>();
    {
        SetMessageBoxService(nullptr);  // the real box, on the offscreen screen
        CTarnelApp app(*context, {}, &CreatePage);
        bool requested = false, leftUp = false;
        std::function<void()> whileUp = [&] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box) {
                QTimer::singleShot(10, whileUp);
                return;
            }
            requested = true;
            app.RequestExit();
            // The bound: a box the request left up is closed here, and the test fails.
            QTimer::singleShot(5000, box, [&leftUp, box] {
                leftUp = true;
                box->hide();
            });
        };
        QTimer::singleShot(10, whileUp);
        EXPECT_FALSE(app.InitInstance());
        SetMessageBoxService(&boxes);
        EXPECT_TRUE(requested);
        EXPECT_FALSE(leftUp);
        app.ExitInstance();
    }
    WriteSettings(folders, server.Port());
    EXPECT_TRUE(Run(
        {}, [&](HWND) {}, /*requestFirst=*/true));
    EXPECT_EQ(windows, 0);
}

TEST_F(App, ASecondInstanceEndsWithCodeZeroAndRestoresTheFirst) {
    EXPECT_TRUE(Run({"hidden"}, [&](HWND main) {
        ASSERT_FALSE(Visible(main));
        int code = RunInChild([&] {
            CTarnelApp second(*context, {});
            second.InitInstance();
            return 7;  // never reached: the second instance ends on its own
        });
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(PumpUntil([&] { return Visible(main); }, 5000));
    }));
}

TEST_F(App, WritesTheProgramPathOnlyWhenTheKeyHasNone) {
    Registry reg;
    const std::string key = std::string(REG_APP_KEY) + APP_NAME;
    // No key: nothing is created.
    EXPECT_TRUE(Run({}, [](HWND) {}));
    EXPECT_FALSE(reg.KeyExists(RegRoot::LocalMachine, key));

    ASSERT_TRUE(reg.CreateKey(RegRoot::LocalMachine, key));
    WriteSettings(folders, server.Port());
    EXPECT_TRUE(Run({}, [](HWND) {}));
    auto path = reg.GetValue(RegRoot::LocalMachine, key, "Path");
    ASSERT_TRUE(path);
    EXPECT_EQ(path->AsString(), fs::read_symlink("/proc/self/exe").string());

    ASSERT_TRUE(reg.SetValue(RegRoot::LocalMachine, key, "Path", RegValue::String("C:\\Other\\x.exe")));
    WriteSettings(folders, server.Port());
    EXPECT_TRUE(Run({}, [](HWND) {}));
    EXPECT_EQ(reg.GetValue(RegRoot::LocalMachine, key, "Path")->AsString(), "C:\\Other\\x.exe");
}

}  // namespace
}  // namespace zeva::test

// The renewal workers of the shared context and of the UKey manager look for the certificate
// component when the program starts; a message box a worker waits on lets go when the UI loop ends.
#include <QTimer>

#include <algorithm>

#include "platform/components/Components.h"
#include "shell/TarnelApp.h"
#include "tests/shell/ShellFixture.h"

namespace zeva::test {
namespace {

namespace components = zeva::platform::components;

class RenewalStartUp : public ShellTest {
protected:
    void TearDown() override {
        ResumeGuiTasks();  // the program's exit ended the UI loop; later tests have one again
        com::SetCreationFails(components::CLSID_Vardex, false);
        ShellTest::TearDown();
    }
    // The program's start-up up to its main window, which is then ended by the exit command.
    void Run() {
        context = std::make_unique<TestAppContext>();
        CTarnelApp app(*context, {}, &CreatePage);
        // Once the main window's loop runs, a session's end ends it.
        QTimer inLoop;
        inLoop.setSingleShot(true);
        QObject::connect(&inLoop, &QTimer::timeout, [&] {
            if (context->MainWnd())
                ++windows;
            app.RequestExit();
        });
        inLoop.start(0);
        app.InitInstance();
        app.ExitInstance();
    }
    size_t Missing() const {
        const auto calls = boxes.Calls();
        return static_cast<size_t>(std::count_if(calls.begin(), calls.end(),
                                                 [](const auto& c) { return c.text == "VARDEX未注册！"; }));
    }
    int windows = 0;
};

TEST_F(RenewalStartUp, AMissingComponentIsToldTwiceAtStartAndAWorkingOneNever) {
    com::SetCreationFails(components::CLSID_Vardex, true);
    Run();
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(Missing(), 2u);

    com::SetCreationFails(components::CLSID_Vardex, false);
    const size_t before = Missing();
    Run();
    EXPECT_EQ(windows, 2);
    EXPECT_EQ(Missing(), before);
}

TEST_F(RenewalStartUp, AMessageBoxAWorkerWaitsOnLetsGoWhenTheUiLoopEnds) {
    SetMessageBoxService(nullptr);  // the real boxes, which only the UI thread shows
    std::atomic<int> answer{0};
    std::thread worker([&] { answer = MessageBox(0, "延期成功，请重新插拔一下key", "ZEVA-MOLT", MB_OK); });
    std::this_thread::sleep_for(200ms);  // the box waits for a UI thread that never looks
    EXPECT_EQ(answer.load(), 0);
    EndGuiTasks();
    worker.join();
    EXPECT_EQ(answer.load(), IDOK);
    // Later boxes of other threads do not wait either, and a question is not agreed to.
    std::thread([&] { answer = MessageBox(0, "?", "ZEVA-MOLT", MB_YESNO); }).join();
    EXPECT_EQ(answer.load(), IDNO);
    ResumeGuiTasks();
}

}  // namespace
}  // namespace zeva::test

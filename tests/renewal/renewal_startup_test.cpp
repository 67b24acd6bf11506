// The renewal workers of the shared context and of the UKey manager look for the certificate
// component when the program starts; a message box a worker waits on lets go when the UI loop ends.
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/components/Components.h"
#include "shell/TarnelApp.h"
#include "tests/shell/ShellFixture.h"

namespace zeva::test {
namespace {

namespace components = zeva::platform::components;

// Takes the calls queued for the application object and drops them, counting them: a UI thread
// that sees another thread's request to it and never serves it.
class DroppedCalls : public QObject {
public:
    DroppedCalls() { QCoreApplication::instance()->installEventFilter(this); }
    ~DroppedCalls() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* target, QEvent* event) override {
        if (target != QCoreApplication::instance() || event->type() != QEvent::MetaCall)
            return false;
        ++count;
        return true;
    }
    int count = 0;
};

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
    DroppedCalls dropped;
    std::thread worker([&] { answer = MessageBox(0, "延期成功，请重新插拔一下key", "ZEVA-MOLT", MB_OK); });
    // The box's request reaches this thread, which never shows it: the worker still waits.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (dropped.count == 0 && std::chrono::steady_clock::now() < bound) {
        QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(dropped.count, 1);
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

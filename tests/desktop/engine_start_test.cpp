// The built program on a display of its own with GL (Xvfb): a hidden start maps neither the browser
// engine nor the GL drivers and starts no engine process; a start with the window shown loads them
// and shows the pages, and neither start writes anything on the terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/desktop/VirtualDisplay.h"
#include "tests/e2e/RunningProgram.h"
#include "tests/support/TestSupport.h"

namespace zeva::e2e {
namespace {

// The browser engine's helper processes among `root`'s descendants.
int EngineProcesses(pid_t root) {
    return test::CountDescendants(root, "QtWebEngine");
}

// Whether the start-up has made its last steps (the notice page downloaded and the first poll
// made) `times` times over the life of `program`'s platform server: whatever a start loads, it
// has loaded by then. False after a bound.
bool StartUpDone(const RunningProgram& program, size_t times) {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < bound) {
        if (program.Platform().RequestCount("/zevaCASData/client/notice/") >= times &&
            program.Platform().RequestCount("/zevaCAS/getEventMsg") >= times)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string Maps(pid_t pid) {
    return test::ReadFile("/proc/" + std::to_string(pid) + "/maps");
}

// On the virtual display (GL drivers there) and on Qt's offscreen platform (no GL context: the
// engine renders without GPU).
class EngineStart : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!GetParam())
            return;
        if (!display_.Start())
            GTEST_SKIP() << "no virtual display: " << display_.Error();
        program_.UseDisplay(std::getenv("DISPLAY"));
    }
    test::VirtualDisplay display_;
    RunningProgram program_;
};

TEST_P(EngineStart, AHiddenStartMapsNoEngineNorGlUntilTheWindowIsShown) {
    std::string why;
    ASSERT_TRUE(program_.Start(&why, {"hidden"})) << why;
    EXPECT_TRUE(StartUpDone(program_, 1));
    ASSERT_TRUE(program_.Running()) << program_.Output();
    const std::string hidden = Maps(program_.Pid());
    ASSERT_NE(hidden.find("libQt6Gui"), std::string::npos) << "maps not read";
    for (const char* library :
         {"libQt6WebEngineCore", "libQt6Quick.", "libzeva_webview", "libLLVM", "_dri.so", "libGLX_mesa"})
        EXPECT_EQ(hidden.find(library), std::string::npos) << library << " is mapped in a hidden start";
    EXPECT_EQ(EngineProcesses(program_.Pid()), 0);
    ASSERT_EQ(program_.SignalAndWait(SIGTERM, 30s), 0) << program_.Output();
    EXPECT_EQ(program_.Output(), "");

    // With the window shown, the engine comes and its pages load, still without a word.
    ASSERT_TRUE(program_.Start(&why)) << why;
    bool engine = false;
    for (int i = 0; i < 200 && !engine; ++i) {
        std::this_thread::sleep_for(100ms);
        engine = EngineProcesses(program_.Pid()) > 0;
    }
    EXPECT_TRUE(engine) << "no engine process with the window shown";
    EXPECT_TRUE(StartUpDone(program_, 2));
    const std::string shown = Maps(program_.Pid());
    EXPECT_NE(shown.find("libzeva_webview"), std::string::npos);
    EXPECT_NE(shown.find("libQt6WebEngineCore"), std::string::npos);
    ASSERT_EQ(program_.SignalAndWait(SIGTERM, 30s), 0) << program_.Output();
    EXPECT_EQ(program_.Output(), "");
}

INSTANTIATE_TEST_SUITE_P(Platforms, EngineStart, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "VirtualDisplay" : "Offscreen"; });

}  // namespace
}  // namespace zeva::e2e

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QImage>

#include <spawn.h>
#include <sys/wait.h>
#include <cstdlib>

#include "platform/window/Message.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace {

int RunTool(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // A sanitized tool would report the font library's caches as leaks at its end.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SkinViewer, WritesAPictureOfTheDefaultSkinWithChineseGlyphs) {
    zeva::platform::EnsureApplication();
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
        << "a font with Chinese glyphs is installed";
    const char* bin = std::getenv("ZEVA_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    zeva::test::TempDir dir;
    std::string out = (dir.path() / "about.png").string();
    std::string skin = std::string(bin) + "/skin/default/about.xml";
    ASSERT_EQ(RunTool({std::string(bin) + "/zeva-skinview", skin, "400", "260", out}), 0);
    QImage shot(QString::fromStdString(out));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(400, 260));
    // The title band of the layout is its own colour.
    EXPECT_EQ(shot.pixelColor(200, 5), QColor(0x1F, 0x5F, 0xAF));

    zeva::test::WriteFile(dir.path() / "bad.xml", "<Window><Label></Window>");
    EXPECT_EQ(
        RunTool({std::string(bin) + "/zeva-skinview", (dir.path() / "bad.xml").string(), "10", "10", out}),
        1);
    EXPECT_EQ(RunTool({std::string(bin) + "/zeva-skinview", skin, "0", "10", out}), 2);
}

}  // namespace

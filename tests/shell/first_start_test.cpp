// The first start's steps speak when they fail: one line in the log for each copy or registry
// write that could not be done, naming what and why; the other steps still run.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "foundation/Logger.h"
#include "shell/FirstStart.h"
#include "tests/support/TestSupport.h"

namespace zeva::test {
namespace {

namespace fs = std::filesystem;

class FirstStart : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(folders.program() / "config" / "ZEVA-MOLT.ini", "[ZEVA-MOLT]\nAutoRun=true\n");
        WriteFile(folders.program() / "config" / "service.html", "<p>offline</p>");
    }
    // The log's lines about the first start.
    std::string Told() const {
        std::string told;
        std::istringstream in(ReadFile(CLogger::GetInstance()->GetFilePath()));
        for (std::string line; std::getline(in, line);)
            if (line.find("first start: ") != std::string::npos)
                told += line.substr(line.find("first start: ")) + "\n";
        return told;
    }

    ScopedFolderMap folders;
    ScopedEnv autostart{"ZEVA_AUTOSTART_DIR", (folders.root() / "autostart").string()};
};

TEST_F(FirstStart, EachFailedCopyOrRegistryWriteIsOneLineNamingWhatAndWhy) {
    // A file where the page's folder and the registry's folder belong.
    WriteFile(folders.appdata() / "ZEVA", "in the way");
    WriteFile(folders.system() / "Registry", "in the way");
    zeva::shell::PrepareUserFolders();
    const std::string page = (folders.appdata() / "ZEVA" / "Data" / "service.html").string();
    const std::string told = Told();
    EXPECT_EQ(Occurrences(told, "\n"), 3u) << told;
    EXPECT_EQ(Occurrences(told, "first start: cannot copy " +
                                    (folders.program() / "config" / "service.html").string() + " to " + page +
                                    ": its folder cannot be made: "),
              1u)
        << told;
    const std::string registry =
        "the registry folder " + (folders.system() / "Registry").string() + " cannot be made";
    EXPECT_EQ(Occurrences(told, "first start: cannot write the installed version and path to the registry: " +
                                    registry),
              1u)
        << told;
    EXPECT_EQ(Occurrences(told, "first start: cannot switch auto-run on: " + registry), 1u) << told;
    // The settings copy, a step on its own, was made.
    EXPECT_EQ(ReadFile(folders.appdata() / "Config" / "ZEVA-MOLT.ini"), "[ZEVA-MOLT]\nAutoRun=true\n");
}

TEST_F(FirstStart, AnAutostartEntryThatCannotBeWrittenIsTold) {
    WriteFile(folders.root() / "autostart", "in the way");
    zeva::shell::PrepareUserFolders();
    const std::string told = Told();
    EXPECT_EQ(Occurrences(told, "\n"), 1u) << told;
    EXPECT_EQ(Occurrences(told, "first start: cannot switch auto-run on: the autostart entry " +
                                    (folders.root() / "autostart" / "zeva-molt.desktop").string() +
                                    " cannot be written: "),
              1u)
        << told;
    // Nothing else failed: a second start has nothing to copy and says nothing more.
    zeva::shell::PrepareUserFolders();
    EXPECT_EQ(Told(), told);
}

// A copy whose link into place fails (here: a folder with no room left for the name) is told with
// the link's own reason, and leaves no temporary file behind.
TEST_F(FirstStart, AFailedLinkIntoPlaceIsOneLineWithItsReason) {
    const fs::path config = folders.appdata() / "Config";
    fs::create_directories(config);
    constexpr int kNoNamespace = 77;
    // A file system of its own for the folder, with room for the temporary copy but not for the
    // second name the link adds; mounted in a mount namespace of a child, which runs the start.
    const int code = RunInChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", config.c_str(), "tmpfs", 0, "nr_inodes=2") != 0)
            return kNoNamespace;
        zeva::shell::PrepareUserFolders();
        return fs::is_empty(config) ? 0 : 1;
    });
    if (code == kNoNamespace)
        GTEST_SKIP() << "no mount namespace for a small file system";
    EXPECT_EQ(code, 0) << "the temporary copy was left behind";
    const std::string told = Told();
    EXPECT_EQ(Occurrences(told, "\n"), 1u) << told;
    EXPECT_EQ(Occurrences(told, "first start: cannot copy " +
                                    (folders.program() / "config" / "ZEVA-MOLT.ini").string() + " to " +
                                    (config / "ZEVA-MOLT.ini").string() + ": " + std::strerror(ENOSPC)),
              1u)
        << told;
}

}  // namespace
}  // namespace zeva::test

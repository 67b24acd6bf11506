// The whole program over files that are not what it keeps there: a FIFO or a link to /dev/zero as
// its registry or certificate-store file, and a runtime folder another user has planted.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "RunningProgram.h"

namespace zeva::e2e {
namespace {

using zeva::test::OddFile;

// The program starts, answers on its port, tells the file once in its log, and a session's end
// still runs its exit steps to the end: the odd file is read by none of them (a FIFO would hold a
// reader for good). The exit's wait is far above the exit's own limits (the log-out's 3 s).
TEST(OddFiles, TheProgramStartsAnswersTellsTheFileOnceAndStillEnds) {
    const struct {
        const char* name;
        fs::path file;  // under the program's folder tree
        OddFile kind;
    } cases[] = {
        {"registry file as a FIFO", "root/Registry/HKLM.dat", OddFile::Fifo},
        {"registry file as a link to /dev/zero", "root/Registry/HKLM.dat", OddFile::LinkToDevZero},
        {"store file as a FIFO", "root/certstores/CurrentUser/MY/0000000001.cer", OddFile::Fifo},
        {"store file as a link to /dev/zero", "root/certstores/CurrentUser/MY/0000000001.cer",
         OddFile::LinkToDevZero},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunningProgram program;
        const fs::path file = program.Root() / c.file;
        zeva::test::PlantOddFile(file, c.kind);
        std::string why;
        ASSERT_TRUE(program.Start(&why)) << why;
        Reply plain = PlainExchange(program.PlainPort(), {{0ms, Post("{\"ZEVAFunctionID\":63}")}});
        EXPECT_EQ(plain.received, kGoldenAnswer63);
        // Whatever reads the file at the start has done so once the main window answers.
        ASSERT_TRUE(program.Platform().WaitForRequests("/zevaCAS/tarnelAuth", 1, 20s));
        EXPECT_EQ(program.SignalAndWait(SIGTERM, 30s), 0) << program.Output();
        program.Stop();
        const std::string log = program.DailyLogTail(400);
        EXPECT_EQ(zeva::test::Occurrences(log, file.string() + " ignored: "), 1u) << log;
        EXPECT_TRUE(zeva::test::StillOddFile(file, c.kind));
    }
}

// A runtime folder another user made first, open to all, is never written into: the program
// refuses to start with one line naming it.
TEST(OddFiles, APlantedRuntimeFolderStopsTheStartWithOneLine) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder of another user";
    RunningProgram program;
    const fs::path planted = program.Root() / "tmp";
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(planted.c_str(), 0777), 0);
    std::string why;
    EXPECT_FALSE(program.Start(&why));
    const std::string line = "zeva-molt: not started: " + planted.string() +
                             " belongs to user 65534: it is not a folder only this user can write\n";
    EXPECT_EQ(zeva::test::Occurrences(program.Output(), line), 1u) << program.Output();
    EXPECT_TRUE(fs::is_empty(planted));
    // The ports were never taken for good: the program is gone.
    EXPECT_FALSE(program.Running());
}

}  // namespace
}  // namespace zeva::e2e

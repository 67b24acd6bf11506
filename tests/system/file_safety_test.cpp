// Owner-only folders for settings, keys and certificate stores, and the temporary files a killed
// writer leaves beside its target: recognised by their name and removed by the next open of the
// store or registry, never while their writer still runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/certstore/CertStore.h"
#include "platform/paths/FileSafety.h"
#include "platform/registry/Registry.h"
#include "tests/support/IgnoredFileLines.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace zeva::platform;
using zeva::test::OddFile;
using zeva::test::RunInChild;
using zeva::test::ScopedFolderMap;

fs::perms Mode(const fs::path& p) {
    return fs::status(p).permissions() & fs::perms::all;
}

std::vector<std::string> Hidden(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(".") && name != ".lock")
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A writer killed between its write and its rename: the child writes its temporary file as every
// writer does, then dies of SIGKILL. The file's name.
std::string KilledWriter(const fs::path& target) {
    fs::path temp;
    const int code = RunInChild([&] {
        fs::path mine;
        int fd = CreateTempBeside(target, 0600, &mine);
        if (fd < 0 || ::write(fd, "half", 4) != 4)
            return 1;
        std::raise(SIGKILL);
        return 2;
    });
    EXPECT_EQ(code, 128 + SIGKILL);
    for (const auto& e : fs::directory_iterator(target.parent_path()))
        if (TempWriter(e.path().filename().string()))
            temp = e.path();
    return temp.filename().string();
}

void MakeOld(const fs::path& file) {
    const struct timeval old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimes(file.c_str(), old), 0);
}

TEST(TempNames, CarryTheirWritersProcessId) {
    const fs::path made = TempBeside("/x/HKCU.dat");
    ASSERT_EQ(made.parent_path(), "/x");
    EXPECT_EQ(TempWriter(made.filename().string()), ::getpid());
    const std::pair<const char*, pid_t> cases[] = {
        {".HKCU.dat.123.0.zeva-tmp", 123},
        {".a.b.cer.77.12.zeva-tmp", 77},
        {"HKCU.dat.123.0.zeva-tmp", 0},  // not hidden
        {".HKCU.dat.123.zeva-tmp", 0},   // no counter
        {"..123.0.zeva-tmp", 0},         // no target name
        {".x.0.0.zeva-tmp", 0},
        {".x.-5.0.zeva-tmp", 0},
        {".x.99999999999.0.zeva-tmp", 0},
        {".x.12.0.zeva-tmp.cer", 0},
        {"HKCU.dat.tmp", 0},
        {".zeva-tmp", 0},
    };
    for (const auto& [name, pid] : cases) {
        SCOPED_TRACE(name);
        std::optional<pid_t> writer = TempWriter(name);
        EXPECT_EQ(writer.value_or(0), pid);
    }
}

// A replacing write leaves either the whole new content or the old file, and never its temporary
// file: a folder that takes no file, a target the rename cannot replace, a plain replacement.
TEST(ReplacingWrites, LeaveTheWholeNewFileOrTheOldOneAndNoTemporary) {
    zeva::test::TempDir tmp;
    const fs::path dir = tmp.path();
    zeva::test::WriteFile(dir / "old.txt", "old");
    fs::create_directories(dir / "folder" / "inside");

    EXPECT_EQ(WriteReplacing(dir / "missing" / "a.txt", "new", 0600), ReplaceResult::NotOpened);
    EXPECT_EQ(WriteReplacing(dir / "folder", "new", 0600), ReplaceResult::Failed);
    EXPECT_TRUE(fs::is_directory(dir / "folder" / "inside"));
    EXPECT_EQ(WriteReplacing(dir / "old.txt", "new", 0600, 0640), ReplaceResult::Written);
    EXPECT_EQ(zeva::test::ReadFile(dir / "old.txt"), "new");
    EXPECT_EQ(Mode(dir / "old.txt"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Hidden(dir), std::vector<std::string>{});
}

TEST(StaleTemps, TheNextOpenOfAStoreOrTheRegistryRemovesWhatAKilledWriterLeft) {
    ScopedFolderMap folders;
    const fs::path my = CurrentUserStoresFolder() / "MY";
    const fs::path reg = folders.system() / "Registry";
    ASSERT_TRUE(CertStore::OpenCurrentUser("MY"));
    Registry registry;
    ASSERT_TRUE(registry.CreateKey(RegRoot::CurrentUser, "Software\\Test"));

    for (const fs::path& dir : {my, reg}) {
        SCOPED_TRACE(dir.string());
        const std::string killed = KilledWriter(dir / "0000000001.prop");
        ASSERT_FALSE(killed.empty());
        // This process is alive and may be writing: its own fresh file stays, an old one goes.
        fs::path writing, stuck;
        ::close(CreateTempBeside(dir / "a", 0600, &writing));
        ::close(CreateTempBeside(dir / "b", 0600, &stuck));
        MakeOld(stuck);
        // Names earlier versions used, and files that only look alike.
        zeva::test::WriteFile(dir / "HKCU.dat.tmp", "x");
        zeva::test::WriteFile(dir / ".tmp-999999999-0-0000000002.cer", "x");
        zeva::test::WriteFile(dir / ".notes.txt", "x");
        fs::create_directory(dir / ".d.1.0.zeva-tmp");
        ASSERT_EQ(Hidden(dir).size(), 6u);

        if (dir == my)
            ASSERT_TRUE(CertStore::OpenCurrentUser("my"));
        else
            ASSERT_TRUE(registry.KeyExists(RegRoot::CurrentUser, "Software\\Test"));
        std::vector<std::string> expected = {".d.1.0.zeva-tmp", ".notes.txt", writing.filename().string()};
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> left = Hidden(dir);
        if (dir == my) {
            EXPECT_TRUE(fs::exists(dir / "HKCU.dat.tmp"));                      // not a store's name
            EXPECT_FALSE(fs::exists(dir / ".tmp-999999999-0-0000000002.cer"));  // an earlier store's
        } else
            EXPECT_TRUE(fs::exists(dir / ".tmp-999999999-0-0000000002.cer"));  // not the registry's
        std::erase(left, ".tmp-999999999-0-0000000002.cer");
        EXPECT_EQ(left, expected);
        fs::remove(writing);
        fs::remove(dir / ".d.1.0.zeva-tmp");
    }
    // Only the registry knows its own fixed earlier name; it goes at the next change, and so does
    // what a killed writer left since: writes clear them as reads do.
    const std::string killed = KilledWriter(reg / "HKLM.dat");
    ASSERT_FALSE(killed.empty());
    ASSERT_TRUE(registry.CreateKey(RegRoot::CurrentUser, "Software\\Other"));
    EXPECT_FALSE(fs::exists(reg / "HKCU.dat.tmp"));
    EXPECT_FALSE(fs::exists(reg / killed));
}

// A writer that is alive but another user's (kill answers EPERM) may still be writing: its file
// stays. Seen from a child that runs as another user, this (root) process is such a writer.
TEST(StaleTemps, AWriterOfAnotherUserThatIsAliveKeepsItsFile) {
    zeva::test::TempDir tmp;
    const fs::path dir = tmp.path() / "shared";
    fs::create_directory(dir);
    const pid_t other = ::geteuid() == 0 ? ::getpid() : 1;
    if (::geteuid() != 0 && !(::kill(1, 0) != 0 && errno == EPERM))
        GTEST_SKIP() << "needs root, or a process 1 that this user may not signal";
    const fs::path alive = dir / (".HKCU.dat." + std::to_string(other) + ".0.zeva-tmp");
    const std::string gone = KilledWriter(dir / "HKCU.dat");
    ASSERT_FALSE(gone.empty());
    zeva::test::WriteFile(alive, "half");
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0) {
        // The child's own folder and files, so that only the writer's life decides.
        for (const auto& e : fs::directory_iterator(dir))
            ASSERT_EQ(::chown(e.path().c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    }
    const int code = RunInChild([&] {
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            return 3;
        return RemoveStaleTemps(dir) == 1 ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(fs::exists(alive));
    EXPECT_FALSE(fs::exists(dir / gone));
}

// The program's own files are read only when they are regular files within their limit: anything
// else must neither block nor feed the reader without end.
TEST(LocalFiles, AreReadOnlyWhenRegularAndWithinTheirLimit) {
    zeva::test::FailAfter bound(60);
    zeva::test::TempDir tmp;
    const fs::path dir = tmp.path();
    constexpr size_t kLimit = 4096;
    zeva::test::WriteFile(dir / "fine", "key=value\n");
    zeva::test::WriteFile(dir / "full", std::string(kLimit, 'x'));
    zeva::test::PlantOddFile(dir / "fifo", OddFile::Fifo);
    zeva::test::PlantOddFile(dir / "zero", OddFile::LinkToDevZero);
    zeva::test::PlantOddFile(dir / "large", OddFile::Large, kLimit + 1);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "fine", dir / "link");

    using Status = LocalFile::Status;
    struct Case {
        const char* name;
        Status status;
        const char* why;
    } cases[] = {
        {"fine", Status::Read, ""},
        {"full", Status::Read, ""},
        {"link", Status::Read, ""},  // a link to a regular file reads as that file
        {"missing", Status::Missing, ""},
        {"fifo", Status::Refused, "is not a regular file"},
        {"zero", Status::Refused, "is not a regular file"},
        {"folder", Status::Refused, "is not a regular file"},
        {"large", Status::Refused, "is larger than 4096 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalFile read = ReadLocalFile(dir / c.name, kLimit);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.why, c.why);
        if (c.status == Status::Read)
            EXPECT_EQ(read.bytes, zeva::test::ReadFile(dir / c.name));
        else
            EXPECT_EQ(read.bytes, "");
    }
}

TEST(LocalFiles, AnIgnoredFileIsToldOncePerReasonAndEarlyLinesWaitForTheReport) {
    zeva::test::TempDir tmp;
    const fs::path a = tmp.path() / "a.dat", b = tmp.path() / "b.dat";
    ReportIgnoredFile(a, "is not a regular file");  // before the program set its report
    zeva::test::IgnoredFileLines lines;
    ReportIgnoredFile(a, "is not a regular file");
    ReportIgnoredFile(b, "cannot be parsed");
    ReportIgnoredFile(b, "cannot be parsed");
    ReportIgnoredFile(b, "is larger than 9 bytes");
    EXPECT_EQ(lines.Lines(), (std::vector<std::string>{a.string() + " ignored: is not a regular file",
                                                       b.string() + " ignored: cannot be parsed",
                                                       b.string() + " ignored: is larger than 9 bytes"}));
}

TEST(PrivateFolders, SettingsKeysAndStoresAreOwnerOnly) {
    ScopedFolderMap folders;
    ASSERT_TRUE(CertStore::OpenCurrentUser("Root"));
    for (fs::path p = CurrentUserStoresFolder() / "Root"; p != folders.system(); p = p.parent_path())
        EXPECT_EQ(Mode(p), fs::perms::owner_all) << p;
    Registry registry;
    ASSERT_TRUE(registry.CreateKey(RegRoot::LocalMachine, "Software\\Test"));
    EXPECT_EQ(Mode(folders.system() / "Registry"), fs::perms::owner_all);

    // A folder an earlier version made open to others is narrowed; one of another owner or a
    // file in the way is left alone.
    const fs::path old = folders.root() / "old" / "deeper";
    fs::create_directories(old);
    fs::permissions(old, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec);
    EXPECT_TRUE(MakePrivateFolder(old));
    EXPECT_EQ(Mode(old), fs::perms::owner_all);
    EXPECT_NE(Mode(old.parent_path()), fs::perms::owner_all);
    // A shared sticky folder (a temporary folder an override points at /tmp) keeps its mode.
    const fs::path shared = folders.root() / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    EXPECT_TRUE(MakePrivateFolder(shared));
    EXPECT_EQ(fs::status(shared).permissions(), fs::perms::all | fs::perms::sticky_bit);
    zeva::test::WriteFile(folders.root() / "file", "x");
    EXPECT_FALSE(MakePrivateFolder(folders.root() / "file"));
    EXPECT_FALSE(MakePrivateFolder(folders.root() / "file" / "below"));
}

}  // namespace

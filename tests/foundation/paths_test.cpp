#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <functional>

#include "foundation/MutexLock.h"
#include "foundation/Util.h"
#include "platform/paths/FileSafety.h"
#include "platform/paths/Paths.h"
#include "tests/support/TestSupport.h"

using namespace zeva::platform;
using zeva::test::ScopedFolderMap;

namespace {

TEST(FolderMap, FoldersFollowTheEnvironment) {
    ScopedFolderMap map;
    EXPECT_EQ(CUtil::GetModuleFolder(), map.program().string() + "\\");
    EXPECT_EQ(CUtil::GetAppDataFolder(), map.appdata().string() + "\\");
    EXPECT_EQ(CUtil::GetTempFolder(), map.appdata().string() + "\\ZEVA\\Temp\\");
    EXPECT_EQ(CUtil::GetImageFolder(), map.appdata().string() + "\\ZEVA\\Image\\");
    EXPECT_EQ(CUtil::GetAppFolder(), map.appdata().string() + "\\ZEVA\\App\\");
    EXPECT_EQ(*NativePath(CUtil::GetSystemFolder()), map.system() / "C" / "Windows" / "System32");
    EXPECT_EQ(DriveFolder('d'), map.system() / "D");
}

TEST(NativePath, MapsWindowsTextsUnderTheirBase) {
    ScopedFolderMap map;
    zeva::test::WriteFile(map.program() / "config" / "provider.xml", "x");
    zeva::test::WriteFile(map.program() / "Skin" / "Default" / "main.xml", "x");

    struct Case {
        std::string text;
        std::optional<fs::path> want;
    } cases[] = {
        // An existing folder is found whatever the case of the text.
        {map.program().string() + "\\Config\\provider.xml", map.program() / "config" / "provider.xml"},
        {map.program().string() + "\\skin\\default\\MAIN.XML",
         map.program() / "Skin" / "Default" / "main.xml"},
        // A missing component is kept as written (so it can be created).
        {map.program().string() + "\\Data\\new.txt", map.program() / "Data" / "new.txt"},
        // Drive letters live under the system root.
        {"D:\\VASTRE\\", map.system() / "D" / "VASTRE"},
        {"c:/Windows/System32", map.system() / "C" / "Windows" / "System32"},
        // Empty components and "." are dropped.
        {map.program().string() + "\\config\\\\.\\provider.xml", map.program() / "config" / "provider.xml"},
        // Nothing leaves the base.
        {map.program().string() + "\\..\\secret", std::nullopt},
        {map.program().string() + "\\config\\..\\..\\x", std::nullopt},
        {"D:\\..\\C\\x", std::nullopt},
        {map.program().string() + "\\C:\\x", std::nullopt},
        // A text without backslash is a native path already.
        {"/etc/hostname", fs::path("/etc/hostname")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NativePath(c.text), c.want) << c.text;
    }
}

TEST(NativePath, RefusesALinkOutOfItsBase) {
    ScopedFolderMap map;
    fs::create_directories(map.program());
    fs::create_directory_symlink("/etc", map.program() / "out");
    EXPECT_FALSE(NativePath(map.program().string() + "\\out\\hostname").has_value());
}

TEST(FolderMap, TempFolderIsPrivate) {
    ScopedFolderMap map;
    zeva::test::ScopedEnv tmp("ZEVA_TMP", (map.root() / "private").string());
    fs::path t = TempFolder();
    EXPECT_TRUE(fs::is_directory(t));
    EXPECT_EQ(fs::status(t).permissions() & fs::perms::all, fs::perms::owner_all);
}

// The runtime folder (lock, socket, lock files) must be one only this user can write. One that
// fails the check is never written into nor changed (what others left in it stays theirs): the
// process gets a fresh private folder, and the program is told why, to refuse its start.
TEST(RuntimeFolder, APlantedFolderIsNeverUsed) {
    ScopedFolderMap map;
    const fs::path tmpdir = map.root() / "shared-tmp";
    fs::create_directories(tmpdir);
    fs::permissions(tmpdir, fs::perms::all | fs::perms::sticky_bit);
    zeva::test::ScopedEnv noOverride("ZEVA_TMP", std::nullopt);
    zeva::test::ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    zeva::test::ScopedEnv tmp("TMPDIR", tmpdir.string());
    zeva::test::ScopedEnv noSession("ZEVA_RUN_USER_DIR", (map.root() / "no-sessions").string());
    const fs::path usual = tmpdir / ("zeva-molt-" + std::to_string(::getuid()));
    const bool root = ::geteuid() == 0;

    struct Case {
        const char* name;
        std::function<void()> plant;
        const char* why;  // empty: the folder passes
        fs::perms mode;   // the folder's mode afterwards, when it is one
    } cases[] = {
        {"missing: made private", [] {}, "", fs::perms::owner_all},
        {"ours, others may look in: kept as it is",
         [&] {
             fs::create_directory(usual);
             fs::permissions(usual, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
         },
         "", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec},
        {"ours, group may write",
         [&] {
             fs::create_directory(usual);
             fs::permissions(usual, fs::perms::owner_all | fs::perms::group_all);
         },
         "may be written by others (mode 0770)", fs::perms::owner_all | fs::perms::group_all},
        {"ours, open to all",
         [&] {
             fs::create_directory(usual);
             fs::permissions(usual, fs::perms::all);
         },
         "may be written by others (mode 0777)", fs::perms::all},
        {"a link to a private folder",
         [&] {
             fs::create_directory(map.root() / "elsewhere");
             fs::permissions(map.root() / "elsewhere",
                             fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
             fs::create_directory_symlink(map.root() / "elsewhere", usual);
         },
         "is a link", fs::perms::none},
        {"a file", [&] { zeva::test::WriteFile(usual, "x"); }, "is not a folder", fs::perms::none},
        {"another user's, open to all",
         [&] {
             fs::create_directory(usual);
             fs::permissions(usual, fs::perms::all);
             if (root) {
                 ASSERT_EQ(::chown(usual.c_str(), 65534, 65534), 0);
             }
         },
         "belongs to user 65534", fs::perms::all},
        {"ours and sticky, open to all",
         [&] {
             fs::create_directory(usual);
             fs::permissions(usual, fs::perms::all | fs::perms::sticky_bit);
         },
         "may be written by others (mode 1777)", fs::perms::all | fs::perms::sticky_bit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.why).starts_with("belongs") && !root)
            continue;  // only root can give a folder away
        std::error_code ec;
        fs::remove_all(usual, ec);
        c.plant();
        const fs::path used = TempFolder();
        std::optional<std::string> problem = TempFolderProblem();
        if (fs::is_directory(fs::symlink_status(usual))) {
            EXPECT_EQ(fs::status(usual).permissions(), c.mode);
        }
        if (!*c.why) {
            EXPECT_EQ(used, usual);
            EXPECT_EQ(problem, std::nullopt);
            continue;
        }
        ASSERT_TRUE(problem);
        EXPECT_EQ(*problem, usual.string() + " " + c.why + ": it is not a folder only this user can write");
        // Everything that would go there goes to a fresh private folder of this process.
        EXPECT_NE(used, usual);
        EXPECT_EQ(TempFolder(), used);
        EXPECT_EQ(zeva::platform::PrivateFolderProblem(used), std::nullopt);
        CMutexLockEx lock("planted");
        EXPECT_TRUE(fs::exists(used / CMutexLockEx::LockFileName("planted")));
        if (fs::is_directory(fs::symlink_status(usual))) {
            EXPECT_TRUE(fs::is_empty(usual));
        }
        if (fs::exists(map.root() / "elsewhere")) {
            // Nothing written through the link, and the folder it points at not narrowed either.
            EXPECT_TRUE(fs::is_empty(map.root() / "elsewhere"));
            EXPECT_EQ(fs::status(map.root() / "elsewhere").permissions(),
                      fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        }
    }
}

// The session's runtime folder is used when it is this user's alone; ZEVA_TMP names the folder
// itself and is checked like any other.
TEST(RuntimeFolder, TheSessionFolderOrTheOverride) {
    ScopedFolderMap map;
    const fs::path session = map.root() / "run-user";
    fs::create_directories(session);
    fs::permissions(session, fs::perms::owner_all);
    zeva::test::ScopedEnv noOverride("ZEVA_TMP", std::nullopt);
    zeva::test::ScopedEnv runtime("XDG_RUNTIME_DIR", session.string());
    zeva::test::ScopedEnv tmp("TMPDIR", map.root().string());
    zeva::test::ScopedEnv noSession("ZEVA_RUN_USER_DIR", (map.root() / "no-sessions").string());
    EXPECT_EQ(TempFolder(), session / "zeva-molt");
    EXPECT_EQ(fs::status(session / "zeva-molt").permissions(), fs::perms::owner_all);

    // A session folder others may write is passed over.
    fs::permissions(session, fs::perms::all);
    EXPECT_EQ(TempFolder(), map.root() / ("zeva-molt-" + std::to_string(::getuid())));

    zeva::test::ScopedEnv over("ZEVA_TMP", (map.root() / "mine").string());
    EXPECT_EQ(TempFolder(), map.root() / "mine");
    fs::permissions(map.root() / "mine", fs::perms::all | fs::perms::sticky_bit);
    EXPECT_TRUE(TempFolderProblem());
    EXPECT_NE(TempFolder(), map.root() / "mine");
}

// A start without XDG_RUNTIME_DIR (su, ssh, a bare terminal) finds the folder a desktop start of the
// same user finds, when the user has a session folder: one lock for every start of the user.
TEST(RuntimeFolder, AStartWithoutTheVariableFindsTheSessionFolder) {
    ScopedFolderMap map;
    const fs::path base = map.root() / "run-user";
    const fs::path session = base / std::to_string(::getuid());
    const fs::path other = map.root() / "elsewhere";
    fs::create_directories(base);
    fs::create_directories(other);
    zeva::test::ScopedEnv noOverride("ZEVA_TMP", std::nullopt);
    zeva::test::ScopedEnv sessions("ZEVA_RUN_USER_DIR", base.string());
    zeva::test::ScopedEnv tmp("TMPDIR", map.root().string());
    const fs::path inTmp = map.root() / ("zeva-molt-" + std::to_string(::getuid()));
    const bool root = ::geteuid() == 0;

    struct Case {
        const char* name;
        std::function<void()> make;
        bool used;  // the session folder is taken
    } cases[] = {
        {"private", [&] { fs::create_directory(session), fs::permissions(session, fs::perms::owner_all); },
         true},
        {"missing", [] {}, false},
        {"others may enter",
         [&] {
             fs::create_directory(session);
             fs::permissions(session, fs::perms::owner_all | fs::perms::others_exec);
         },
         false},
        {"a link to a private folder",
         [&] {
             fs::permissions(other, fs::perms::owner_all);
             fs::create_directory_symlink(other, session);
         },
         false},
        {"another user's",
         [&] {
             fs::create_directory(session);
             fs::permissions(session, fs::perms::owner_all);
             ASSERT_EQ(::chown(session.c_str(), 65534, 65534), 0);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "another user's" && !root)
            continue;  // only root can give a folder away
        std::error_code ec;
        fs::remove_all(session, ec);
        fs::remove_all(inTmp, ec);
        c.make();
        {
            zeva::test::ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
            EXPECT_EQ(TempFolder(), c.used ? session / "zeva-molt" : inTmp);
            EXPECT_EQ(TempFolderProblem(), std::nullopt);
        }
        if (c.used) {
            // The desktop's start names the same folder.
            zeva::test::ScopedEnv runtime("XDG_RUNTIME_DIR", session.string());
            EXPECT_EQ(TempFolder(), session / "zeva-molt");
        }
    }
    // The override still wins.
    fs::remove_all(session);
    fs::create_directory(session);
    fs::permissions(session, fs::perms::owner_all);
    zeva::test::ScopedEnv over("ZEVA_TMP", (map.root() / "mine").string());
    EXPECT_EQ(TempFolder(), map.root() / "mine");
}

// Where no private folder can be made at all, nothing goes to the current folder: the runtime
// folder is empty, a lock file cannot be made and the program is told why. (The last way out, a
// fresh folder in /tmp, is closed by a read-only /tmp in a mount namespace of a child.)
TEST(RuntimeFolder, WithoutAnyPrivateFolderNothingGoesToTheCurrentFolder) {
    ScopedFolderMap map;
    zeva::test::WriteFile(map.root() / "file", "in the way");
    const fs::path cwd = map.root() / "cwd";
    fs::create_directories(cwd);
    constexpr int kNoNamespace = 77;
    const int code = zeva::test::RunInChild([&] {
        // Into the folder first: the test's tree lies below /tmp, hidden once /tmp is covered.
        if (::chdir(cwd.c_str()) != 0)
            return 2;
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", "/tmp", "tmpfs", MS_RDONLY, nullptr) != 0)
            return kNoNamespace;
        ::setenv("ZEVA_TMP", (map.root() / "file" / "tmp").c_str(), 1);
        ::setenv("TMPDIR", (map.root() / "file").c_str(), 1);
        int failed = 0;
        if (!TempFolder().empty())
            failed |= 4;
        if (!TempFolderProblem())
            failed |= 8;
        CMutexLockEx lock("nowhere");
        if (lock.LastError() == 0)
            failed |= 16;
        return failed;
    });
    if (code == kNoNamespace)
        GTEST_SKIP() << "no mount namespace for a read-only /tmp";
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(fs::is_empty(cwd));
}

}  // namespace

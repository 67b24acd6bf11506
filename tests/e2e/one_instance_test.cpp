// One instance per user, wherever it starts: a start without the desktop's XDG_RUNTIME_DIR finds
// the instance a desktop start made, and what another user planted in the runtime folder (a lock
// that is a link to a file they hold, a socket they listen on) is never used nor spoken to.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "RunningProgram.h"
#include "tests/support/TestSupport.h"

namespace zeva::e2e {
namespace {

// The program's single-instance name: its lock and socket are this name with ".lock" and ".sock".
constexpr char kInstance[] = "{39C301D5-CB21-4BFD-8F30-A722B97FF75B}";

// Whether the program's window has been shown: the page view's module is loaded only then.
bool WindowShown(pid_t pid) {
    return zeva::test::ReadFile("/proc/" + std::to_string(pid) + "/maps").find("libzeva_webview") !=
           std::string::npos;
}

// The desktop's start (XDG_RUNTIME_DIR names the session folder) and then one from su, ssh or a
// bare terminal (no such variable, the session folder there): the second finds the first, asks it
// to restore its window and ends, as any second start does.
TEST(OneInstance, AStartWithoutTheSessionVariableRestoresTheDesktopsInstance) {
    RunningProgram program;
    const fs::path base = program.Root() / "run-user";
    const fs::path session = base / std::to_string(::getuid());
    fs::create_directories(session);
    fs::permissions(session, fs::perms::owner_all, fs::perm_options::replace);
    program.SetEnv("ZEVA_TMP", std::nullopt);
    program.SetEnv("ZEVA_RUN_USER_DIR", base.string());
    program.SetEnv("XDG_RUNTIME_DIR", session.string());
    std::string why;
    ASSERT_TRUE(program.Start(&why, {"hidden"})) << why;
    ASSERT_TRUE(
        WaitFor([&] { return fs::exists(session / "zeva-molt" / (std::string(kInstance) + ".sock")); }, 30s));
    // With the page view built, the window's first showing loads it: not yet in a hidden start.
    const bool pageView = fs::exists(program.ProgramFolder() / "libzeva_webview.so");
    EXPECT_FALSE(WindowShown(program.Pid()));

    program.SetEnv("XDG_RUNTIME_DIR", std::nullopt);
    const fs::path output = program.Root() / "second.out";
    const pid_t second = zeva::test::SpawnWithOutput(program.ProgramFolder() / "zeva-molt", {},
                                                     program.Environment(), output, program.Root());
    ASSERT_GT(second, 0);
    int status = -1;
    // A second instance that ran beside the first would stay (with the box about its ports).
    const bool ended = WaitFor([&] { return ::waitpid(second, &status, WNOHANG) == second; }, 60s);
    if (!ended)
        zeva::test::StopProcess(second, 5s);
    ASSERT_TRUE(ended) << "the second start runs beside the first:\n" << zeva::test::ReadFile(output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(zeva::test::ReadFile(output).find("zeva-molt:"), std::string::npos)
        << zeva::test::ReadFile(output);
    if (pageView) {
        EXPECT_TRUE(WaitFor([&] { return WindowShown(program.Pid()); }, 60s)) << "the first was not restored";
    }
    EXPECT_TRUE(program.Running());
    EXPECT_EQ(program.SignalAndWait(SIGTERM, 30s), 0) << program.Output();
}

// Another user's listener and lock, run in a child that has become user nobody: it holds
// `lockFile` locked, listens on `socketFile`, and for each connection writes to `report` the
// first byte it received ('-' for none).
class TheirListener {
public:
    TheirListener(const fs::path& lockFile, const fs::path& socketFile) {
        int ready[2], report[2];
        if (::pipe(ready) != 0 || ::pipe(report) != 0)
            return;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socketFile.c_str(), sizeof addr.sun_path - 1);
        const std::string lock = lockFile.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(report[0]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(1);
            const int held = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
            const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (held < 0 || ::flock(held, LOCK_EX) != 0 || listener < 0 ||
                ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                ::listen(listener, 8) != 0)
                ::_exit(1);
            if (::write(ready[1], "R", 1) != 1)
                ::_exit(1);
            for (;;) {
                const int c = ::accept(listener, nullptr, nullptr);
                if (c < 0)
                    continue;
                char byte = '-';
                if (::read(c, &byte, 1) != 1)
                    byte = '-';
                ::close(c);
                if (::write(report[1], &byte, 1) != 1)
                    ::_exit(1);
            }
        }
        ::close(ready[1]);
        ::close(report[1]);
        report_ = report[0];
        char byte = 0;
        ready_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~TheirListener() {
        if (pid_ > 0)
            zeva::test::StopProcess(pid_, 1s);
        if (report_ >= 0)
            ::close(report_);
    }
    bool Ready() const { return ready_; }
    // What every connection so far brought: connects to `socketFile` itself and sends 'S', then
    // reads the reports up to that mark, which comes after every earlier connection's.
    std::string SpokenTo(const fs::path& socketFile) {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socketFile.c_str(), sizeof addr.sun_path - 1);
        if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::write(s, "S", 1) != 1) {
            ::close(s);
            return "<the mark could not be sent>";
        }
        ::close(s);
        std::string before;
        for (char byte = 0; ::read(report_, &byte, 1) == 1 && byte != 'S';)
            before.push_back(byte);
        return before;
    }

private:
    pid_t pid_ = -1;
    int report_ = -1;
    bool ready_ = false;
};

// The runtime folder holds another user's entries: a lock that is a link to a file that user holds
// locked (or a lock of ours that is held), and a socket that user listens on. The program never
// speaks to that socket: it refuses with one line naming what is wrong and status 1.
TEST(OneInstance, AnotherUsersLockAndSocketInTheRuntimeFolderAreNeverUsed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can act as another user";
    struct Case {
        const char* name;
        fs::perms folderMode;
        bool lockIsTheirLink;  // else a lock file of ours, held by another process of ours
        std::string why;       // the refusal, after the folder's path
    } cases[] = {
        {"a folder of ours the group may write", fs::perms::owner_all | fs::perms::group_all, true,
         " may be written by others (mode 0770): it is not a folder only this user can write"},
        {"a private folder, their lock linked in", fs::perms::owner_all, true,
         "/" + std::string(kInstance) + ".lock is a link: it is not a lock file of this user"},
        {"a private folder, our lock held, their socket", fs::perms::owner_all, false,
         "/" + std::string(kInstance) + ".sock belongs to user 65534: it is not a socket of this user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunningProgram program;
        const fs::path runtime = program.Root() / "tmp";
        // Their own place, where they make their files before putting them in ours.
        zeva::test::TempDir theirs;
        fs::permissions(theirs.path(), fs::perms::all, fs::perm_options::replace);
        const fs::path lock = runtime / (std::string(kInstance) + ".lock");
        const fs::path sock = runtime / (std::string(kInstance) + ".sock");
        TheirListener listener(theirs.path() / "held.lock", theirs.path() / "listen.sock");
        ASSERT_TRUE(listener.Ready());
        fs::rename(theirs.path() / "listen.sock", sock);
        int ours = -1;
        if (c.lockIsTheirLink) {
            fs::create_symlink(theirs.path() / "held.lock", lock);
        } else {
            ours = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_EQ(::flock(ours, LOCK_EX), 0);
        }
        fs::permissions(runtime, c.folderMode, fs::perm_options::replace);

        std::string why;
        ASSERT_TRUE(program.Launch(&why)) << why;
        EXPECT_EQ(program.SignalAndWait(0, 60s), 1) << program.Output();
        // (Qt adds its own line about a runtime folder others may write.)
        EXPECT_EQ(zeva::test::Occurrences(program.Output(), "zeva-molt: "), 1u) << program.Output();
        EXPECT_EQ(zeva::test::Occurrences(program.Output(),
                                          "zeva-molt: not started: " + runtime.string() + c.why + "\n"),
                  1u)
            << program.Output();
        EXPECT_EQ(listener.SpokenTo(sock), "") << "the planted socket was spoken to";
        // Nothing in the folder was changed to make it fit.
        EXPECT_EQ(fs::status(runtime).permissions(), c.folderMode);
        if (ours >= 0)
            ::close(ours);
    }
}

}  // namespace
}  // namespace zeva::e2e

/*
 * Runs the process layer against real child processes: command lines are split, program names are
 * looked up in a table, and the programs found are started, searched for by name and reaped. The
 * tests that start or resolve programs hold a ScopedFolderMap, whose program folder is where names
 * resolve to, so a test must put a file there before a start can succeed. Starts are asynchronous,
 * so effects are polled for with Eventually instead of being checked at once. The last tests run
 * the built registry tool and are skipped when ZEVA_BIN_DIR does not lead to it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/paths/Paths.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "tests/support/TestSupport.h"

using namespace zeva::platform;
using namespace std::chrono_literals;
using testing::ElementsAre;
using zeva::test::ScopedFolderMap;

namespace {

// Waits up to `limit` for `cond`.
template <typename F>
bool Eventually(F cond, std::chrono::milliseconds limit = 5000ms) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (cond())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last check after the deadline, so a condition that came true during the final sleep
    // still counts.
    return cond();
}

// '\0' once the process is gone. Read without iterators: a process reaped between the open and
// the read fails the read with ESRCH, which a stream iterator throws.
char ProcState(pid_t pid) {
    const std::string stat = zeva::test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    // The program name stands in parentheses and may itself hold spaces or ')', so the state is
    // found from the last ')'. In "12 (a) b) S 1" that is the one before " S", and the state
    // letter sits two characters further on. Text without a ')' or cut short gives '\0'.
    return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}

void InstallProgram(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all);
}

TEST(CommandLine, SplitsAsWindowsProgramsDo) {
    struct Case {
        std::string text;
        std::vector<std::string> want;
    } cases[] = {
        {"", {}},
        {"  import   \"C:\\Program Files\\a.reg\" ", {"import", "C:\\Program Files\\a.reg"}},
        {"-s C:\\Windows\\x.ocx", {"-s", "C:\\Windows\\x.ocx"}},
        {"a\\\\\"b c\"", {"a\\b c"}},  // 2n backslashes and a quote: n backslashes, quote opens
        {"a\\\"b", {"a\"b"}},          // 2n+1: a literal quote
        {"\"\" x", {"", "x"}},         // an empty quoted argument counts
        {"; rm -rf / $(id) `x`", {";", "rm", "-rf", "/", "$(id)", "`x`"}},  // no shell meaning
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitCommandLine(c.text), c.want) << c.text;
}

// Folder, letter case and a trailing .exe do not matter, so "REG.EXE" and "reg" give the same
// file. What remains must match a table entry exactly, which is why "hhukcert14.exe.bak" and
// "/bin/sh" give nothing.
TEST(ProgramTable, OnlyKnownProgramsResolveIntoTheProgramFolder) {
    ScopedFolderMap map;
    struct Case {
        std::string program;
        std::optional<std::string> file;
    } cases[] = {
        {"reg", "zeva-reg"},
        {"REG.EXE", "zeva-reg"},
        {"regsvr32.exe", "zeva-regsvr32"},
        {"C:\\Windows\\SysWOW64\\hhukcert14.exe", "hhukcert14"},
        {map.program().string() + "\\ZEVA-MOLTUpdater.exe", "zeva-molt-updater"},
        {"/bin/sh", std::nullopt},
        {"cmd.exe", std::nullopt},
        {"hhukcert14.exe.bak", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = ResolveProgram(c.program);
        if (!c.file) {
            EXPECT_FALSE(got) << c.program;
        } else {
            ASSERT_TRUE(got) << c.program;
            EXPECT_EQ(*got, map.program() / *c.file);
        }
    }
}

TEST(StartProgram, StartedProgramIsFoundByItsWindowsNameAndReaped) {
    // The diagnosis tests start and look for processes of this name too.
    zeva::test::ToolLock tool;
    ScopedFolderMap map;
    InstallProgram("/bin/sleep", map.program() / "hhukcert14");

    // Half a second is long enough for the polling below to see the process running and short
    // enough for it to end well within the 5 s limit.
    ASSERT_TRUE(StartProgram("C:\\Windows\\SysWOW64\\hhukcert14.exe", {"0.5"}, "open"));
    pid_t pid = 0;
    // The lambda keeps the pid it finds, and the later checks compare with it and watch that same
    // process disappear.
    ASSERT_TRUE(Eventually([&] { return (pid = FindProcessByName("hhukcert14.exe")) != 0; }));
    EXPECT_EQ(FindProcessByName("HHUKCERT14.EXE"), 0);  // the name is compared exactly
    EXPECT_EQ(FindProcessByName("hhukcert14"), pid);    // the file's own name works as well

    // Once it ends, nothing is left: no zombie in the process table.
    EXPECT_TRUE(Eventually([&] { return ProcState(pid) == '\0'; }));
    EXPECT_EQ(FindProcessByName("hhukcert14.exe"), 0);
}

TEST(StartProgram, ZombiesAreNotRunningProcesses) {
    // Without reaping, the ended child stays in the process table as a zombie until WaitProcess
    // below collects it. That makes the 'Z' state stable enough to test.
    pid_t pid = SpawnProcess("/bin/true", {"zombie-probe.exe"}, /*reap=*/false);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(Eventually([&] { return ProcState(pid) == 'Z'; }));
    EXPECT_EQ(FindProcessByName("zombie-probe.exe"), 0);
    EXPECT_EQ(WaitProcess(pid), 0);
}

TEST(StartProgram, UnknownOrMissingProgramsFailWithoutRunningAnything) {
    ScopedFolderMap map;
    const fs::path marker = map.root() / "marker";
    EXPECT_FALSE(ShellStart("/bin/sh", "-c \"touch " + marker.string() + "\""));
    EXPECT_FALSE(ShellStart("sh", "-c \"touch " + marker.string() + "\""));
    EXPECT_FALSE(ShellStart("regsvr32.exe", "/s x.ocx"));  // not installed in the program folder
    EXPECT_FALSE(ShellStart("reg", "import x.reg", "print"));
    EXPECT_EQ(SpawnProcess(map.root() / "missing", {"missing"}), -1);
    // Gives a shell started by mistake time to run touch; checked at once, the marker could be
    // missing merely because the child had not got that far.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(fs::exists(marker));
}

TEST(StartProgram, RunasIsRecordedNotPerformed) {
    ScopedFolderMap map;
    const fs::path out = map.root() / "args";
    // A stand-in updater that writes its arguments and its user id.
    zeva::test::WriteFile(
        map.program() / "zeva-molt-updater",
        "#!/bin/sh\nprintf '%s|' \"$@\" > " + out.string() + "\nid -u >> " + out.string() + "\n");
    fs::permissions(map.program() / "zeva-molt-updater", fs::perms::owner_all);

    const std::string updater = FolderText(map.program()) + "ZEVA-MOLTUpdater.exe";
    ASSERT_TRUE(ShellStart(updater, "run \"two words\"", "runas"));
    // The file exists as soon as the shell opens it, so its existence is not enough. The printf
    // writes no newline and the later id does, so a newline means both commands have written.
    ASSERT_TRUE(Eventually(
        [&] { return fs::exists(out) && zeva::test::ReadFile(out).find('\n') != std::string::npos; }));
    // "two words" arrives as one argument without its quotes, and the user id is the test's own:
    // the program ran, but with no other rights.
    EXPECT_EQ(zeva::test::ReadFile(out), "run|two words|" + std::to_string(::getuid()) + "\n");
    // The log keeps the program as it was asked for, a tab, and the argument text before
    // splitting, quotes included.
    EXPECT_THAT(ReadElevationLog(), ElementsAre(updater + "\trun \"two words\""));

    // A plain "open" start adds no entry, so the count stays at the one from "runas".
    ASSERT_TRUE(ShellStart(updater, "run", "open"));
    EXPECT_EQ(ReadElevationLog().size(), 1u);
}

TEST(StartProgram, RegImportsAScriptThroughTheTable) {
    const char* bin = std::getenv("ZEVA_BIN_DIR");
    if (!bin || !fs::exists(fs::path(bin) / "zeva-reg"))
        GTEST_SKIP() << "zeva-reg not built";
    ScopedFolderMap map;
    fs::create_symlink(fs::path(bin) / "zeva-reg", map.program() / "zeva-reg");
    zeva::test::WriteFile(map.program() / "ZEVA" / "Driver" / "reg" / "ActiveX.reg",
                          "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Zones\\2]\n\"1001\"=dword:00000000\n");
    const std::string script = FolderText(map.program()) + "ZEVA\\Driver\\reg\\ActiveX.reg";
    ASSERT_TRUE(ShellStart("reg", "import \"" + script + "\""));
    // The import happens in another process, so the value is polled for.
    EXPECT_TRUE(Eventually(
        [] { return Registry().GetValue(RegRoot::CurrentUser, "Software\\Zones\\2", "1001").has_value(); }));
}

TEST(RegTool, QueriesAndListsKeys) {
    const char* bin = std::getenv("ZEVA_BIN_DIR");
    if (!bin || !fs::exists(fs::path(bin) / "zeva-reg"))
        GTEST_SKIP() << "zeva-reg not built";
    ScopedFolderMap map;
    Registry reg;
    ASSERT_TRUE(
        reg.SetValue(RegRoot::LocalMachine, "SOFTWARE\\ZEVA\\App", "Version", RegValue::String("1.2")));
    ASSERT_TRUE(reg.SetValue(RegRoot::LocalMachine, "SOFTWARE\\ZEVA\\App", "Flags", RegValue::Dword(42)));
    ASSERT_TRUE(reg.CreateKey(RegRoot::LocalMachine, "SOFTWARE\\ZEVA\\App\\Sub"));

    // Runs the tool through the shell and returns its output with stderr merged in. `code` gets
    // the exit status, or -1 when the tool did not exit normally; a failed popen ends there too,
    // since a status of -1 does not count as a normal exit.
    auto run = [&](const std::string& args, int& code) {
        std::string cmd = "'" + (fs::path(bin) / "zeva-reg").string() + "' " + args + " 2>&1";
        FILE* p = ::popen(cmd.c_str(), "r");
        std::string out;
        char buf[256];
        while (p && std::fgets(buf, sizeof buf, p))
            out += buf;
        int status = p ? ::pclose(p) : -1;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return out;
    };
    int code = -1;
    // The key is echoed in the case it was typed, with HKLM spelled out, while the value name
    // comes back in its stored case: "version" prints as "Version".
    EXPECT_EQ(run("query 'HKLM\\software\\zeva\\app' version", code),
              "HKEY_LOCAL_MACHINE\\software\\zeva\\app\n    Version    REG_SZ    1.2\n");
    EXPECT_EQ(code, 0);
    // Subkeys come first, marked by a trailing backslash, then the values in sorted order, so
    // Flags precedes Version although it was written later. The dword 42 is shown as 0x2a.
    EXPECT_EQ(run("list 'HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVA\\App'", code),
              "Sub\\\n    Flags    REG_DWORD    0x2a\n    Version    REG_SZ    1.2\n");
    EXPECT_EQ(code, 0);
    // Exit codes tell the failures apart: 1 for a value that is not there, 2 for a root name that
    // is not known.
    run("query 'HKLM\\SOFTWARE\\ZEVA\\App' missing", code);
    EXPECT_EQ(code, 1);
    run("list 'HKXX\\SOFTWARE'", code);
    EXPECT_EQ(code, 2);
}

}  // namespace

/*
 * Starts programs from a fixed table and finds running ones by name. StartProgram and ShellStart
 * share one path: ProgramForVerb checks the verb and looks the program up, a "runas" request is
 * written to the elevation log, and SpawnProcess runs the native file with the Windows name as
 * argv[0]. FindProcessByName relies on that argv[0], because the native file is mostly named
 * differently. SpawnProcess reaps the child itself unless told not to, and WaitProcess is only for
 * children started without reaping.
 */
#include "platform/process/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <thread>

#include "platform/paths/Paths.h"

extern char** environ;

namespace zeva::platform {

namespace {

// Cuts at either separator, since Windows texts and native argv[0] paths both come through here.
// The result is a view into the caller's text.
std::string_view FileNameOf(std::string_view path) {
    size_t cut = path.find_last_of("\\/");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// A file under /proc of a process that is reaped meanwhile opens fine and then fails its read
// with ESRCH; the stream's buffer reports that by throwing, which here means "ended meanwhile".
bool ReadWhole(const fs::path& file, std::string& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    try {
        out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        out.clear();
        return false;
    }
    return true;
}

// Control characters become spaces because the tab separates the two fields and the newline ends
// the record; a raw one would break the line format ReadElevationLog reads. The cast to unsigned
// char keeps UTF-8 bytes, which a signed char would count as below 0x20.
void AppendElevationRequest(std::string_view program, std::string_view parameters) {
    std::string line;
    for (char c : program)
        line.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
    line.push_back('\t');
    for (char c : parameters)
        line.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
    line.push_back('\n');
    // With no runtime folder the path is empty and the open fails; the request then goes unlogged
    // but the program is still started.
    int fd = ::open(ElevationLogFile().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // One write with O_APPEND: lines of concurrent writers never mix.
    ssize_t n = ::write(fd, line.data(), line.size());
    (void)n;
    ::close(fd);
}

}  // namespace

// Each Windows name must end in a four-character extension, because ResolveProgram cuts off the
// last four characters to get the short form.
const std::vector<KnownProgram>& ProgramTable() {
    static const std::vector<KnownProgram> table = {
        {"reg.exe", "zeva-reg"},
        {"regsvr32.exe", "zeva-regsvr32"},
        {"ZEVA-MOLTUpdater.exe", "zeva-molt-updater"},
        {"ZEVA-MOLTRenewal.exe", "zeva-molt-renewal"},
        {"ZEVA-MOLTKill.exe", "zeva-molt-kill"},
        {"hhukcert14.exe", "hhukcert14"},
    };
    return table;
}

// The folder in the text is ignored: "C:\Windows\SysWOW64\REG" is reduced to "REG", matches the
// stem of "reg.exe" and gives zeva-reg in the program folder. The path is built from the table's
// name, so no part of the caller's text reaches it.
std::optional<fs::path> ResolveProgram(std::string_view program) {
    std::string_view name = FileNameOf(program);
    for (const auto& entry : ProgramTable()) {
        std::string_view win = entry.windowsName;
        std::string_view stem = win.substr(0, win.size() - 4);  // without ".exe"
        if (EqualsNoCase(name, win) || EqualsNoCase(name, stem))
            return ProgramFolder() / std::string(entry.fileName);
    }
    return std::nullopt;
}

std::vector<std::string> SplitCommandLine(std::string_view text) {
    std::vector<std::string> args;
    std::string cur;
    // inArg is kept apart from cur so that "" yields an empty argument instead of nothing. An
    // unclosed quote runs to the end of the text.
    bool inArg = false, quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\') {
            size_t n = 0;
            while (i < text.size() && text[i] == '\\') {
                ++n;
                ++i;
            }
            if (i < text.size() && text[i] == '"') {
                // i stands on the quote here and the loop's own step skips it. With three
                // backslashes before the quote, one backslash and a literal quote are added; with
                // two, one backslash is added and the quote opens or closes a group.
                cur.append(n / 2, '\\');
                if (n % 2) {
                    cur.push_back('"');
                } else {
                    quoted = !quoted;
                }
            } else {
                cur.append(n, '\\');
                // The inner loop has already moved past the run of backslashes, so one step back
                // keeps the for loop from skipping the character after it. In C:\dir that
                // character is the "d".
                --i;
            }
            inArg = true;
        } else if (c == '"') {
            quoted = !quoted;
            inArg = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inArg)
                args.push_back(cur);
            cur.clear();
            inArg = false;
        } else {
            cur.push_back(c);
            inArg = true;
        }
    }
    if (inArg)
        args.push_back(cur);
    return args;
}

pid_t SpawnProcess(const fs::path& file, const std::vector<std::string>& argv, bool reap) {
    // A missing or non-executable file is turned down here, before a child is made.
    if (argv.empty() || ::access(file.c_str(), X_OK) != 0)
        return -1;
    // The pointers borrow the strings of argv, which outlive the spawn call. The list must end
    // with a null pointer.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    // The child must not inherit our sockets and files, nor our ignored SIGPIPE or blocked signals.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The dispositions of SIGKILL and SIGSTOP cannot be changed, so they are taken out of the set
    // to be reset.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, file.c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return -1;
    if (reap) {
        // The thread owns the wait for this pid, so a caller that asked for reaping must not call
        // WaitProcess on it as well: only one of the two would get the status.
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    return pid;
}

int WaitProcess(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child ended by SIGKILL (9) gives 137, which looks the same as a child that exited with
    // code 137.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

namespace {

// The file a start with this verb ("", "open" or "runas") runs; nullopt for another verb or a
// program outside the table.
std::optional<fs::path> ProgramForVerb(std::string_view program, std::string_view verb) {
    // The verb is compared with case, so "RunAs" is refused.
    if (!verb.empty() && verb != "open" && verb != "runas")
        return std::nullopt;
    return ResolveProgram(program);
}

}  // namespace

bool StartProgram(std::string_view program, const std::vector<std::string>& args, std::string_view verb) {
    auto file = ProgramForVerb(program, verb);
    if (!file)
        return false;
    if (verb == "runas") {
        // This joined text is for the log only and carries no quoting; the child gets the
        // arguments one by one, unchanged.
        std::string params;
        for (const auto& a : args)
            params += (params.empty() ? "" : " ") + a;
        AppendElevationRequest(program, params);
    }
    // The name goes in as the caller spelled it, so a later FindProcessByName must use the same
    // spelling and case.
    std::vector<std::string> argv{std::string(FileNameOf(program))};
    argv.insert(argv.end(), args.begin(), args.end());
    return SpawnProcess(*file, argv) > 0;
}

bool ShellStart(std::string_view program, std::string_view parameters, std::string_view verb) {
    auto file = ProgramForVerb(program, verb);
    if (!file)
        return false;
    if (verb == "runas")
        AppendElevationRequest(program, parameters);
    std::vector<std::string> argv{std::string(FileNameOf(program))};
    for (auto& a : SplitCommandLine(parameters))
        argv.push_back(std::move(a));
    return SpawnProcess(*file, argv) > 0;
}

fs::path ElevationLogFile() {
    const fs::path folder = TempFolder();
    // Without this test an empty folder would give a relative path, and the log would land in the
    // current folder.
    return folder.empty() ? fs::path() : folder / "elevation-requests.log";
}

std::vector<std::string> ReadElevationLog() {
    std::vector<std::string> lines;
    std::ifstream in(ElevationLogFile());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

pid_t FindProcessByName(std::string_view name) {
    if (name.empty())
        return 0;
    std::vector<pid_t> pids;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        // Only the all-digit entries of /proc are processes; the test also keeps std::stol from
        // meeting text it cannot convert.
        if (entry.empty() || entry.find_first_not_of("0123456789") != std::string::npos)
            continue;
        pids.push_back(static_cast<pid_t>(std::stol(entry)));
    }
    // Directory order is not guaranteed to be numeric, and the lowest matching pid has to win.
    std::sort(pids.begin(), pids.end());
    for (pid_t pid : pids) {
        const fs::path dir = fs::path("/proc") / std::to_string(pid);
        std::string stat;
        if (!ReadWhole(dir / "stat", stat))
            continue;  // ended meanwhile
        // The stat line reads "pid (name) state ...", and the name may itself hold spaces and
        // parentheses. The last ")" is therefore the one that ends it, with the state letter two
        // places further on.
        size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size())
            continue;
        char state = stat[close + 2];
        if (state == 'Z' || state == 'X')
            continue;

        std::error_code linkErr;
        fs::path exe = fs::read_symlink(dir / "exe", linkErr);
        if (!linkErr && exe.filename().string() == name)
            return pid;
        // The exe link can be unreadable for other users' processes, or name the native file
        // rather than the Windows one, so argv[0] is tried next. Arguments in cmdline are
        // separated by null bytes, and kernel threads have none.
        std::string cmdline;
        if (ReadWhole(dir / "cmdline", cmdline) && !cmdline.empty()) {
            std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
            if (FileNameOf(argv0) == name)
                return pid;
        }
    }
    return 0;
}

}  // namespace zeva::platform

// Starting programs and finding processes.
//
// Programs are started with an argument vector (posix_spawn), never through a shell. The program
// texts of the Windows side ("reg", "C:\Windows\SysWOW64\hhukcert14.exe", "<folder>\ZEVA-MOLTUpdater.exe")
// are matched by their file name, without regard to case, against one fixed table of known
// programs (ProgramTable) and run from the program folder; any other program is refused. Started
// children are reaped in the background, so none is left a zombie.
//
// The verb "runas" asks Windows for administrator rights. Here nothing is elevated: the request
// is appended to the elevation log (ElevationLogFile) and the program runs as the current user.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeva::platform {

namespace fs = std::filesystem;

struct KnownProgram {
    std::string_view windowsName;  // the file name the program's code uses
    std::string_view fileName;     // the file in the program folder that stands for it
};

// reg, regsvr32.exe, ZEVA-MOLTUpdater.exe, ZEVA-MOLTRenewal.exe (renewal program),
// ZEVA-MOLTKill.exe (process-ending tool), hhukcert14.exe (a token vendor's certificate tool).
const std::vector<KnownProgram>& ProgramTable();

// The absolute path of a known program (the file name of `program` matched in the table; "reg"
// and "reg.exe" are one), or nullopt for an unknown program. The file need not exist.
[[nodiscard]] std::optional<fs::path> ResolveProgram(std::string_view program);

// Splits a Windows command-line text into arguments as Windows programs do: white space
// separates, double quotes group (and are removed), 2n backslashes before a quote give n
// backslashes and 2n+1 give n and a literal quote; other backslashes are kept.
std::vector<std::string> SplitCommandLine(std::string_view text);

// Starts `file` with `argv` (argv[0] included) and the current environment, closing the
// descriptors above 2 in the child and putting signals back to their defaults. Returns the
// child's pid, or -1 when it could not be started. With `reap` the child is waited for in the
// background; without it the caller must wait for it (WaitProcess).
pid_t SpawnProcess(const fs::path& file, const std::vector<std::string>& argv, bool reap = true);
// Waits for a child started with reap = false; its exit code, 128 + signal, or -1.
int WaitProcess(pid_t pid);

// Starts a known program the way the Windows shell would with the given verb ("", "open" or
// "runas"), not waiting for it. argv[0] is the program's Windows file name, so FindProcess finds
// it by that name. False for an unknown program or verb, or when it cannot be started (missing
// file).
bool StartProgram(std::string_view program, const std::vector<std::string>& args,
                  std::string_view verb = "open");
// The same with a parameter text split by SplitCommandLine.
bool ShellStart(std::string_view program, std::string_view parameters, std::string_view verb = "open");

// One line per "runas" request: "<program>\t<parameters>" (control characters become spaces).
fs::path ElevationLogFile();  // <temporary folder>/elevation-requests.log; empty without that folder
std::vector<std::string> ReadElevationLog();

// The pid of the first running process (lowest pid) whose executable file name equals `name`
// exactly (case-sensitive): the name of its program file or of its argv[0] (after the last "/"
// or "\"). Zombies are left out. 0 when there is none.
pid_t FindProcessByName(std::string_view name);

}  // namespace zeva::platform

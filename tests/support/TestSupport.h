// Helpers shared by the tests: a temporary folder map, child processes, files and loopback
// connections.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace zeva::test {

namespace fs = std::filesystem;

// A fresh temporary folder, removed with its contents at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A token maker's certificate tool ("hhukcert14.exe") is found by its process name, machine-wide:
// every test that starts a process of that name or looks for one holds this lock while it runs,
// so that test programs running side by side never see each other's copies.
class ToolLock {
public:
    ToolLock();
    ~ToolLock();
    ToolLock(const ToolLock&) = delete;
    ToolLock& operator=(const ToolLock&) = delete;

private:
    int fd_;
};

// Points every folder of the program's folder map into a temporary tree for the scope, and puts
// the environment back afterwards:
//   program/  (ZEVA_PROGRAM_DIR)   appdata/ (ZEVA_CONFIG_HOME)   root/ (ZEVA_SYSTEM_ROOT)
//   tmp/      (ZEVA_TMP)           sysfs/   (ZEVA_SYSFS_ROOT)
// Set it up before the test starts threads: the environment is process-wide.
class ScopedFolderMap {
public:
    ScopedFolderMap();
    ~ScopedFolderMap();
    const fs::path& root() const { return dir_.path(); }
    fs::path program() const { return root() / "program"; }
    fs::path appdata() const { return root() / "appdata"; }
    fs::path system() const { return root() / "root"; }
    fs::path tmp() const { return root() / "tmp"; }
    fs::path sysfs() const { return root() / "sysfs"; }

private:
    TempDir dir_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// Sets (or with nullopt unsets) one environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Runs `body` in a forked child process and returns its exit code (or 128 + signal).
// The child ends with _exit, so no destructor of the parent's objects runs twice.
int RunInChild(const std::function<int()>& body);

// Starts `file` with `args` (after argv[0], the file itself) and exactly the environment `env`
// ("NAME=value"): stdin from /dev/null, stdout and stderr appended to `output`, in the folder `cwd`
// unless that is empty; SIGPIPE handled by default whatever this process does with it. The child's
// process id, or -1 when it could not be started.
pid_t SpawnWithOutput(const fs::path& file, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const fs::path& output, const fs::path& cwd = {});

// Ends a child: SIGTERM, then SIGKILL once `grace` has passed without it ending; always reaped.
void StopProcess(pid_t pid, std::chrono::milliseconds grace);

// A TCP connection to 127.0.0.1:port (a blocking socket, closed on exec); -1 when none is made.
int ConnectLoopback(uint16_t port);
// A socket listening on a free loopback port (backlog 1), or -1; *port gets the port.
int ListenLoopback(uint16_t* port);

// A loopback port that was free a moment ago (bound to port 0, then released); -1 when none was.
int FreeLoopbackPort();

// Writes all of `bytes` on a blocking socket (no SIGPIPE); false when the peer is gone.
bool SendAll(int fd, const std::string& bytes);

// A file of the build's output folder (ZEVA_BIN_DIR, else the current folder): the programs and
// the software token libraries.
std::string BuiltFile(const std::string& name);

// Writes a file (creating its folders) with the given bytes.
void WriteFile(const fs::path& path, const std::string& bytes);
// The whole file, or "" when it can't be read; never throws, so a /proc file whose process is
// reaped mid-read is only short.
std::string ReadFile(const fs::path& path);

// How many times `what` occurs in `text` (a line in a log, say).
size_t Occurrences(const std::string& text, const std::string& what);

// Something in a file's place that the program must never take for its own file: a FIFO (a
// reader would wait for a writer for ever), a link to /dev/zero (a reader would never reach its
// end), or a sparse regular file of `size` bytes (costs no disk). Missing folders are made.
enum class OddFile { Fifo, LinkToDevZero, Large };
void PlantOddFile(const fs::path& path, OddFile kind, std::uintmax_t size = 0);
const char* OddFileName(OddFile kind);
// Whether `path` is still the odd file that was planted there.
bool StillOddFile(const fs::path& path, OddFile kind, std::uintmax_t size = 0);

// Ends the test binary with SIGALRM (a failed test) when the scope has not ended within `seconds`:
// a bound for code that would otherwise block for ever, like a read from a FIFO.
class FailAfter {
public:
    explicit FailAfter(unsigned seconds);
    ~FailAfter();
    FailAfter(const FailAfter&) = delete;
    FailAfter& operator=(const FailAfter&) = delete;
};

// The processes below `root` (at any depth) whose name starts with `namePrefix`, read from /proc;
// with `runningOnly`, those that have not ended (a zombie not reaped yet has ended).
int CountDescendants(pid_t root, std::string_view namePrefix, bool runningOnly = false);

}  // namespace zeva::test

/*
 * Sets up and takes down what tests borrow from the operating system: folders, environment
 * variables, a lock file, child processes, loopback sockets and odd files. The scope types take
 * their resource in the constructor and give it back in the destructor; ScopedFolderMap and
 * ScopedEnv save and restore variables through the same two helpers. The environment and the alarm
 * belong to the whole process, so scopes that touch the same variable must nest, the inner one
 * ending first. The socket and process functions report failure by their return value, while
 * TempDir and PlantOddFile throw.
 */
#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zeva::test {

namespace {
// Keeps an unset variable (nullopt) apart from an empty one, so that PutEnv can restore either
// state. The value is copied because a later setenv may invalidate getenv's pointer.
std::optional<std::string> GetEnv(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v)
        return std::nullopt;
    return std::string(v);
}
void PutEnv(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}
}  // namespace

// flock belongs to the open file description, and each ToolLock opens its own, so two of them
// exclude each other even within one process; a second one nested on the same thread would wait
// for ever. O_CLOEXEC keeps a program started meanwhile from inheriting the lock.
ToolLock::ToolLock() : fd_(::open("/tmp/zeva-diagnose-tool.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666)) {
    if (fd_ >= 0)
        ::flock(fd_, LOCK_EX);
}

ToolLock::~ToolLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zeva-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which then
    // holds the real path.
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form doesn't throw on a failed removal, which in a destructor would end the
    // program.
    fs::remove_all(path_, ec);
}

ScopedFolderMap::ScopedFolderMap() {
    const std::pair<const char*, const char*> vars[] = {
        {"ZEVA_PROGRAM_DIR", "program"}, {"ZEVA_CONFIG_HOME", "appdata"},
        {"ZEVA_SYSTEM_ROOT", "root"},    {"ZEVA_TMP", "tmp"},
        {"ZEVA_SYSFS_ROOT", "sysfs"},
    };
    for (const auto& [name, sub] : vars) {
        // The old value must be saved before PutEnv overwrites it. The destructor's body puts the
        // values back before the member dir_ removes the tree, so the variables stop pointing
        // there first.
        saved_[name] = GetEnv(name);
        fs::create_directories(root() / sub);
        PutEnv(name, (root() / sub).string());
    }
}

ScopedFolderMap::~ScopedFolderMap() {
    for (const auto& [name, value] : saved_)
        PutEnv(name, value);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    old_ = GetEnv(name_);
    PutEnv(name_, value);
}

ScopedEnv::~ScopedEnv() {
    PutEnv(name_, old_);
}

int RunInChild(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int code = 1;
        try {
            code = body();
        } catch (...) {
            // An exception must not unwind into the parent's code copied by fork; it becomes exit
            // code 99.
            code = 99;
        }
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child killed by SIGKILL (9) gives 137. A body that returns 137 itself looks the same.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

pid_t SpawnWithOutput(const fs::path& file, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const fs::path& output, const fs::path& cwd) {
    // The arrays only borrow the callers' strings, which outlive the spawn call; the casts are
    // there because posix_spawn takes char* without changing the text. Both arrays must end with a
    // null pointer.
    std::vector<char*> argv{const_cast<char*>(file.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // File actions run in the order added: stdout must be open before stderr is duplicated from
    // it. Sharing one open file keeps the output of both in the order written.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // A signal this test process ignores would stay ignored in the child: it starts with the
    // default handling, as from a desktop session, so that what the program sets up is its own.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without this flag the signal set given above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, file.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself rather than setting errno; 0 means success.
    return rc == 0 ? pid : -1;
}

// `pid` must be a child of this process that has not been reaped yet. The wait polls every 20 ms,
// and the poll that sees the child ended also reaps it. With a grace of 0 the loop is skipped and
// SIGKILL follows at once.
void StopProcess(pid_t pid, std::chrono::milliseconds grace) {
    ::kill(pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The zeroed port asks the kernel to choose one; getsockname then overwrites `a` with the
    // address that holds it.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(fd);
    // The port is already released here, so another process may take it before the caller does.
    return bound ? ntohs(a.sin_port) : -1;
}

int ConnectLoopback(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int ListenLoopback(uint16_t* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    // The order matters: each call needs the one before to have succeeded, and getsockname last
    // reads the port that bind chose. On failure *port is left untouched.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

std::string BuiltFile(const std::string& name) {
    const char* bin = std::getenv("ZEVA_BIN_DIR");
    return std::string(bin ? bin : ".") + "/" + name;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    // A bare file name has an empty parent path, for which there is no folder to create.
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void PlantOddFile(const fs::path& path, OddFile kind, std::uintmax_t size) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // mkfifo and symlink fail when the name exists, so the old entry goes first; an old link is
    // removed itself, not its target. Errors ignored up to here show up as a failure to make the
    // new entry.
    fs::remove(path, ec);
    bool made = false;
    switch (kind) {
        case OddFile::Fifo:
            made = ::mkfifo(path.c_str(), 0600) == 0;
            break;
        case OddFile::LinkToDevZero:
            made = ::symlink("/dev/zero", path.c_str()) == 0;
            break;
        case OddFile::Large:
            // The stream creates an empty file and truncate extends it to `size`, leaving a hole
            // that reads as zeros.
            made = std::ofstream(path).good() && ::truncate(path.c_str(), static_cast<off_t>(size)) == 0;
            break;
    }
    if (!made)
        throw std::runtime_error("cannot plant " + std::string(OddFileName(kind)) + " at " + path.string());
}

const char* OddFileName(OddFile kind) {
    switch (kind) {
        case OddFile::Fifo:
            return "a FIFO";
        case OddFile::LinkToDevZero:
            return "a link to /dev/zero";
        case OddFile::Large:
            return "a large file";
    }
    return "";
}

bool StillOddFile(const fs::path& path, OddFile kind, std::uintmax_t size) {
    std::error_code ec;
    switch (kind) {
        case OddFile::Fifo:
            // These checks look only at the directory entry and never open the file, so a FIFO
            // can't block them. symlink_status doesn't follow links, so a link to a FIFO or to a
            // large file doesn't pass for one.
            return fs::is_fifo(fs::symlink_status(path, ec));
        case OddFile::LinkToDevZero:
            return fs::is_symlink(fs::symlink_status(path, ec)) && fs::read_symlink(path, ec) == "/dev/zero";
        case OddFile::Large:
            return fs::is_regular_file(fs::symlink_status(path, ec)) && fs::file_size(path, ec) == size;
    }
    return false;
}

// Default handling makes SIGALRM end the process even if a handler was set before. A process has
// one alarm: a nested FailAfter replaces the outer one's, and its end cancels it.
FailAfter::FailAfter(unsigned seconds) {
    ::signal(SIGALRM, SIG_DFL);
    ::alarm(seconds);
}

FailAfter::~FailAfter() {
    ::alarm(0);
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Moves on by one character after each match, so overlapping ones count: "aa" occurs twice in
    // "aaa".
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at)
        ++n;
    return n;
}

// Works in two passes: first a snapshot of every readable process's name and parent, then a climb
// from each matching process towards `root`. `root` itself isn't counted, since the climb starts
// at the parent.
int CountDescendants(pid_t root, std::string_view namePrefix, bool runningOnly) {
    std::map<pid_t, pid_t> parents;
    std::map<pid_t, std::string> names;
    std::set<pid_t> ended;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (entry.empty() || entry.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // "pid (name) state parent ...": the name may hold spaces and parentheses itself.
        const std::string stat = ReadFile(it->path() / "stat");
        // The last ')' ends the name. In "42 (a) b) S 7" it is at index 8, so the name is "a) b",
        // the state is at 10 and the parent starts at 12. A process that vanished meanwhile gives
        // an empty text and is skipped.
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open ||
            close + 4 >= stat.size())
            continue;
        const pid_t pid = static_cast<pid_t>(std::atoi(entry.c_str()));
        const char state = stat[close + 2];
        // An ended process still goes into both maps: it isn't counted, but a climb may pass
        // through it.
        if (runningOnly && (state == 'Z' || state == 'X'))
            ended.insert(pid);
        names[pid] = stat.substr(open + 1, close - open - 1);
        parents[pid] = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
    }
    int count = 0;
    for (const auto& [pid, name] : names) {
        if (!name.starts_with(namePrefix) || ended.count(pid))
            continue;
        // Bounded: a pid reused while /proc was read could otherwise close a loop.
        pid_t p = parents[pid];
        for (int depth = 0; depth < 64 && p > 1; ++depth) {
            if (p == root) {
                ++count;
                break;
            }
            const auto up = parents.find(p);
            // A parent absent from the snapshot becomes 0, which ends the climb without a match.
            p = up == parents.end() ? 0 : up->second;
        }
    }
    return count;
}

bool SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, so the loop goes on from `done`; an interrupted
        // call is repeated. An empty string sends nothing and returns true.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace zeva::test

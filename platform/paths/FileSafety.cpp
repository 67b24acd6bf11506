#include "platform/paths/FileSafety.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

namespace zeva::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempSuffix = ".zeva-tmp";

// Digits only, no sign, at least one: the number, or none.
std::optional<unsigned long long> Number(std::string_view text) {
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    unsigned long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return n;
}

bool ProcessAlive(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

bool MakePrivateFolder(const fs::path& dir) {
    // Parents first, each made 0700 as it is made; existing ones are left as they are.
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // A sticky folder is a shared one (a /tmp named by an override), never ours to narrow.
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 && (st.st_mode & S_ISVTX) == 0)
        ::chmod(dir.c_str(), st.st_mode & 0700);
    return true;
}

fs::path TempBeside(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    return target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                                   std::to_string(counter.fetch_add(1)) + std::string(kTempSuffix));
}

int CreateTempBeside(const fs::path& target, mode_t mode, fs::path* path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path name = TempBeside(target);
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            *path = std::move(name);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

ReplaceResult WriteReplacing(const fs::path& target, std::string_view bytes, mode_t mode,
                             std::optional<mode_t> exactMode) {
    fs::path temp;
    const int fd = CreateTempBeside(target, mode, &temp);
    if (fd < 0)
        return ReplaceResult::NotOpened;
    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    if (ok && exactMode)
        ok = ::fchmod(fd, *exactMode) == 0;
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return ReplaceResult::Failed;
    }
    return ReplaceResult::Written;
}

std::optional<pid_t> TempWriter(std::string_view name) {
    if (name.size() <= kTempSuffix.size() + 1 || name.front() != '.' || !name.ends_with(kTempSuffix))
        return std::nullopt;
    name.remove_suffix(kTempSuffix.size());
    const std::size_t counterDot = name.rfind('.');
    if (counterDot == std::string_view::npos || !Number(name.substr(counterDot + 1)))
        return std::nullopt;
    name = name.substr(0, counterDot);
    const std::size_t pidDot = name.rfind('.');
    if (pidDot == std::string_view::npos || pidDot < 2)
        return std::nullopt;
    std::optional<unsigned long long> pid = Number(name.substr(pidDot + 1));
    if (!pid || *pid == 0 || *pid > 0x7fffffffULL)
        return std::nullopt;
    return static_cast<pid_t>(*pid);
}

std::size_t RemoveStaleTemps(const fs::path& folder, std::optional<pid_t> (*writerOf)(std::string_view)) {
    std::size_t removed = 0;
    std::error_code ec;
    const std::time_t now = std::time(nullptr);
    const auto maxAge = std::chrono::duration_cast<std::chrono::seconds>(kStaleTempAge).count();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::optional<pid_t> writer = writerOf(name);
        if (!writer)
            continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const bool old = now - st.st_mtime > maxAge;
        if (!old && ProcessAlive(*writer))
            continue;
        if (::unlink(it->path().c_str()) == 0)
            ++removed;
    }
    return removed;
}

}  // namespace zeva::platform

/*
 * Reads the program's own files within a size limit, replaces them by way of a temporary file and
 * a rename, and makes or checks the folders that hold them. The temporary names built by
 * TempBeside are taken apart again by TempWriter when RemoveStaleTemps looks for leftovers, so
 * builder and parser must change together. Reports of ignored files go through one record guarded
 * by a mutex: lines wait there until SetIgnoredFileReport installs a receiver.
 */
#include "platform/paths/FileSafety.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace zeva::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempSuffix = ".zeva-tmp";

// Digits only, no sign, at least one: the number, or none.
std::optional<unsigned long long> Number(std::string_view text) {
    // Nineteen digits give at most 9999999999999999999, which fits 64 unsigned bits, so the sum
    // below cannot wrap; twenty digits could.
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

// Signal 0 delivers nothing and only checks that the process exists. The pid must be positive,
// since kill takes 0 as the caller's own process group.
bool ProcessAlive(pid_t pid) {
    // EPERM: the process exists but is another user's; it may still be writing.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The mask drops the file type bits, so 0100775 gives "0775" and the text always fits the buffer.
std::string OctalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Lines told before the program set its report: kept for it, a few at most.
constexpr std::size_t kHeldReportLines = 32;

struct IgnoredFileReports {
    std::mutex mutex;
    std::function<void(const std::string&)> report;
    // File and reason together are the key: the same file is told again when the reason differs.
    std::set<std::pair<std::string, std::string>> told;
    std::vector<std::string> held;
};

IgnoredFileReports& Reports() {
    static IgnoredFileReports reports;
    return reports;
}

}  // namespace

// The first fault found is the one returned. lstat keeps a link from passing as the folder it
// points at. Mode 0755 passes, 0775 is refused.
std::optional<std::string> PrivateFolderProblem(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return "cannot be looked at: " + std::string(std::strerror(errno));
    if (S_ISLNK(st.st_mode))
        return std::string("is a link");
    if (!S_ISDIR(st.st_mode))
        return std::string("is not a folder");
    if (st.st_uid != ::geteuid())
        return "belongs to user " + std::to_string(st.st_uid);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "may be written by others (mode " + OctalMode(st.st_mode) + ")";
    return std::nullopt;
}

LocalFile ReadLocalFile(const fs::path& file, std::size_t limit) {
    LocalFile out;
    auto refuse = [&out](std::string why) {
        out.status = LocalFile::Status::Refused;
        out.why = std::move(why);
        out.bytes.clear();
        return out;
    };
    auto regular = [&](const struct stat& st) -> std::optional<std::string> {
        if (!S_ISREG(st.st_mode))
            return std::string("is not a regular file");
        if (static_cast<unsigned long long>(st.st_size) > limit)
            return "is larger than " + std::to_string(limit) + " bytes";
        return std::nullopt;
    };
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        // Only ENOENT counts as missing; any other error, such as a denied folder, is a refusal
        // with its reason.
        if (errno == ENOENT)
            return out;
        return refuse("cannot be read: " + std::string(std::strerror(errno)));
    }
    if (auto why = regular(st))
        return refuse(*why);
    // Non-blocking: should a FIFO take the file's place after the check, the open does not wait.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? out : refuse("cannot be read: " + std::string(std::strerror(errno)));
    // The name may lead to another file since the first check, so type and size are checked again
    // on the descriptor that is read.
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return refuse("cannot be read: " + std::string(std::strerror(errno)));
    }
    if (auto why = regular(st)) {
        ::close(fd);
        return refuse(*why);
    }
    // One byte over the limit tells a file that grew while it was read.
    std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Kept at once, because the close below may change errno.
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
        // A full buffer within the limit means the file holds more than fstat told. With size 100
        // and limit 150 the buffer grows from 101 to 151 bytes; once 151 are read, the loop ends
        // and the file is refused as too large.
        if (done == bytes.size() && done <= limit)
            bytes.resize(std::min(limit + 1, bytes.size() * 2));
    }
    ::close(fd);
    if (error != 0)
        return refuse("cannot be read: " + std::string(std::strerror(error)));
    if (done > limit)
        return refuse("is larger than " + std::to_string(limit) + " bytes");
    bytes.resize(done);
    out.status = LocalFile::Status::Read;
    out.bytes = std::move(bytes);
    return out;
}

void ReportIgnoredFile(const fs::path& file, std::string_view why) {
    IgnoredFileReports& reports = Reports();
    const std::string line = file.string() + " ignored: " + std::string(why);
    std::function<void(const std::string&)> report;
    {
        std::lock_guard hold(reports.mutex);
        // Test and insertion are one step under the lock, so two threads with the same file and
        // reason give one line.
        if (!reports.told.emplace(file.string(), std::string(why)).second)
            return;
        // Copied so that it is called after the lock is released; a report that came back into
        // this function would otherwise deadlock.
        report = reports.report;
        if (!report && reports.held.size() < kHeldReportLines)
            reports.held.push_back(line);
    }
    if (report)
        report(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

void SetIgnoredFileReport(std::function<void(const std::string&)> report) {
    IgnoredFileReports& reports = Reports();
    std::vector<std::string> held;
    {
        std::lock_guard hold(reports.mutex);
        reports.report = report;
        // The swap hands each held line over once; an empty report leaves them held for a later
        // one.
        if (report)
            held.swap(reports.held);
    }
    for (const std::string& line : held)
        report(line);
}

bool MakeMissingFolders(const fs::path& dir) {
    // Parents first, each made 0700 as it is made; existing ones are left as they are.
    std::vector<fs::path> missing;
    std::error_code ec;
    // Collects from the deepest folder upwards, hence the reversed loop below: with only /a
    // present, /a/b/c is listed before /a/b but made after it.
    for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        // The root is its own parent, so without this the walk would not end.
        if (p == p.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is no failure, as another process may have made the folder meanwhile; the stat at
        // the end decides whether it is one.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakePrivateFolder(const fs::path& dir) {
    if (!MakeMissingFolders(dir))
        return false;
    struct stat st {};
    // Narrowed only as the folder itself, never through a link: a link planted in a shared folder
    // must not make this user close one of their folders it points at.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // True tells only that the folder exists, not that it was narrowed: a link to a folder ends
    // here unchanged.
    if (fd < 0)
        return true;
    // A sticky folder is a shared one (a /tmp named by an override), never ours to narrow.
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 &&
        (st.st_mode & S_ISVTX) == 0)
        ::fchmod(fd, st.st_mode & 0700);
    ::close(fd);
    return true;
}

// For settings.ini in process 1234 the first name is ".settings.ini.1234.0.zeva-tmp". The same
// folder keeps the later rename within one file system.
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
        // A leftover of an earlier process with the same pid can hold the name; the next attempt
        // takes the next counter value. Other errors would only repeat.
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
        // A write of zero bytes counts as failure, so the loop cannot spin without progress.
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    // Set before the rename, so the target never appears under its final name with another mode.
    if (ok && exactMode)
        ok = ::fchmod(fd, *exactMode) == 0;
    // Flushed before the rename; otherwise a crash could leave the target's name on incomplete
    // data.
    ok = ok && ::fsync(fd) == 0;
    // close stands first so that it runs even after an earlier failure.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return ReplaceResult::Failed;
    }
    return ReplaceResult::Written;
}

// Parsed from the right, since the target's name may hold dots itself:
// ".settings.ini.1234.0.zeva-tmp" loses its suffix, then the counter 0, then gives 1234.
std::optional<pid_t> TempWriter(std::string_view name) {
    if (name.size() <= kTempSuffix.size() + 1 || name.front() != '.' || !name.ends_with(kTempSuffix))
        return std::nullopt;
    name.remove_suffix(kTempSuffix.size());
    const std::size_t counterDot = name.rfind('.');
    if (counterDot == std::string_view::npos || !Number(name.substr(counterDot + 1)))
        return std::nullopt;
    name = name.substr(0, counterDot);
    const std::size_t pidDot = name.rfind('.');
    // At least one character of the target's name must stand between the leading dot and the pid's
    // dot.
    if (pidDot == std::string_view::npos || pidDot < 2)
        return std::nullopt;
    std::optional<unsigned long long> pid = Number(name.substr(pidDot + 1));
    // Zero would make ProcessAlive ask about its own group, and a larger number would not fit a
    // positive pid_t.
    if (!pid || *pid == 0 || *pid > 0x7fffffffULL)
        return std::nullopt;
    return static_cast<pid_t>(*pid);
}

std::size_t RemoveStaleTemps(const fs::path& folder, std::optional<pid_t> (*writerOf)(std::string_view)) {
    std::size_t removed = 0;
    std::error_code ec;
    const std::time_t now = std::time(nullptr);
    const auto maxAge = std::chrono::duration_cast<std::chrono::seconds>(kStaleTempAge).count();
    // An error ends the scan quietly with the count so far; a folder that cannot be opened gives
    // 0.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::optional<pid_t> writer = writerOf(name);
        if (!writer)
            continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // With a live writer, a file 600 seconds old stays and one of 601 goes; with a dead writer
        // age does not matter.
        const bool old = now - st.st_mtime > maxAge;
        if (!old && ProcessAlive(*writer))
            continue;
        if (::unlink(it->path().c_str()) == 0)
            ++removed;
    }
    return removed;
}

}  // namespace zeva::platform

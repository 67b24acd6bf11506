#include "platform/paths/Paths.h"

#include "platform/paths/FileSafety.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

namespace zeva::platform {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

fs::path HomeFolder() {
    std::string home = Env("HOME");
    return home.empty() ? fs::path("/tmp") : fs::path(home);
}

bool IsDriveText(std::string_view text) {
    return text.size() >= 2 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
           text[1] == ':' && (text.size() == 2 || text[2] == '\\' || text[2] == '/');
}

// Is `p` inside `base` (or base itself)? Both are compared in their canonical forms so that a
// link cannot carry a path outside.
bool Inside(const fs::path& base, const fs::path& p) {
    std::error_code ec;
    fs::path b = fs::weakly_canonical(base, ec);
    if (ec)
        return false;
    fs::path c = fs::weakly_canonical(p, ec);
    if (ec)
        return false;
    auto bi = b.begin(), ci = c.begin();
    for (; bi != b.end(); ++bi, ++ci) {
        if (bi->empty())
            continue;  // trailing separator
        if (ci == c.end() || *bi != *ci)
            return false;
    }
    return true;
}

}  // namespace

fs::path ProgramFolder() {
    std::string over = Env("ZEVA_PROGRAM_DIR");
    if (!over.empty())
        return fs::path(over);
    fs::path exe = ProgramFile();
    if (exe.empty()) {
        std::error_code ec;
        return fs::current_path(ec);
    }
    return exe.parent_path();
}

fs::path ProgramFile() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

fs::path AppDataFolder() {
    std::string over = Env("ZEVA_CONFIG_HOME");
    if (!over.empty())
        return fs::path(over);
    std::string xdg = Env("XDG_CONFIG_HOME");
    fs::path base = xdg.empty() ? HomeFolder() / ".config" : fs::path(xdg);
    return base / "zeva-molt";
}

fs::path SystemRoot() {
    std::string over = Env("ZEVA_SYSTEM_ROOT");
    if (!over.empty())
        return fs::path(over);
    std::string xdg = Env("XDG_DATA_HOME");
    fs::path base = xdg.empty() ? HomeFolder() / ".local" / "share" : fs::path(xdg);
    return base / "zeva-molt" / "root";
}

namespace {

// The user's login-session folder that a desktop names in XDG_RUNTIME_DIR (/run/user/<uid>), also
// when this start has no such variable (su, ssh, a bare terminal); empty when there is none that
// is a real folder of this user closed to everyone else. ZEVA_RUN_USER_DIR moves /run/user, for
// tests.
fs::path SessionFolder() {
    std::string base = Env("ZEVA_RUN_USER_DIR");
    const fs::path folder = fs::path(base.empty() ? "/run/user" : base) / std::to_string(::getuid());
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0)
        return {};
    return folder;
}

// The folder runtime files belong in, before it is made or checked. Every start of the user must
// find the same one, with or without the desktop's variables: its lock keeps to one instance.
fs::path RuntimeFolderWanted() {
    std::string over = Env("ZEVA_TMP");
    if (!over.empty())
        return fs::path(over);
    // The session's own folder: made by the system for this user alone, emptied at log-out.
    std::string runtime = Env("XDG_RUNTIME_DIR");
    if (!runtime.empty() && fs::path(runtime).is_absolute() && !PrivateFolderProblem(runtime))
        return fs::path(runtime) / "zeva-molt";
    if (fs::path session = SessionFolder(); !session.empty())
        return session / "zeva-molt";
    std::string tmp = Env("TMPDIR");
    return fs::path(tmp.empty() ? "/tmp" : tmp) / ("zeva-molt-" + std::to_string(getuid()));
}

// A folder that fails the check is never used: in its place each process gets a fresh private one,
// made once. Empty when none can be made.
fs::path FreshPrivateFolder(const fs::path& refused) {
    static std::mutex mutex;
    static std::map<fs::path, fs::path> made;
    std::lock_guard hold(mutex);
    auto it = made.find(refused);
    if (it != made.end())
        return it->second;
    std::string tmp = Env("TMPDIR");
    std::string pattern =
        (fs::path(tmp.empty() ? "/tmp" : tmp) / ("zeva-molt-" + std::to_string(getuid()) + ".XXXXXX"))
            .string();
    fs::path fresh;
    if (::mkdtemp(pattern.data()))
        fresh = pattern;
    else if (char fallback[] = "/tmp/zeva-molt.XXXXXX"; ::mkdtemp(fallback))
        fresh = fallback;
    if (fresh.empty())
        return fresh;  // tried again on the next call
    return made.emplace(refused, fresh).first->second;
}

// The wanted runtime folder, made when missing but never changed once it exists: one that others
// may write is refused, not narrowed, since they may have left their files in it already.
fs::path MadeRuntimeFolder() {
    fs::path dir = RuntimeFolderWanted();
    MakeMissingFolders(dir);
    return dir;
}

}  // namespace

fs::path TempFolder() {
    const fs::path dir = MadeRuntimeFolder();
    return PrivateFolderProblem(dir) ? FreshPrivateFolder(dir) : dir;
}

std::optional<std::string> TempFolderProblem() {
    const fs::path dir = MadeRuntimeFolder();
    std::optional<std::string> why = PrivateFolderProblem(dir);
    if (!why)
        return std::nullopt;
    return dir.string() + " " + *why + ": it is not a folder only this user can write";
}

fs::path SysfsRoot() {
    std::string over = Env("ZEVA_SYSFS_ROOT");
    return over.empty() ? fs::path("/sys") : fs::path(over);
}

fs::path DriveFolder(char letter) {
    char upper = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 'a' + 'A') : letter;
    return SystemRoot() / std::string(1, upper);
}

std::string WindowsFolderText() {
    return "C:\\Windows\\";
}
std::string System32FolderText() {
    return "C:\\Windows\\System32\\";
}
std::string SysWow64FolderText() {
    return "C:\\Windows\\SysWOW64\\";
}

std::string FolderText(const fs::path& folder) {
    std::string s = folder.string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s + "\\";
}

std::optional<fs::path> ResolveUnder(const fs::path& base, std::string_view rest) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : rest) {
        if (c == '\\' || c == '/') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    parts.push_back(cur);

    fs::path out = base;
    std::error_code ec;
    bool exists = fs::is_directory(base, ec);
    for (const std::string& part : parts) {
        if (part.empty() || part == ".")
            continue;
        if (part == ".." || IsDriveText(part))
            return std::nullopt;
        fs::path exact = out / part;
        if (exists && !fs::exists(fs::symlink_status(exact, ec))) {
            // Windows names are case-insensitive: take an existing entry that differs only in case.
            std::vector<std::string> matches;
            for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
                std::string name = it->path().filename().string();
                if (EqualsNoCase(name, part))
                    matches.push_back(name);
            }
            if (!matches.empty()) {
                std::sort(matches.begin(), matches.end());
                exact = out / matches.front();
            } else {
                exists = false;
            }
        }
        out = exact;
        if (exists)
            exists = fs::exists(out, ec);
    }
    if (!Inside(base, out))
        return std::nullopt;
    return out;
}

std::optional<fs::path> NativePath(std::string_view text) {
    if (IsDriveText(text)) {
        return ResolveUnder(DriveFolder(text[0]), text.size() > 3 ? text.substr(3) : std::string_view());
    }
    size_t slash = text.find('\\');
    if (slash == std::string_view::npos)
        return fs::path(std::string(text));
    std::string_view base = text.substr(0, slash);
    fs::path basePath = base.empty() ? fs::current_path() : fs::path(std::string(base));
    return ResolveUnder(basePath, text.substr(slash + 1));
}

}  // namespace zeva::platform

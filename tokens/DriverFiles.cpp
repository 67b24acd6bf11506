/*
 * Maps catalogue entries to native paths and copies spare files into place. The text checks run
 * first, then a key or base folder becomes a native folder, and ResolveUnder joins the rest to it;
 * a refusal at any stage gives false or nullopt. CopyOver takes finished paths and does no name
 * checks of its own, so its arguments should come from SpareCopy and RepairTarget.
 */
#include "tokens/DriverFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <system_error>

#include "foundation/Util.h"
#include "platform/paths/FileSafety.h"
#include "platform/paths/Paths.h"

namespace zeva::diagnosis_files {

namespace {

// The loop variable is unsigned so that bytes from 0x80 up, as in Chinese names, pass; as negative
// chars they would fall under the 0x20 test. Separators are left to the callers, because sub-paths
// need them.
bool HasForbiddenChar(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\'' || c == ':' || c == '*' || c == '?' || c == '<' ||
            c == '>' || c == '|')
            return true;
    }
    return false;
}

// The native folder a key names; nullopt for any other key.
std::optional<fs::path> FolderOfKey(const std::string& pathKey) {
    std::string text;
    if (pathKey == "System32")
        text = CUtil::GetSystemFolder();
    else if (pathKey == "Windows")
        text = CUtil::GetWindowsFolder();
    else if (pathKey == ".")
        text = CUtil::GetModuleFolder();
    else
        return std::nullopt;
    return zeva::platform::NativePath(text);
}

}  // namespace

bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/") == std::string::npos &&
           !HasForbiddenChar(name);
}

bool IsPlainSubPath(const std::string& subPath) {
    if (HasForbiddenChar(subPath))
        return false;
    size_t start = 0;
    // "<=" lets the segment after the last separator be tested too. For "a\..", start goes 0, then
    // 2, and the segment from 2 to 4 is refused. Whole segments are compared, so "a..b" passes.
    while (start <= subPath.size()) {
        size_t end = subPath.find_first_of("\\/", start);
        if (end == std::string::npos)
            end = subPath.size();
        if (subPath.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

bool FileExists(const std::string& name, const std::string& pathKey) {
    if (!IsPlainFileName(name))
        return false;
    auto folder = FolderOfKey(pathKey);
    // Without a folder the entry points at the root of the system drive.
    fs::path base = folder ? *folder : zeva::platform::DriveFolder('C');
    auto path = zeva::platform::ResolveUnder(base, name);
    std::error_code ec;
    // The error_code form turns a failed lookup into false instead of an exception. Links are
    // followed, so a dangling link counts as absent.
    return path && fs::exists(*path, ec);
}

std::optional<fs::path> RepairTarget(const std::string& name, const std::string& pathKey) {
    if (!IsPlainFileName(name))
        return std::nullopt;
    auto folder = FolderOfKey(pathKey);
    if (!folder)
        return std::nullopt;
    return zeva::platform::ResolveUnder(*folder, name);
}

std::optional<fs::path> SpareCopy(const std::string& baseFolder, const std::string& oriPath,
                                  const std::string& name) {
    if (!IsPlainFileName(name) || !IsPlainSubPath(oriPath))
        return std::nullopt;
    auto base = zeva::platform::NativePath(baseFolder);
    if (!base)
        return std::nullopt;
    // No separator is put after "ZEVA": oriPath "\drv" with "a.dll" gives "ZEVA\drv\a.dll", and an
    // empty oriPath gives "ZEVA\a.dll".
    return zeva::platform::ResolveUnder(*base, "ZEVA" + oriPath + "\\" + name);
}

bool CopyOver(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(source, ec)))
        return false;
    // A missing target is fine, since its status is simply not a directory. The link itself is
    // examined, so a link to a folder passes this test and is replaced by the rename.
    auto targetStatus = fs::symlink_status(target, ec);
    if (fs::is_directory(targetStatus))
        return false;
    fs::create_directories(target.parent_path(), ec);
    if (ec)
        return false;

    // O_NOFOLLOW repeats the link test at the moment of opening, in case the source was exchanged
    // after the status check.
    int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return false;
    fs::path temp;
    // The temporary file sits in the target's own folder because rename() cannot cross file
    // systems.
    int out = zeva::platform::CreateTempBeside(target, 0644, &temp);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            ok = false;
            break;
        }
        // write() may take less than asked: if 40000 of 65536 bytes go out, the next turn writes
        // the remaining 25536 from buffer + 40000.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    ::close(in);
    // Some write errors are reported only at close, so its result must be known before the rename
    // replaces a good target.
    if (::close(out) != 0)
        ok = false;
    // rename() replaces a link at the target by the file itself instead of writing through it.
    if (!ok || std::rename(temp.c_str(), target.c_str()) != 0) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace zeva::diagnosis_files

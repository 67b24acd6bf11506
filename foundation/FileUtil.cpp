/*
 * Finds, measures, moves, copies and deletes files and folders named by backslash path texts, and
 * starts a program and waits for it. The public functions turn a text into a native path through
 * NativePath and report false or 0 when they need one and get none. What an entry is comes from
 * AttributesOf, which expresses lstat results as Windows-style attribute bits; those bits decide
 * whether an entry is entered, unlinked or refused. Replacing a file's content goes through
 * CopyOver, and nothing is remembered between calls.
 */
#include "foundation/FileUtil.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/paths/FileSafety.h"
#include "platform/paths/Paths.h"

extern char** environ;

namespace fs = std::filesystem;
using zeva::platform::NativePath;

namespace {

// Accepts "C:" and "C:\x" or "C:/x", but not "C:x", where something other than a separator follows
// the colon.
bool IsDriveText(const std::string& text) {
    return text.size() >= 2 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
           text[1] == ':' && (text.size() == 2 || text[2] == '\\' || text[2] == '/');
}

// The attributes of an entry as a file search reports them; nullopt when there is none.
std::optional<uint32_t> AttributesOf(const fs::path& path, uint64_t* size = nullptr) {
    struct stat st {};
    // lstat describes a link itself, so a link whose target is gone still counts as an entry.
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    uint32_t attributes = 0;
    if (S_ISLNK(st.st_mode)) {
        attributes |= kFileAttributeReparsePoint;
        struct stat target {};
        // A link to a folder carries both the reparse and the directory bit; callers that must not
        // follow links have to test both.
        if (::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
            attributes |= kFileAttributeDirectory;
    } else if (S_ISDIR(st.st_mode)) {
        attributes |= kFileAttributeDirectory;
    }
    if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR))
        attributes |= kFileAttributeReadOnly;
    // The normal bit stands only alone. Likewise a writable plain folder has exactly the directory
    // bit, which the equality tests in DeleteTree and DeleteFolderTree rely on.
    if (attributes == 0)
        attributes = kFileAttributeNormal;
    // Folders, links and special files report size 0, so FolderSize can add the value of any entry
    // that it does not enter.
    if (size)
        *size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    return attributes;
}

// Creates one folder; one that exists already (or any entry of that name) counts as made.
bool MakeFolder(const std::string& text) {
    std::optional<fs::path> native = NativePath(text);
    if (!native)
        return false;
    return ::mkdir(native->c_str(), 0777) == 0 || errno == EEXIST;
}

// Works depth first, because rmdir removes only an empty folder. A read-only subfolder is not
// entered, so it stays and its parents stay with it. Failures are not reported.
void DeleteTree(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        std::optional<uint32_t> attributes = AttributesOf(entry);
        if (!attributes)
            continue;
        if ((*attributes & kFileAttributeDirectory) && !(*attributes & kFileAttributeReparsePoint)) {
            // Only plain folders are entered, as at the top.
            if (*attributes == kFileAttributeDirectory)
                DeleteTree(entry);
            continue;
        }
        // A read-only mark does not keep a file from being unlinked here; links go as links.
        ::unlink(entry.c_str());
    }
    ::rmdir(folder.c_str());
}

// Copies a file to `target` through a temporary file beside it, so that the target is replaced
// in one step and never left half-written.
bool CopyOver(const fs::path& source, const fs::path& target) {
    fs::path pattern;
    int fd = zeva::platform::CreateTempBeside(target, 0600, &pattern);
    if (fd < 0)
        return false;
    ::close(fd);
    std::error_code ec;
    // The temporary file already exists, so without overwrite_existing the copy would fail.
    fs::copy_file(source, pattern, fs::copy_options::overwrite_existing, ec);
    // The rename is tried only after a complete copy. If either step fails, the temporary file is
    // removed and the target keeps its old content.
    if (ec || ::rename(pattern.c_str(), target.c_str()) != 0) {
        ::unlink(pattern.c_str());
        return false;
    }
    return true;
}

// A rename that fails when the target exists. Falls back to a check and rename() on file systems
// that cannot refuse the replacement themselves.
bool RenameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // lstat makes a dangling link at the new name count as taken too.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0)
        return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// Adds to the caller's counters without clearing them, so they must start at zero; either may be
// null. A folder holding a 10-byte file and a subfolder with a 5-byte file gives 15, two files and
// one folder: the top folder is not counted. Links count as files of size 0 and are not followed.
uint64_t FolderSize(const fs::path& folder, uint32_t* fileCount, uint32_t* folderCount) {
    uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        uint64_t size = 0;
        std::optional<uint32_t> attributes = AttributesOf(it->path(), &size);
        if (!attributes)
            continue;
        if ((*attributes & kFileAttributeDirectory) && !(*attributes & kFileAttributeReparsePoint)) {
            total += FolderSize(it->path(), fileCount, folderCount);
            if (folderCount)
                ++*folderCount;
        } else {
            if (fileCount)
                ++*fileCount;
            total += size;
        }
    }
    return total;
}

}  // namespace

// Fills the record only on success; on false it keeps what it held before.
bool FindFileEntry(const std::string& path, FileFindData& data) {
    std::optional<fs::path> native = NativePath(path);
    if (!native)
        return false;
    uint64_t size = 0;
    std::optional<uint32_t> attributes = AttributesOf(*native, &size);
    if (!attributes)
        return false;
    data.name = native->filename().string();
    data.attributes = *attributes;
    data.size = size;
    return true;
}

// With several bits given, one match is enough.
bool HasAttribute(const FileFindData& data, uint32_t bits) {
    return (data.attributes & bits) != 0;
}

// One closing backslash is dropped first. A link to a folder counts as a folder, here and in
// FileExists, which answers false for it.
bool FolderExists(const std::string& path) {
    std::string text = path;
    if (!text.empty() && text.back() == '\\')
        text.pop_back();
    FileFindData data;
    return FindFileEntry(text, data) && HasAttribute(data, kFileAttributeDirectory);
}

bool FileExists(const std::string& path) {
    FileFindData data;
    return FindFileEntry(path, data) && !HasAttribute(data, kFileAttributeDirectory);
}

// "C:\a\b\f.txt" and "C:\a\b\" both make "C:\a" and then "C:\a\b". A text without any backslash is
// refused.
bool CreateFolderPath(const std::string& path) {
    std::string text = path;
    size_t last = text.rfind('\\');
    if (last == std::string::npos)
        return false;
    // Without a final "\" the last component names a file; either way the final "\" goes.
    text.erase(text.back() == '\\' ? text.size() - 1 : last);

    // A drive always exists; its stand-in folder is made on first use.
    if (IsDriveText(path)) {
        std::error_code ec;
        fs::create_directories(zeva::platform::DriveFolder(path[0]), ec);
    }
    size_t first = text.find('\\');
    if (first == std::string::npos)
        return true;  // only the drive or base folder is left
    // Makes the parents from the top down, since mkdir creates one level only. The search starts
    // after the first backslash because the part before it is the drive or base folder; the last
    // level is left to the return below.
    for (size_t pos = text.find('\\', first + 1); pos != std::string::npos; pos = text.find('\\', pos + 1)) {
        if (!MakeFolder(text.substr(0, pos + 1)))
            return false;
    }
    return MakeFolder(text + "\\");
}

bool DeleteFolderTree(const std::string& path) {
    FileFindData data;
    // The equality refuses more than files: a link to a folder or a read-only folder has a further
    // bit and is left alone.
    if (!FindFileEntry(path, data) || data.attributes != kFileAttributeDirectory)
        return false;
    std::optional<fs::path> native = NativePath(path);
    if (!native)
        return false;
    DeleteTree(*native);
    // True means that the removal was carried out as far as it could go, not that the folder is
    // gone.
    return true;
}

// Unlinking needs write access to the containing folder, not to the file, so a read-only file goes
// as well. For a link, even one to a folder, the link is removed and its target stays.
bool DeleteFileForce(const std::string& path) {
    std::optional<fs::path> native = NativePath(path);
    if (!native)
        return false;
    std::optional<uint32_t> attributes = AttributesOf(*native);
    if (!attributes ||
        ((*attributes & kFileAttributeDirectory) && !(*attributes & kFileAttributeReparsePoint)))
        return false;
    return ::unlink(native->c_str()) == 0;
}

// Keeps the name after the last backslash: "C:\a\x.txt" moved to "D:\b" becomes "D:\b\x.txt". A
// file already there is replaced.
bool MoveFileToFolder(const std::string& source, const std::string& targetFolder) {
    std::string text = source;
    if (!text.empty() && (text.back() == '/' || text.back() == '\\'))
        text.pop_back();
    std::string folder, name;
    if (!SplitFilePath(text, folder, name))
        return false;
    if (FolderExists(text)) {
        // A folder only gets the target's folders made; that counts as done whatever came of it.
        (void)CreateFolderPath(targetFolder + "\\" + name);
        return true;
    }
    // A folder that could not be made fails the move below.
    if (!FolderExists(targetFolder))
        (void)CreateFolderPath(targetFolder);
    return MoveFileReplace(text, targetFolder + "\\" + name);
}

// Copies, so the source stays. The target may be missing, but a folder or a link to one is
// refused.
bool ReplaceFile(const std::string& source, const std::string& target) {
    std::optional<fs::path> from = NativePath(source);
    std::optional<fs::path> to = NativePath(target);
    if (!from || !to || !FileExists(source) || FolderExists(target))
        return false;
    return CopyOver(*from, *to);
}

bool MoveFileReplace(const std::string& existing, const std::string& newPath) {
    std::optional<fs::path> from = NativePath(existing);
    std::optional<fs::path> to = NativePath(newPath);
    if (!from || !to)
        return false;
    // A folder is never replaced (rename() would take an empty one).
    std::optional<uint32_t> targetAttributes = AttributesOf(*to);
    if (targetAttributes && (*targetAttributes & kFileAttributeDirectory) &&
        !(*targetAttributes & kFileAttributeReparsePoint))
        return false;
    if (::rename(from->c_str(), to->c_str()) == 0)
        return true;
    // Only a move between file systems is worth a second way; other errors would hold for a copy
    // too or are final.
    if (errno != EXDEV)
        return false;
    // Another file system: copy, then remove the original.
    std::optional<uint32_t> attributes = AttributesOf(*from);
    // Only files are carried across; folders and links are refused rather than copied as their
    // content.
    if (!attributes || (*attributes & (kFileAttributeDirectory | kFileAttributeReparsePoint)))
        return false;
    if (!CopyOver(*from, *to))
        return false;
    // The original goes only once the copy is in place, so a failure here leaves both files and
    // returns false.
    return ::unlink(from->c_str()) == 0;
}

// "C:\a\b.txt" gives "C:\a" and "b.txt"; "C:\a\" gives an empty file name. Only backslashes
// separate, and on false the two outputs are untouched.
bool SplitFilePath(const std::string& path, std::string& folder, std::string& fileName) {
    size_t last = path.rfind('\\');
    if (last == std::string::npos || last == 0)
        return false;
    folder = path.substr(0, last);
    fileName = path.substr(last + 1);
    return true;
}

// Blocks the calling thread until the program ends. The exit status is dropped, so true says that
// it was started, not that it succeeded.
bool RunAndWait(const std::string& program) {
    std::optional<fs::path> native = NativePath(program);
    if (!native)
        return false;
    std::string file = native->string();
    std::string workFolder = native->parent_path().string();

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    // Sets the working folder in the child alone; changing it in this process would affect all its
    // threads.
    int rc = workFolder.empty() ? 0 : posix_spawn_file_actions_addchdir_np(&actions, workFolder.c_str());
    char* argv[] = {file.data(), nullptr};
    pid_t pid = 0;
    if (rc == 0)
        rc = posix_spawn(&pid, file.c_str(), &actions, nullptr, argv, environ);
    // Must come before the result is checked, so that the actions are released on failure too.
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR waits again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

// Tests by really renaming to ".ren" and back, so for a moment the file is missing under its own
// name.
bool CanRenameFile(const std::string& path) {
    std::optional<fs::path> native = NativePath(path);
    std::optional<fs::path> renamed = NativePath(path + ".ren");
    if (!native || !renamed)
        return false;
    // Never replace an existing ".ren" entry, as a rename on Windows would not.
    if (!RenameNoReplace(*native, *renamed))
        return false;
    RenameNoReplace(*renamed, *native);
    return true;
}

// A missing entry, a folder and an empty file all give 0, so 0 does not tell whether the file
// exists.
uint32_t GetFileLength(const std::string& path) {
    FileFindData data;
    if (!FindFileEntry(path, data))
        return 0;
    return static_cast<uint32_t>(data.size);
}

uint64_t GetFolderSize(const std::string& folder, uint32_t* fileCount, uint32_t* folderCount) {
    std::optional<fs::path> native = NativePath(folder);
    if (!native)
        return 0;
    return FolderSize(*native, fileCount, folderCount);
}

// Judges the text alone, ignoring case: "a.EXE" passes, while a bare ".exe" does not, as its dot
// comes first.
bool IsExeFile(const std::string& path) {
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    return zeva::platform::EqualsNoCase(std::string_view(path).substr(dot + 1), "exe");
}

void FormatThousands(int64_t number, std::string& text) {
    // Negating as unsigned keeps the smallest int64_t valid, whose magnitude does not fit the
    // signed type.
    uint64_t magnitude = number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
    std::string digits = std::to_string(magnitude);
    text.clear();
    if (number < 0)
        text.push_back('-');
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the digits left are a multiple of three: 1234567 has six left at
        // index 1 and three at index 4, giving "1,234,567". The test on i keeps 123456 from
        // starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text.push_back(',');
        text.push_back(digits[i]);
    }
}

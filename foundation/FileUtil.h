// Free helpers for files and folders.
//
// Paths are the program's path texts ("<folder>\sub\name", "D:\VASTRE\x.log"), resolved at the
// file-system edge by zeva::platform::NativePath; a text that cannot be resolved (it would leave
// its base folder) names nothing. None of these functions logs or shows anything.
#pragma once

#include <cstdint>
#include <string>

// File attributes as the program knows them, derived from what the file system reports.
constexpr uint32_t kFileAttributeReadOnly = 0x01;  // the owner may not write
constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kFileAttributeNormal = 0x80;         // none of the others
constexpr uint32_t kFileAttributeReparsePoint = 0x400;  // a symbolic link

// What a file search reports of one entry.
struct FileFindData {
    std::string name;  // the entry's own name
    uint32_t attributes = 0;
    uint64_t size = 0;  // 0 for folders
};

// Looks up the entry a path text names. A symbolic link is reported as itself (with
// kFileAttributeReparsePoint, plus kFileAttributeDirectory when it points to a folder).
[[nodiscard]] bool FindFileEntry(const std::string& path, FileFindData& data);

// True when the record's attributes have any of the bits.
[[nodiscard]] bool HasAttribute(const FileFindData& data, uint32_t bits);

// True when the path, after removing one trailing "\", names an existing folder.
[[nodiscard]] bool FolderExists(const std::string& path);

// True when the path names an existing entry that is not a folder.
[[nodiscard]] bool FileExists(const std::string& path);

// Creates every folder of a path. A path that does not end with "\" names a file, whose last
// component is not created. The part before the first "\" (a drive or base folder) is never
// created by the path itself. True when every folder exists afterwards; false for a text without
// "\".
[[nodiscard]] bool CreateFolderPath(const std::string& path);

// Deletes a plain folder (a folder and nothing else: not a link, not read-only) with
// everything in it; links inside are removed as links, never followed. True when the folder was
// processed, false (and nothing touched) for any other path.
[[nodiscard]] bool DeleteFolderTree(const std::string& path);

// Deletes the file, read-only or not (never a folder). True when deleted.
[[nodiscard]] bool DeleteFileForce(const std::string& path);

// Moves a file into a folder, creating the folder's parents (and the folder itself when it is
// given with a final "\") as needed; replaces a file of the same name there. For a folder as the
// source, only creates the target folder's path and moves nothing. True when done.
[[nodiscard]] bool MoveFileToFolder(const std::string& source, const std::string& targetFolder);

// Copies the source over the target (overwriting it). The target is replaced in one step, by a
// complete copy, so a failed copy leaves it as it was. True when the copy succeeded.
[[nodiscard]] bool ReplaceFile(const std::string& source, const std::string& target);

// Moves a file, replacing an existing target and copying across file systems when needed.
[[nodiscard]] bool MoveFileReplace(const std::string& existing, const std::string& newPath);

// Splits a path at its last "\". False when there is none, or only one at the start.
[[nodiscard]] bool SplitFilePath(const std::string& path, std::string& folder, std::string& fileName);

// Starts the program (no parameters, no shell, its own folder as the working folder) and waits
// without limit for it to end. False when it cannot be started.
bool RunAndWait(const std::string& program);

// Whether the file can be renamed: renames it to path + ".ren" and straight back. An existing
// ".ren" file is never replaced (the test then fails). True when the first rename succeeded.
bool CanRenameFile(const std::string& path);

// The size (low 32 bits) of the file the path names; 0 when there is none.
[[nodiscard]] uint32_t GetFileLength(const std::string& path);

// The total size of the files under a folder, all levels down. Adds to the counters (either may
// be null) one per file and one per folder met. Links are counted as files and never followed.
uint64_t GetFolderSize(const std::string& folder, uint32_t* fileCount, uint32_t* folderCount);

// True when the text after the last "." (not the first character) is "exe" in any case.
bool IsExeFile(const std::string& path);

// The number in decimal with "," between groups of three digits ("-1,234" for negatives).
void FormatThousands(int64_t number, std::string& text);

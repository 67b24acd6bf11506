// Where the files of a driver or component set live, and how the repairs put them in place.
//
// A catalogue file entry names its file (Name) and the folder it belongs in by a key (Path):
// "System32" the system folder, "Windows" the Windows folder, "." the program folder, compared
// exactly. Any other key names no folder; the file is then looked for in the root folder of the
// system drive, as the installer's own tools always did.
//
// The catalogue and its spare copies come with the installation but are still files anyone with
// write access could change, so every text from them is checked before it becomes a path: a Name
// is one plain path component, an OriPath a relative path without "..", and a repair writes only
// into the three named folders, only regular files, and never through a link.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zeva::diagnosis_files {

namespace fs = std::filesystem;

// One path component: not empty, not "." or "..", without "\", "/", ":", quotes or control
// characters.
bool IsPlainFileName(const std::string& name);
// A relative sub-path: its segments (between "\" or "/") are never "..", and it has no drive,
// quotes or control characters. Empty is allowed.
bool IsPlainSubPath(const std::string& subPath);

// The existence test of a file entry: true when a file or folder of that name exists where its
// key places it. A Name that is not one plain component is never present.
bool FileExists(const std::string& name, const std::string& pathKey);

// Where a repair puts the file: the native path in the folder the key names. nullopt for a key
// that names no folder (a drive root is never written) and for a Name that is not plain.
std::optional<fs::path> RepairTarget(const std::string& name, const std::string& pathKey);

// A spare copy: `baseFolder` (a folder text ending in "\"), "ZEVA", the OriPath as it stands, "\"
// and the Name. nullopt when the OriPath or the Name is refused or the path would leave the base.
std::optional<fs::path> SpareCopy(const std::string& baseFolder, const std::string& oriPath,
                                  const std::string& name);

// Copies a regular file (not a link) over the target, creating the target's folder. The copy is
// written beside the target and renamed over it, so a link at the target is replaced, never
// followed. A target that is a folder is left alone. True when the target now holds the copy.
bool CopyOver(const fs::path& source, const fs::path& target);

}  // namespace zeva::diagnosis_files

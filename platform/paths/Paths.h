// Folder map and Windows-form path texts.
//
// The program keeps its folders and files as Windows-form texts ("Config\ZEVA-MOLT.ini",
// "D:\VASTRE\"). This layer places those folders on a Linux machine and turns such a text into a
// native path at the file-system edge.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/AsciiText.h"  // EqualsNoCase, for the Windows names of paths

namespace zeva::platform {

namespace fs = std::filesystem;

// Each folder can be moved by an environment variable, so that tests and the demo run in a
// temporary tree:
//   ZEVA_PROGRAM_DIR  program folder (default: the folder of the running executable)
//   ZEVA_CONFIG_HOME  roaming application data (default: $XDG_CONFIG_HOME/zeva-molt)
//   ZEVA_SYSTEM_ROOT  drives, Windows folders, registry, certificate stores
//                     (default: $XDG_DATA_HOME/zeva-molt/root)
//   ZEVA_TMP          runtime files: single-instance lock and socket, lock files, the key flag
//                     (default: $XDG_RUNTIME_DIR/zeva-molt when $XDG_RUNTIME_DIR is a private
//                     folder of this user; else /run/user/<uid>/zeva-molt when that session
//                     folder is a real folder of this user closed to all others, so that a start
//                     without the desktop's variables finds the same folder; else
//                     $TMPDIR/zeva-molt-<uid>)
//   ZEVA_RUN_USER_DIR the folder of the session folders (default: /run/user), for tests
//   ZEVA_SYSFS_ROOT   sysfs (default: /sys)
fs::path ProgramFolder();
// The running executable's whole path (never the overridable folder); empty when unreadable.
fs::path ProgramFile();
fs::path AppDataFolder();
fs::path SystemRoot();
// The runtime folder, made with mode 0700 when missing and then checked without following a
// link: a real folder of this user that neither group nor others may write (in a shared /tmp,
// another user could have made it first, to hold the lock, answer on the socket or swap files).
// An existing folder is never changed: one that fails the check is never used, and the process
// gets a fresh private folder instead. Empty when not even that can be made: the caller then fails
// (a relative path would put the files in the current folder).
fs::path TempFolder();
// One line naming the runtime folder and what is wrong with it; nullopt when it passes. The program
// refuses to start then: its single instance needs the one folder every start of the user finds.
std::optional<std::string> TempFolderProblem();
fs::path SysfsRoot();

// The folder that stands for a drive letter: <system root>/<upper-case letter>.
fs::path DriveFolder(char letter);

// Windows-form texts of the system folders, ending with "\": "C:\Windows\",
// "C:\Windows\System32\", "C:\Windows\SysWOW64\". They resolve under the system root.
std::string WindowsFolderText();
std::string System32FolderText();
std::string SysWow64FolderText();

// A native folder as a text ending with "\", the form every folder text of the program has.
// Appending a Windows-form relative text to it gives a text that NativePath() resolves under it.
std::string FolderText(const fs::path& folder);

// Turns a path text of the program into a native path.
//  - "X:\rest" (or "X:/rest"): rest under DriveFolder(X).
//  - "<native>\rest": the part before the first backslash is a native base folder taken as it
//    is; rest is resolved under it.
//  - a text without backslash and without drive: taken as a native path unchanged.
// Resolving a rest under a base: "\" and "/" separate components; empty and "." components are
// dropped; each component is taken as it is when it exists and otherwise matched without regard
// to (ASCII) case against the existing entries, as Windows would; a component that matches
// nothing is kept as written (so that files can be created). The result never leaves its base:
// "..", an absolute part or a link that points outside the base gives nullopt.
std::optional<fs::path> NativePath(std::string_view text);
std::optional<fs::path> ResolveUnder(const fs::path& base, std::string_view rest);

}  // namespace zeva::platform

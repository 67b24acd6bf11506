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
//   ZEVA_TMP          per-user temporary folder (default: $TMPDIR/zeva-molt-<uid>, mode 0700)
//   ZEVA_SYSFS_ROOT   sysfs (default: /sys)
fs::path ProgramFolder();
// The running executable's whole path (never the overridable folder); empty when unreadable.
fs::path ProgramFile();
fs::path AppDataFolder();
fs::path SystemRoot();
fs::path TempFolder();  // created (mode 0700) on first use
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

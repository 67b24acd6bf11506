// The XDG autostart entry that mirrors the program's auto-run value, inside the registry's writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/Registry.h"

namespace zeva::platform {

// The auto-run value: HKCU "Software\Microsoft\Windows\CurrentVersion\Run", "ZEVA-MOLT".
inline constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char kRunValue[] = "ZEVA-MOLT";

// Makes the autostart entry say what the Run value says: an entry that starts its command, or
// none. False, with the reason, when that cannot be done.
bool MirrorAutostart(const std::optional<RegValue>& run, std::string* why);

// Is this (a key path under HKCU and a value name) the auto-run value?
bool IsRunValue(std::string_view path, std::string_view name);
// Does a key deleted at `path` (under HKCU) hold the auto-run value?
bool HoldsRunValue(std::string_view path);

}  // namespace zeva::platform

// The local tools a recommended application may start. The platform speaks plain HTTP, so its
// word alone must never run a program: a tool runs only when the installation lists its bare file
// name, the file is in the program folder, and it is none of the program's own system tools. It
// gets no arguments.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The value of the program's installation key that lists the tools: a multi-string, or one text
// with the names separated by ";".
inline constexpr char LOCAL_TOOLS_VALUE[] = "LocalTools";

std::vector<std::string> AllowedLocalTools();
// The file to start for `name`, or nullopt when it may not be started or is not installed.
std::optional<std::filesystem::path> LocalToolPath(const std::string& name);
// Starts the tool; false when it may not or could not be started.
bool StartLocalTool(const std::string& name);

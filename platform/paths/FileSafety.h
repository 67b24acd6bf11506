// Folders only their owner may enter, and the temporary files of a write beside a target and
// rename.
//
// Every such temporary file is named ".<target name>.<pid>.<n>.zeva-tmp" in the target's folder:
// hidden, never taken for the finished file, and carrying the id of the process that writes it,
// so that a later start can tell a file left by a killed writer (the process is gone) from one a
// running instance is still writing.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace zeva::platform {

// Makes `dir` and its missing parents with mode 0700; an existing `dir` of this user that others
// may enter is narrowed to 0700, unless it is sticky (shared, like /tmp). False when `dir` is no
// folder afterwards.
bool MakePrivateFolder(const std::filesystem::path& dir);

// A temporary name beside `target`, unique within this process.
std::filesystem::path TempBeside(const std::filesystem::path& target);

// Creates a new temporary file beside `target` (O_EXCL, close-on-exec) with `mode`; its
// descriptor, or -1. `path` gets its name.
int CreateTempBeside(const std::filesystem::path& target, mode_t mode, std::filesystem::path* path);

// How a write beside a target and rename ended.
enum class ReplaceResult { NotOpened, Failed, Written };

// Writes `bytes` to a new temporary file beside `target` (created with `mode`; then set to
// `exactMode` whatever the umask, when given), flushes it to disk and renames it over `target`:
// the target is either complete or as it was. On failure the temporary file is removed.
ReplaceResult WriteReplacing(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                             std::optional<mode_t> exactMode = std::nullopt);

// The writer's process id when `name` (a file name, no folder) is such a temporary name.
std::optional<pid_t> TempWriter(std::string_view name);

// A temporary file this old is stale whatever its writer's id says (the id may have been given to
// another process since): no write of the program takes more than seconds.
inline constexpr std::chrono::minutes kStaleTempAge{10};

// Removes from `folder` (not its sub-folders) the temporary files whose writer process has ended,
// and those older than kStaleTempAge. Links and folders are never followed or removed. The number
// removed. `writerOf` tells a temporary name and its writer (a folder that may hold the names of
// an earlier version passes its own).
std::size_t RemoveStaleTemps(const std::filesystem::path& folder,
                             std::optional<pid_t> (*writerOf)(std::string_view) = TempWriter);

}  // namespace zeva::platform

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
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zeva::platform {

// Makes `dir` and its missing parents with mode 0700; existing ones are left as they are. False
// when `dir` is no folder afterwards.
bool MakeMissingFolders(const std::filesystem::path& dir);

// The same, and then an existing `dir` of this user that others may enter is narrowed to 0700,
// unless it is sticky (shared, like /tmp): for the folders in the user's own tree (settings,
// stores, registry) that an earlier version made open. Never for the runtime folder (Paths.h),
// which may lie in a shared /tmp, where others may have put their files in it before it was
// narrowed.
bool MakePrivateFolder(const std::filesystem::path& dir);

// Why `dir` is no folder that only this user can write, looked at without following a link: it
// is missing, a link, no folder, another user's, or writable by its group or others. nullopt when
// it is such a folder.
std::optional<std::string> PrivateFolderProblem(const std::filesystem::path& dir);

// ---- Files the program keeps for itself (registry, certificate stores, settings, TLS identity) ----
// Such a file is read only when it is a regular file of at most `limit` bytes: a FIFO would block
// the reader for good, a link to a device would feed it without end. Nothing is opened before the
// file is known to be regular, and the check is repeated on the opened file.
struct LocalFile {
    enum class Status { Read, Missing, Refused };
    Status status = Status::Missing;
    std::string bytes;  // the whole file when Read
    std::string why;    // when Refused: what is wrong with it, for the log
};
LocalFile ReadLocalFile(const std::filesystem::path& file, std::size_t limit);

// A file the program ignores as if it were missing (odd, too large, unreadable or unparsable) is
// told once per file and reason: one line "<file> ignored: <why>". The program routes the lines to
// its log; lines told before a report is set are kept for it (and also go to standard error).
// The file itself is never changed, so that its owner can look at it or put it back.
void ReportIgnoredFile(const std::filesystem::path& file, std::string_view why);
void SetIgnoredFileReport(std::function<void(const std::string&)> report);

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

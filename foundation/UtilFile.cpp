/*
 * Reads the start of a file or writes a whole one through POSIX descriptors. Both methods turn the
 * program's path text into a native path, open it, loop over partial transfers, retry calls
 * interrupted by a signal and close the descriptor before they return.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

#include "foundation/Util.h"
#include "platform/paths/Paths.h"

namespace {
constexpr size_t kReadLimit = 4096;
}

int CUtil::ReadFileText(const std::string& path, char* buffer, size_t capacity, size_t& count) {
    count = 0;
    std::optional<std::filesystem::path> native = zeva::platform::NativePath(path);
    if (!native)
        return 1;
    int fd = ::open(native->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    size_t want = std::min(capacity, kReadLimit);
    size_t got = 0;
    int result = 0;
    while (got < want) {
        ssize_t n = ::read(fd, buffer + got, want - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // count still receives the bytes read before the error, so the result has to be
            // checked first.
            result = 1;
            break;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    count = got;
    return result;
}

int CUtil::WriteFileText(const std::string& path, const char* bytes, size_t count) {
    std::optional<std::filesystem::path> native = zeva::platform::NativePath(path);
    if (!native)
        return 1;
    int fd = ::open(native->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return 1;
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts too. O_TRUNC has
    // already emptied the file by then: a failure leaves it empty or partly written.
    bool closed = ::close(fd) == 0;
    return (done == count && closed) ? 0 : 1;
}

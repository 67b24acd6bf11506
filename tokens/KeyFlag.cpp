/*
 * Keeps a one-byte flag in a small file shared with other processes. Reading and writing both open
 * the folder first and then the file relative to that descriptor, so a folder exchanged in between
 * cannot redirect the access. Failures stay quiet: a write is dropped and a read gives 0.
 */
#include "tokens/KeyFlag.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths/Paths.h"

namespace {

constexpr char kFlagFolder[] = "zvlog";
constexpr char kFlagFile[] = "inandout.zeva";

// The flag folder, opened without following a link; -1 when it cannot be had.
int OpenFlagFolder() {
    const auto runtime = zeva::platform::TempFolder();
    if (runtime.empty())
        return -1;
    const auto folder = runtime / kFlagFolder;
    // An existing entry is accepted here whatever it is; the open below then refuses a link or a
    // non-folder.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Opens the flag file in the folder: never through a link, never anything but a regular file,
// created owner-only.
int OpenFlagFile(int folder, int flags) {
    // O_NONBLOCK keeps the open from hanging on a pipe of that name, which the fstat test then
    // rejects.
    int fd = ::openat(folder, kFlagFile, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool WriteByte(int fd, unsigned char byte) {
    ssize_t n;
    do {
        n = ::write(fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

}  // namespace

void WriteKeyFlag(int flag) {
    int folder = OpenFlagFolder();
    if (folder < 0)
        return;
    int fd = OpenFlagFile(folder, O_WRONLY | O_CREAT | O_TRUNC);
    ::close(folder);
    if (fd < 0)
        return;
    // 257 is stored as 1 and -1 as 255.
    WriteByte(fd, static_cast<unsigned char>(flag & 0xFF));
    ::close(fd);
}

int ReadKeyFlag() {
    int folder = OpenFlagFolder();
    if (folder < 0)
        return 0;
    int fd = OpenFlagFile(folder, O_RDONLY);
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL makes this fail if another process has just created the file, so its byte is kept
        // and read below.
        int created = OpenFlagFile(folder, O_WRONLY | O_CREAT | O_EXCL);
        if (created >= 0) {
            WriteByte(created, 0);
            ::close(created);
        }
        fd = OpenFlagFile(folder, O_RDONLY);
    }
    ::close(folder);
    if (fd < 0)
        return 0;
    unsigned char byte = 0;
    ssize_t n;
    do {
        n = ::read(fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    // An empty file, as seen between a writer's truncation and its write, reads as 0.
    return n == 1 ? byte : 0;
}

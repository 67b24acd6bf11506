/*
 * Maps a lock name to a file and uses flock() on it to exclude other holders. Create opens the
 * file, Lock or TryLock takes the lock, and Unlock gives it up by closing the descriptor, so
 * taking it again needs another Create. The file stays on disk after release, so its existence
 * does not show that the lock is held.
 */
#include "foundation/MutexLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/paths/Paths.h"

namespace {

constexpr size_t kMaxEncoded = 200;  // well below the file system's 255-byte name limit

uint64_t Fnv1a(const std::string& text) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

bool Plain(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

}  // namespace

std::string CMutexLockEx::LockFileName(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : name) {
        if (Plain(c)) {
            encoded.push_back(static_cast<char>(c));
        } else {
            // "%" is itself encoded, as "%25", so two different names never encode to the same
            // text.
            encoded.push_back('%');
            encoded.push_back(kHex[c >> 4]);
            encoded.push_back(kHex[c & 0x0F]);
        }
    }
    if (encoded.size() > kMaxEncoded) {
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(name)));
        // 183 encoded bytes, "~" and 16 hash digits make 200 again. "~" is never left plain above,
        // so a shortened name cannot equal an unshortened one.
        encoded = encoded.substr(0, kMaxEncoded - 17) + "~" + hash;
    }
    // The prefix keeps "." and ".." (and an empty name) from naming anything but a plain file.
    return "mutex-" + encoded + ".lock";
}

CMutexLockEx::CMutexLockEx(const std::string& name) {
    if (Create(name))
        Lock();
}

CMutexLockEx::~CMutexLockEx() {
    Unlock();
    m_error = 0;
}

bool CMutexLockEx::Create(const std::string& name) {
    // A lock still held through the earlier file is released here, even if this call then fails.
    if (m_fd >= 0)
        Unlock();
    const auto folder = zeva::platform::TempFolder();
    if (folder.empty()) {
        // No private folder for lock files: never one in the current folder instead.
        m_error = ENOENT;
        return false;
    }
    std::string file = (folder / LockFileName(name)).string();
    m_error = 0;
    // O_EXCL makes the existence test and the creation one step, so only one of several racing
    // callers sees the file as new.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) {
        m_error = kErrorAlreadyExists;
        fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        // Replaces kErrorAlreadyExists when the second open fails, for instance because the file
        // vanished in between.
        m_error = errno;
        return false;
    }
    m_fd = fd;
    m_name = name;
    return true;
}

uint32_t CMutexLockEx::Lock() {
    if (m_fd < 0)
        return kWaitFailed;
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return kWaitFailed;
    }
    return kWaitObject0;
}

bool CMutexLockEx::TryLock() {
    if (m_fd < 0)
        return false;
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

bool CMutexLockEx::Unlock() {
    if (m_fd < 0)
        return false;
    // Closing the only descriptor of the open file releases its lock.
    bool closed = ::close(m_fd) == 0;
    // Cleared even when close fails, so a later call cannot close a number since reused for
    // another file.
    m_fd = -1;
    return closed;
}

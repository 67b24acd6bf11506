#include "platform/window/Services.h"

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/window/ServicesInternal.h"

namespace zeva::platform {
using detail::Q;

namespace {
constexpr char kRestoreRequest[] = "restore\n";
constexpr qint64 kRequestSize = sizeof(kRestoreRequest) - 1;
}  // namespace

struct SingleInstance::Impl {
    std::string lockPath;
    std::string socketPath;
    int lockFd = -1;
    std::unique_ptr<QLocalServer> server;
    // The socket and the lock, removed by a crash as by the exit (socket first, as below).
    int crashSocket = -1;
    int crashLock = -1;
};

SingleInstance::SingleInstance(std::string folder, std::string name) : impl_(std::make_unique<Impl>()) {
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    impl_->lockPath = folder + name + ".lock";
    impl_->socketPath = folder + name + ".sock";
}

SingleInstance::~SingleInstance() {
    detail::ForgetAtCrash(impl_->crashSocket);
    detail::ForgetAtCrash(impl_->crashLock);
    impl_->server.reset();
    if (impl_->lockFd >= 0) {
        ::unlink(impl_->socketPath.c_str());
        // Removed while still locked: a starting instance that opened it before checks, once it
        // holds the lock, that its file is still the one in the folder (LockFile).
        ::unlink(impl_->lockPath.c_str());
        ::close(impl_->lockFd);
    }
}

namespace {

// What makes `st` no entry of this user of the kind `regular` (a regular file) or else a socket;
// nullopt when it is one.
std::optional<std::string> NotOurs(const struct stat& st, bool regular) {
    if (regular ? !S_ISREG(st.st_mode) : !S_ISSOCK(st.st_mode))
        return std::string(regular ? "is not a regular file" : "is not a socket");
    if (st.st_uid != ::geteuid())
        return "belongs to user " + std::to_string(st.st_uid);
    return std::nullopt;
}

std::string Refusal(const std::string& path, const std::string& why, const char* what) {
    return path + " " + why + ": it is not " + what + " of this user";
}

// Opens and locks the lock file; -1 when another process holds it, or (with `why` set) when the
// entry is no lock file of this user. A lock taken on a file that its last holder removed on its
// way out is let go, and the new file is tried.
int LockFile(const std::string& path, std::string* why) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            *why = Refusal(path,
                           errno == ELOOP ? std::string("is a link")
                                          : "cannot be opened: " + std::string(std::strerror(errno)),
                           "a lock file");
            return -1;
        }
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) != 0 || NotOurs(held, true)) {
            *why = Refusal(path, NotOurs(held, true).value_or("cannot be looked at"), "a lock file");
            ::close(fd);
            return -1;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return -1;
        }
        if (::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    return -1;
}

}  // namespace

SingleInstance::Start SingleInstance::Acquire(std::function<void()> onRestore, std::string* why) {
    std::string refused;
    int fd = LockFile(impl_->lockPath, &refused);
    if (fd < 0 && refused.empty()) {
        // The lock is held: the socket is spoken to only when it is this user's.
        struct stat st {};
        if (::lstat(impl_->socketPath.c_str(), &st) == 0 && NotOurs(st, false))
            refused = Refusal(impl_->socketPath, *NotOurs(st, false), "a socket");
    }
    if (!refused.empty()) {
        if (why)
            *why = refused;
        return Start::Refused;
    }
    if (fd >= 0) {
        impl_->lockFd = fd;
        EnsureApplication();
        ::unlink(impl_->socketPath.c_str());  // left behind by a process that crashed
        impl_->server = std::make_unique<QLocalServer>();
        impl_->server->setSocketOptions(QLocalServer::UserAccessOption);
        impl_->server->listen(Q(impl_->socketPath));
        impl_->crashSocket = detail::RemoveAtCrash(impl_->socketPath);
        impl_->crashLock = detail::RemoveAtCrash(impl_->lockPath);
        QLocalServer* server = impl_->server.get();
        QObject::connect(server, &QLocalServer::newConnection, server, [server, onRestore] {
            while (QLocalSocket* c = server->nextPendingConnection()) {
                QObject::connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
                // Anything but the one request, or a client that stays silent, is dropped.
                QTimer::singleShot(2000, c, [c] { c->abort(); });
                QObject::connect(c, &QLocalSocket::readyRead, c, [c, onRestore] {
                    if (c->bytesAvailable() < kRequestSize) {
                        return;
                    }
                    QByteArray req = c->read(kRequestSize + 1);
                    c->abort();
                    if (req == QByteArray(kRestoreRequest) && onRestore) {
                        onRestore();
                    }
                });
            }
        });
        return Start::First;
    }
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (s >= 0 && impl_->socketPath.size() < sizeof(addr.sun_path)) {
        std::memcpy(addr.sun_path, impl_->socketPath.c_str(), impl_->socketPath.size() + 1);
        if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            ssize_t n = ::send(s, kRestoreRequest, kRequestSize, MSG_NOSIGNAL);
            (void)n;
        }
    }
    if (s >= 0) {
        ::close(s);
    }
    return Start::Second;
}

}  // namespace zeva::platform

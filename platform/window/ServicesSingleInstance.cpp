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
#include <cstring>
#include <memory>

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

// Opens and locks the lock file; -1 when another process holds it. A lock taken on a file that
// its last holder removed on its way out is let go, and the new file is tried.
int LockFile(const std::string& path) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return -1;
        }
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    return -1;
}

}  // namespace

bool SingleInstance::Acquire(std::function<void()> onRestore) {
    int fd = LockFile(impl_->lockPath);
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
        return true;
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
    return false;
}

}  // namespace zeva::platform

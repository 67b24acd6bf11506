#include "platform/window/SocketSelect.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "platform/window/MessageInternal.h"

namespace zeva::platform {
namespace {

struct Selection {
    int fd = -1;
    HWND hwnd = 0;
    UINT msg = 0;
    long events = 0;
    std::uint64_t generation = 0;
    bool listening = false;
    bool closed = false;  // close reported; nothing more to say
    std::unique_ptr<QSocketNotifier> reader;
    std::unique_ptr<QSocketNotifier> writer;
};

// Touched only on window threads; the lock keeps several UI threads (tests) apart.
std::recursive_mutex g_mutex;
std::map<int, std::unique_ptr<Selection>> g_selections;
std::uint64_t g_generation = 0;

bool Current(int fd, std::uint64_t generation) {
    std::lock_guard lock(g_mutex);
    auto it = g_selections.find(fd);
    return it != g_selections.end() && it->second->generation == generation;
}

void Report(Selection& s, long event, int error) {
    const int fd = s.fd;
    const std::uint64_t gen = s.generation;
    detail::PostOptions o;
    o.stillValid = [fd, gen] { return Current(fd, gen); };
    if (event == FD_READ || event == FD_ACCEPT) {
        // Read interest comes back once the handler has had its turn.
        o.afterDelivery = [fd, gen] {
            std::lock_guard lock(g_mutex);
            auto it = g_selections.find(fd);
            if (it != g_selections.end() && it->second->generation == gen && !it->second->closed &&
                it->second->reader) {
                it->second->reader->setEnabled(true);
            }
        };
    }
    detail::Post(s.hwnd, s.msg, static_cast<WPARAM>(fd),
                 MAKELPARAM(static_cast<unsigned>(event), static_cast<unsigned>(error)), std::move(o));
}

int MapError(int err) {
    return err == ECONNRESET ? WSAECONNRESET : WSAECONNABORTED;
}

void OnReadable(int fd) {
    std::lock_guard lock(g_mutex);
    auto it = g_selections.find(fd);
    if (it == g_selections.end()) {
        return;
    }
    Selection& s = *it->second;
    s.reader->setEnabled(false);
    if (s.listening) {
        if (s.events & FD_ACCEPT) {
            Report(s, FD_ACCEPT, 0);
        }
        return;
    }
    char byte;
    ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
        if (s.events & FD_READ) {
            Report(s, FD_READ, 0);
        }
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        s.reader->setEnabled(true);
        return;
    }
    s.closed = true;
    if (s.events & FD_CLOSE) {
        Report(s, FD_CLOSE, n == 0 ? 0 : MapError(errno));
    }
}

void OnWritable(int fd) {
    std::lock_guard lock(g_mutex);
    auto it = g_selections.find(fd);
    if (it == g_selections.end()) {
        return;
    }
    Selection& s = *it->second;
    s.writer->setEnabled(false);  // reported once, when the socket first can be written
    if (!s.closed) {
        Report(s, FD_WRITE, 0);
    }
}

}  // namespace

int WSAAsyncSelect(int fd, HWND hwnd, UINT msg, long events) {
    if (fd < 0) {
        return -1;
    }
    std::lock_guard lock(g_mutex);
    g_selections.erase(fd);
    if (events == 0) {
        return 0;
    }
    QObject* owner = detail::ThreadObject(hwnd);
    if (!owner || !IsWindowThread(hwnd)) {
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return -1;
    }
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    auto s = std::make_unique<Selection>();
    s->fd = fd;
    s->hwnd = hwnd;
    s->msg = msg;
    s->events = events;
    s->generation = ++g_generation;
    int acceptConn = 0;
    socklen_t len = sizeof(acceptConn);
    s->listening = ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &acceptConn, &len) == 0 && acceptConn;
    if (events & (FD_READ | FD_ACCEPT | FD_CLOSE)) {
        s->reader = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(s->reader.get(), &QSocketNotifier::activated, owner, [fd] { OnReadable(fd); });
    }
    if ((events & FD_WRITE) && !s->listening) {
        s->writer = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        QObject::connect(s->writer.get(), &QSocketNotifier::activated, owner, [fd] { OnWritable(fd); });
    }
    g_selections[fd] = std::move(s);
    return 0;
}

int CloseSocket(int fd) {
    {
        std::lock_guard lock(g_mutex);
        g_selections.erase(fd);
    }
    return ::close(fd);
}

}  // namespace zeva::platform

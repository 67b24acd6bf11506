#include "platform/window/SocketSelect.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/window/MessageInternal.h"

namespace zeva::platform {
namespace {

// One per socket for as long as it is open: a new selection only changes what it watches.
struct Selection {
    int fd = -1;
    QObject* owner = nullptr;  // the thread object whose loop runs the notifiers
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

// An event to report, taken under the lock and delivered after it is let go: the handler may run
// for long (a nested loop) and select sockets itself.
struct Pending {
    HWND hwnd = 0;
    UINT msg = 0;
    int fd = -1;
    long event = 0;
    int error = 0;
    std::uint64_t generation = 0;
};

Pending Take(const Selection& s, long event, int error) {
    return Pending{s.hwnd, s.msg, s.fd, event, error, s.generation};
}

void Report(const Pending& p) {
    const int fd = p.fd;
    const std::uint64_t gen = p.generation;
    detail::PostOptions o;
    o.stillValid = [fd, gen] { return Current(fd, gen); };
    if (p.event == FD_READ || p.event == FD_ACCEPT) {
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
    detail::DeliverOrPost(p.hwnd, p.msg, static_cast<WPARAM>(fd),
                          MAKELPARAM(static_cast<unsigned>(p.event), static_cast<unsigned>(p.error)),
                          std::move(o));
}

int MapError(int err) {
    return err == ECONNRESET ? WSAECONNRESET : WSAECONNABORTED;
}

std::optional<Pending> ReadableEvent(int fd) {
    std::lock_guard lock(g_mutex);
    auto it = g_selections.find(fd);
    if (it == g_selections.end()) {
        return std::nullopt;
    }
    Selection& s = *it->second;
    s.reader->setEnabled(false);
    if (s.listening) {
        if (s.events & FD_ACCEPT) {
            return Take(s, FD_ACCEPT, 0);
        }
        return std::nullopt;
    }
    char byte;
    ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
        if (s.events & FD_READ) {
            return Take(s, FD_READ, 0);
        }
        return std::nullopt;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        s.reader->setEnabled(true);
        return std::nullopt;
    }
    s.closed = true;
    if (s.events & FD_CLOSE) {
        return Take(s, FD_CLOSE, n == 0 ? 0 : MapError(errno));
    }
    return std::nullopt;
}

void OnReadable(int fd) {
    if (std::optional<Pending> p = ReadableEvent(fd)) {
        Report(*p);
    }
}

void OnWritable(int fd) {
    std::optional<Pending> p;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_selections.find(fd);
        if (it == g_selections.end()) {
            return;
        }
        Selection& s = *it->second;
        s.writer->setEnabled(false);  // reported once, when the socket first can be written
        if (!s.closed) {
            p = Take(s, FD_WRITE, 0);
        }
    }
    if (p) {
        Report(*p);
    }
}

}  // namespace

int WSAAsyncSelect(int fd, HWND hwnd, UINT msg, long events, bool nonBlocking) {
    if (fd < 0) {
        return -1;
    }
    std::lock_guard lock(g_mutex);
    auto it = g_selections.find(fd);
    if (events == 0) {
        // The notifiers stay for the next selection of the socket; they only stop watching.
        if (it != g_selections.end()) {
            Selection& s = *it->second;
            s.events = 0;
            s.generation = ++g_generation;  // events still queued are dropped
            if (s.reader) {
                s.reader->setEnabled(false);
            }
            if (s.writer) {
                s.writer->setEnabled(false);
            }
        }
        return 0;
    }
    QObject* owner = detail::ThreadObject(hwnd);
    if (!owner || !IsWindowThread(hwnd)) {
        if (it != g_selections.end()) {
            g_selections.erase(it);
        }
        return -1;
    }
    if (it == g_selections.end() || it->second->owner != owner) {
        // A socket seen for the first time (on this thread): made non-blocking once.
        int flags = nonBlocking ? O_NONBLOCK : ::fcntl(fd, F_GETFL);
        if (flags < 0) {
            if (it != g_selections.end()) {
                g_selections.erase(it);
            }
            return -1;
        }
        if (!(flags & O_NONBLOCK)) {
            ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        }
        auto fresh = std::make_unique<Selection>();
        fresh->fd = fd;
        fresh->owner = owner;
        if (events & FD_ACCEPT) {
            fresh->listening = true;
        } else if (!(events & FD_READ)) {
            int acceptConn = 0;
            socklen_t len = sizeof(acceptConn);
            fresh->listening =
                ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &acceptConn, &len) == 0 && acceptConn;
        }
        it = g_selections.insert_or_assign(fd, std::move(fresh)).first;
    }
    Selection& s = *it->second;
    s.hwnd = hwnd;
    s.msg = msg;
    s.events = events;
    s.generation = ++g_generation;
    s.closed = false;
    if (events & (FD_READ | FD_ACCEPT | FD_CLOSE)) {
        if (!s.reader) {
            s.reader = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            QObject::connect(s.reader.get(), &QSocketNotifier::activated, owner, [fd] { OnReadable(fd); });
        }
        s.reader->setEnabled(true);
    } else if (s.reader) {
        s.reader->setEnabled(false);
    }
    if ((events & FD_WRITE) && !s.listening) {
        if (!s.writer) {
            s.writer = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
            QObject::connect(s.writer.get(), &QSocketNotifier::activated, owner, [fd] { OnWritable(fd); });
        }
        s.writer->setEnabled(true);  // reports once more that the socket can be written
    } else if (s.writer) {
        s.writer->setEnabled(false);
    }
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

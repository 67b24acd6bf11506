/*
 * Runs a small HTTP server on the loopback interface: one thread accepts connections, and each
 * connection gets its own thread that reads one request, logs it, picks an answer and hangs up.
 * Replies, handler, request log and connection table are shared under one mutex, and a condition
 * variable announces new requests and ended connections. Stop writes a byte into a pipe that is
 * polled but not read here, so it stays readable and wakes every waiting thread. A serving thread
 * cannot join itself, so it leaves its thread object in a list for the accept loop or Stop to
 * join.
 */
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zeva::test {

namespace {

// Caps the whole buffered request, head and chunk framing included, so a body must stay a little
// below 64 MiB.
constexpr size_t kMaxRequestBytes = 64u << 20;

// Serves replies that carry no reason of their own; an unlisted code gets a filler word.
const char* ReasonOf(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

enum class Parse { Incomplete, Done, Bad };

// Decodes a chunked body that starts at buf[pos]; Done once the last chunk and trailers are in.
Parse DecodeChunked(const std::string& buf, size_t pos, std::string& body) {
    // Serve calls again from the first chunk whenever more bytes arrive, so chunks decoded by an
    // earlier call must go or they would appear twice.
    body.clear();
    for (;;) {
        size_t eol = buf.find("\r\n", pos);
        if (eol == std::string::npos)
            return Parse::Incomplete;
        std::string sizeText = buf.substr(pos, eol - pos);
        // Drops a chunk extension: "1a;x=y" becomes "1a", which is 26 bytes. Without a semicolon
        // the whole text stays.
        sizeText = sizeText.substr(0, sizeText.find(';'));
        char* end = nullptr;
        errno = 0;
        unsigned long long size = std::strtoull(sizeText.c_str(), &end, 16);
        // Rejects an empty size, an overflow and anything but blanks after the digits. The size
        // limit also keeps the sums with pos below from wrapping.
        if (sizeText.empty() || errno != 0 || (end && *end != '\0' && Trim(end) != "") ||
            size > kMaxRequestBytes)
            return Parse::Bad;
        pos = eol + 2;
        if (size == 0) {
            // Trailers (ignored) up to an empty line.
            for (;;) {
                size_t lineEnd = buf.find("\r\n", pos);
                if (lineEnd == std::string::npos)
                    return Parse::Incomplete;
                if (lineEnd == pos)
                    return Parse::Done;
                pos = lineEnd + 2;
            }
        }
        // The data and its closing line break must both be there. For "5\r\nhello\r\n" at offset
        // 0, pos is 3, so 10 bytes are needed and the next chunk starts at 10.
        if (buf.size() < pos + size + 2)
            return Parse::Incomplete;
        if (buf.compare(pos + size, 2, "\r\n") != 0)
            return Parse::Bad;
        body.append(buf, pos, size);
        pos += size + 2;
    }
}

}  // namespace

HttpReply HttpReply::Status(int status, std::string body) {
    HttpReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

HttpReply HttpReply::Redirect(int status, std::string location) {
    HttpReply reply;
    reply.status = status;
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

// Names match without regard to case and the first match wins. A missing header gives nullopt,
// which differs from one with an empty value.
std::optional<std::string> HttpRequestRecord::Header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (::strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    return std::nullopt;
}

LoopbackHttpServer::LoopbackHttpServer() {
    default_ = HttpReply::Status(404, "not found");
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The destructor does not run when a constructor throws, so each failure from here on closes
    // the descriptors opened so far.
    if (listenFd_ < 0) {
        ::close(wakePipe_[0]);
        ::close(wakePipe_[1]);
        throw std::runtime_error("socket failed");
    }
    int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 64) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listenFd_);
        ::close(wakePipe_[0]);
        ::close(wakePipe_[1]);
        throw std::runtime_error("cannot listen on the loopback interface");
    }
    port_ = ntohs(addr.sin_port);
    // Started last, because the loop uses the listening socket and the pipe at once.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

// The pipe is closed only after Stop has joined the threads that poll it.
LoopbackHttpServer::~LoopbackHttpServer() {
    Stop();
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
}

// Binds to a system-chosen port without listening, then releases it. Nothing reserves the port
// afterwards, so it is unused only until some program takes it.
uint16_t LoopbackHttpServer::UnusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot bind on the loopback interface");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

std::string LoopbackHttpServer::Host() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string LoopbackHttpServer::Url(const std::string& path) const {
    return "http://" + Host() + path;
}

// The key is the path without its query, since Serve looks up the target cut at '?'. A later call
// for the same path replaces the reply.
void LoopbackHttpServer::Set(const std::string& path, HttpReply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
}

void LoopbackHttpServer::SetHandler(std::function<HttpReply(const HttpRequestRecord&)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void LoopbackHttpServer::SetDefault(HttpReply reply) {
    std::lock_guard lock(mutex_);
    default_ = std::move(reply);
}

std::vector<HttpRequestRecord> LoopbackHttpServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t LoopbackHttpServer::RequestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// Here n counts all requests since the start, not new ones. Requests are logged before they are
// answered, so true does not mean that a reply has gone out.
bool LoopbackHttpServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void LoopbackHttpServer::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        // Set under the lock that AcceptLoop takes to register a connection: either the connection
        // is already in the table and is shut down here, or AcceptLoop sees the flag and closes
        // it.
        stopped_ = true;
        // Shut down, not closed: this ends a blocked send or receive, while the descriptor still
        // belongs to its serving thread, which closes it in finish.
        for (const auto& entry : connections_)
            ::shutdown(entry.first, SHUT_RDWR);
    }
    char byte = 1;
    while (::write(wakePipe_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    // The accept thread polls the listening socket, so it must have ended before that socket is
    // closed.
    if (acceptThread_.joinable())
        acceptThread_.join();
    ::close(listenFd_);
    listenFd_ = -1;

    std::vector<std::thread> done;
    {
        std::unique_lock lock(mutex_);
        // Each serving thread removes its entry as it ends, so an empty table means that all the
        // remaining thread objects are in finished_.
        changed_.wait(lock, [&] { return connections_.empty(); });
        done.swap(finished_);
    }
    for (auto& t : done)
        t.join();
}

// Returns true once Stop has written to the pipe and false on timeout; a negative timeout waits
// without limit.
bool LoopbackHttpServer::WaitStopped(std::chrono::milliseconds timeout) const {
    pollfd p{wakePipe_[0], POLLIN, 0};
    int ms = timeout.count() < 0 ? -1 : static_cast<int>(timeout.count());
    for (;;) {
        int n = ::poll(&p, 1, ms);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0;
    }
}

void LoopbackHttpServer::AcceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        // The pipe is checked before accepting, so a stop wins over a connection that is waiting.
        if (n < 0 || (fds[1].revents & POLLIN))
            return;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;

        std::vector<std::thread> done;
        {
            std::lock_guard lock(mutex_);
            if (stopped_) {
                ::close(fd);
                return;
            }
            // The thread starts with the lock held, so its finish cannot look for its table entry
            // before that entry is stored.
            connections_[fd] = std::thread([this, fd] { Serve(fd); });
            // Collects threads that ended since the last accept, so they do not pile up during a
            // long run.
            done.swap(finished_);
        }
        for (auto& t : done)
            t.join();
    }
}

void LoopbackHttpServer::Serve(int fd) {
    std::string buf;
    // Adds at least one byte to buf and returns true, or returns false on a stop, an error, the
    // peer's hang-up or a request over the limit.
    auto readMore = [&]() {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        for (;;) {
            int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || (fds[1].revents & POLLIN))
                return false;
            break;
        }
        char chunk[16384];
        ssize_t got;
        do {
            got = ::recv(fd, chunk, sizeof chunk, 0);
        } while (got < 0 && errno == EINTR);
        if (got <= 0)
            return false;
        buf.append(chunk, static_cast<size_t>(got));
        return buf.size() <= kMaxRequestBytes;
    };

    // Every way out of Serve goes through here. Erasing the entry and closing the descriptor
    // happen under one lock, so when the system reuses the number, the table has no old entry for
    // it.
    auto finish = [&]() {
        std::lock_guard lock(mutex_);
        auto it = connections_.find(fd);
        if (it != connections_.end()) {
            finished_.push_back(std::move(it->second));
            connections_.erase(it);
        }
        ::close(fd);
        changed_.notify_all();
    };

    // Request line and headers.
    size_t headEnd;
    while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
        if (!readMore())
            return finish();
    }
    HttpRequestRecord req;
    {
        size_t lineEnd = buf.find("\r\n");
        std::string line = buf.substr(0, lineEnd);
        // Splits at the first and last space: "GET /a?b=1 HTTP/1.1" has them at 3 and 10, giving
        // the target "/a?b=1" and the path "/a". With fewer than two spaces the connection closes
        // unanswered.
        size_t sp1 = line.find(' ');
        size_t sp2 = line.rfind(' ');
        if (sp1 == std::string::npos || sp2 == sp1)
            return finish();
        req.method = line.substr(0, sp1);
        req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        req.version = line.substr(sp2 + 1);
        req.path = req.target.substr(0, req.target.find('?'));
        size_t pos = lineEnd + 2;
        // The last header's line break is the one at headEnd, so the search inside always finds an
        // end. Without headers pos already lies past headEnd and the loop is skipped.
        while (pos < headEnd) {
            size_t end = buf.find("\r\n", pos);
            std::string header = buf.substr(pos, end - pos);
            size_t colon = header.find(':');
            if (colon == std::string::npos)
                return finish();
            req.headers.emplace_back(header.substr(0, colon), Trim(header.substr(colon + 1)));
            pos = end + 2;
        }
    }

    // Body.
    size_t bodyStart = headEnd + 4;
    // Such a client may hold its body back until it sees this interim reply, so it has to go out
    // before the body is read.
    if (auto expect = req.Header("Expect"); expect && ::strcasecmp(expect->c_str(), "100-continue") == 0) {
        if (!SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
            return finish();
    }
    auto encoding = req.Header("Transfer-Encoding");
    // Chunked encoding takes precedence, and Content-Length is then not looked at.
    if (encoding && ::strcasecmp(encoding->c_str(), "chunked") == 0) {
        for (;;) {
            Parse state = DecodeChunked(buf, bodyStart, req.body);
            if (state == Parse::Bad)
                return finish();
            if (state == Parse::Done)
                break;
            if (!readMore())
                return finish();
        }
    } else {
        // Without a Content-Length the body counts as empty. Text that is no number, or one too
        // large, makes stoul throw and ends the connection.
        size_t length = 0;
        if (auto text = req.Header("Content-Length")) {
            try {
                length = std::stoul(*text);
            } catch (...) {
                return finish();
            }
            if (length > kMaxRequestBytes)
                return finish();
        }
        while (buf.size() < bodyStart + length) {
            if (!readMore())
                return finish();
        }
        req.body = buf.substr(bodyStart, length);
    }

    // Log it, then find the answer.
    HttpReply reply;
    std::function<HttpReply(const HttpRequestRecord&)> handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
        changed_.notify_all();
        // Copied so that it runs without the lock: a slow handler does not hold up other
        // connections, and it may call methods that lock. Once set, it replaces both the path
        // table and the default.
        handler = handler_;
        if (!handler) {
            auto it = replies_.find(req.path);
            reply = it != replies_.end() ? it->second : default_;
        }
    }
    if (handler)
        reply = handler(req);

    // Checked in this order: close hangs up without a reply, stall keeps the connection open and
    // silent until Stop, and delay postpones the answer but drops it if Stop comes first.
    if (reply.close)
        return finish();
    if (reply.stall) {
        WaitStopped(std::chrono::milliseconds(-1));
        return finish();
    }
    if (reply.delay.count() > 0 && WaitStopped(reply.delay))
        return finish();

    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                      (reply.reason.empty() ? ReasonOf(reply.status) : reply.reason) + "\r\n";
    // A reply may bring its own Content-Length, even one that differs from its body, such as 10
    // for 3 bytes; a second one is then not added.
    bool hasLength = false;
    for (const auto& [name, value] : reply.headers) {
        if (::strcasecmp(name.c_str(), "Content-Length") == 0)
            hasLength = true;
        out += name + ": " + value + "\r\n";
    }
    if (!hasLength)
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    // A HEAD request still gets the length of the body, but not the body itself.
    if (req.method != "HEAD")
        out += reply.body;
    SendAll(fd, out);
    finish();
}

}  // namespace zeva::test

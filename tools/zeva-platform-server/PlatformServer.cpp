// The server's life: listening, one thread per connection, the delays and stalls, the plain
// knobs and the request log.
#include "PlatformServer.h"

#include "PlatformServerInternal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace zeva::tools {

using namespace detail;

// Runs the server's threads: Start binds a loopback socket and starts AcceptLoop, which gives each
// connection a thread running Serve. Serve reads one request, logs it, copies the knobs set for
// its path, waits if told to, answers and closes. The knobs, the log and the connection tables are
// shared under m_lock, and m_changed announces new requests, ended connections and stopping. A
// connection thread cannot join itself, so it hands its own handle to m_finished for AcceptLoop or
// Stop to join.
PlatformServer::PlatformServer(uint16_t port) : m_requestedPort(port) {}

PlatformServer::~PlatformServer() {
    Stop();
}

std::string PlatformServer::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

bool PlatformServer::Start(std::string* error) {
    auto fail = [&](const char* what) {
        // The message is built before the close below, because close may overwrite errno.
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        if (m_listenFd >= 0)
            ::close(m_listenFd);
        // Back to -1, so that a later Stop sees there is nothing to end.
        m_listenFd = -1;
        return false;
    };
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return fail("socket");
    int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(m_requestedPort);
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
        return fail("bind");
    if (::listen(m_listenFd, 64) != 0)
        return fail("listen");
    // With a requested port of 0 the kernel picks one at bind, so the real number has to be read
    // back for Port and BaseUrl.
    socklen_t len = sizeof(addr);
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        return fail("pipe");
    // Started last, since AcceptLoop uses both the listening socket and the wake pipe from its
    // first pass.
    m_acceptThread = std::thread(&PlatformServer::AcceptLoop, this);
    return true;
}

void PlatformServer::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A listening descriptor of -1 means no accept thread is running, and a flag already set
        // means another call has done or is doing the work.
        if (m_stopping || m_listenFd < 0) {
            m_stopping = true;
            return;
        }
        m_stopping = true;
        // Shutdown makes a blocked read or write on the connection return, while the descriptor
        // stays open for Serve to close. Serve erases its entry under this lock before closing, so
        // each number here still belongs to its own connection.
        for (auto& [fd, thread] : m_connections)
            ::shutdown(fd, SHUT_RDWR);
    }
    // Wakes the threads sleeping in WaitStop, which a socket shutdown alone would not reach.
    m_changed.notify_all();
    char byte = 1;
    // Makes the pipe readable, which ends the endless poll in AcceptLoop.
    ssize_t n = ::write(m_wake[1], &byte, 1);
    (void)n;
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::map<int, std::thread> open;
    std::vector<std::thread> finished;
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // No connection can be added once the accept thread is joined, so the map only shrinks
        // from here. Each Serve moves its handle to m_finished in the same locked step that erases
        // its entry, so an empty map means every handle is ready to collect.
        m_changed.wait(guard, [&] { return m_connections.empty(); });
        finished.swap(m_finished);
    }
    // Joined without m_lock and before the descriptors are closed.
    for (auto& t : finished)
        t.join();
    ::close(m_listenFd);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    m_listenFd = -1;
}

void PlatformServer::AcceptLoop() {
    while (true) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        int rc = ::poll(fds, 2, -1);
        if (rc < 0 && errno == EINTR)
            continue;
        // The wake pipe is looked at before the listening socket, so stopping wins over a
        // connection that is waiting to be accepted.
        if (rc < 0 || (fds[1].revents & POLLIN))
            return;
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        std::vector<std::thread> finished;
        std::lock_guard<std::mutex> guard(m_lock);
        // Ended threads are collected each time the loop comes round, so their handles don't pile
        // up for the server's whole life.
        finished.swap(m_finished);
        if (fd >= 0) {
            // Stop sets the flag and shuts down the listed connections in one locked step. A
            // connection accepted after that would miss the shutdown, so it is closed here instead
            // of being served.
            if (m_stopping)
                ::close(fd);
            else
                m_connections.emplace(fd, std::thread(&PlatformServer::Serve, this, fd));
        }
        // Joining under m_lock cannot deadlock: a thread puts itself in m_finished during its last
        // locked step and never takes the lock again.
        for (auto& t : finished)
            t.join();
    }
}

// The predicate is tested again on every notification, so a wake-up meant for WaitForRequests does
// not cut the wait short. It gives false once the full time has passed, and true at once if
// stopping had already begun.
bool PlatformServer::WaitStop(std::chrono::milliseconds ms) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, ms, [&] { return m_stopping; });
}

void PlatformServer::Serve(int fd) {
    PlatformRequest request;
    // A request that is incomplete, malformed or too large is neither logged nor answered; its
    // connection is just closed.
    if (ReadRequest(fd, request)) {
        request.received = std::chrono::steady_clock::now();
        bool stall = false;
        std::chrono::milliseconds delay{0};
        std::chrono::milliseconds drip{0};
        std::optional<std::pair<size_t, bool>> huge;
        std::string logFile;
        {
            // Everything the answer needs from the knobs is copied in one locked step, so the long
            // waits and sends below hold no lock. A knob changed later affects only requests that
            // have not reached this point.
            std::lock_guard<std::mutex> guard(m_lock);
            // Logged before any stall or delay, so a test can wait for a request that is still
            // unanswered.
            m_log.push_back(request);
            stall = m_stall.count(request.path) > 0;
            auto it = m_delay.find(request.path);
            if (it != m_delay.end())
                delay = it->second;
            if (auto h = m_huge.find(request.path); h != m_huge.end())
                huge = h->second;
            if (auto d = m_drip.find(request.path); d != m_drip.end())
                drip = d->second;
            logFile = m_logFile;
        }
        m_changed.notify_all();
        if (!logFile.empty()) {
            // The whole request as it came, with the session cookie's value left out.
            std::string head = request.rawHead;
            for (size_t at = 0; (at = head.find("\r\nCookie:", at)) != std::string::npos;) {
                size_t eq = head.find('=', at);
                size_t end = head.find("\r\n", at + 2);
                if (eq != std::string::npos && eq < end)
                    head.replace(eq + 1, end - eq - 1, "(left out)");
                // Steps past the line break just matched, or the next search would find the same
                // header for ever.
                at += 2;
            }
            std::ofstream out(logFile, std::ios::app);
            out << head << "\r\n" << request.rawBody << "\n";
        }
        bool stopping = false;
        // A stall outranks a delay set for the same path. When stopping cuts either one short,
        // nothing is sent.
        if (stall)
            stopping = WaitStop(std::chrono::hours(24));
        else if (delay.count() > 0)
            stopping = WaitStop(delay);
        // A huge body bypasses Handle and the drip below.
        if (!stopping && huge) {
            SendHuge(fd, huge->first, huge->second);
        } else if (!stopping) {
            Answer answer = Handle(request);
            std::string head = "HTTP/1.0 " + std::to_string(answer.status) + " " + ReasonOf(answer.status) +
                               "\r\nServer: zeva-platform-server\r\nContent-Type: " + answer.contentType +
                               "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n";
            for (const std::string& h : answer.extraHeaders)
                head += h + "\r\n";
            head += "Connection: close\r\n\r\n";
            if (drip.count() > 0)
                SendDrip(fd, head + answer.body, drip);
            else
                WriteAll(fd, head + answer.body);
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    {
        // The descriptor is closed only once its entry is gone: a new connection may get the same
        // number at once.
        std::lock_guard<std::mutex> guard(m_lock);
        // The entry is sure to exist: AcceptLoop holds m_lock from before the thread starts until
        // it is in the map.
        auto it = m_connections.find(fd);
        if (it != m_connections.end()) {
            m_finished.push_back(std::move(it->second));
            m_connections.erase(it);
        }
    }
    ::close(fd);
    // Stop may be waiting for the connection map to become empty.
    m_changed.notify_all();
}

void PlatformServer::SetStatus(const std::string& path, int status) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (status)
        m_status[path] = status;
    else
        m_status.erase(path);
}

void PlatformServer::SetDelay(const std::string& path, std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_delay[path] = delay;
}

void PlatformServer::SetStall(const std::string& path, bool stall) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (stall)
        m_stall.insert(path);
    else
        m_stall.erase(path);
}

// Clearing takes nullopt, not 0, so 0 can itself be stored as a scripted code.
void PlatformServer::SetResultCode(const std::string& path, std::optional<int> code) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (code)
        m_resultCode[path] = *code;
    else
        m_resultCode.erase(path);
}

void PlatformServer::SetOmitCookie(bool omit) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_omitCookie = omit;
}

void PlatformServer::SetNewerVersion(bool newer) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_newerVersion = newer;
}

void PlatformServer::SetVersionList(const std::string& list) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_versionList = list;
}

void PlatformServer::SetIconFolder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_iconFolder = folder;
}

void PlatformServer::SetEventEvery(int n) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_eventEvery = n;
}

void PlatformServer::QueueEvent(const PlatformEvent& event) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_queuedEvents.push_back(event);
}

void PlatformServer::QueueBody(const std::string& path, const std::string& body) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_queuedBodies[path].push_back(body);
}

std::vector<PlatformRequest> PlatformServer::Requests() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_log;
}

// Compares the path without its query, and exactly, where RequestCount takes a prefix: "/a" there
// counts "/ab" too.
std::vector<PlatformRequest> PlatformServer::RequestsTo(const std::string& path) const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<PlatformRequest> out;
    for (const PlatformRequest& r : m_log)
        if (r.path == path)
            out.push_back(r);
    return out;
}

size_t PlatformServer::RequestCount(std::string_view pathPrefix) const {
    std::lock_guard<std::mutex> guard(m_lock);
    size_t n = 0;
    for (const PlatformRequest& r : m_log)
        n += r.path.starts_with(pathPrefix) ? 1 : 0;
    return n;
}

// Requests already in the log count, so one that came before the call is not missed; call ClearLog
// first to count afresh. An empty path counts requests to any path. Gives false if fewer than n
// are logged when the time runs out.
bool PlatformServer::WaitForRequests(const std::string& path, size_t n,
                                     std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, timeout, [&] {
        size_t count = 0;
        for (const PlatformRequest& r : m_log)
            if (path.empty() || r.path == path)
                ++count;
        return count >= n;
    });
}

// Leaves the refused list and the log file as they are.
void PlatformServer::ClearLog() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_log.clear();
}

void PlatformServer::SetLogFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_logFile = path;
}

std::vector<std::string> PlatformServer::Refused() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_refused;
}

size_t PlatformServer::SessionCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sessions.size();
}

}  // namespace zeva::tools

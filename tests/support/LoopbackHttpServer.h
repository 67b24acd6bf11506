// A small HTTP/1.1 server on a free loopback port, for tests of anything that speaks HTTP.
//
// Answers are scripted per path; every request received is logged, so a test can check exactly
// what a client sent. Each connection carries one request and is closed after the answer
// ("Connection: close"). Connections are served on their own threads, so a stalled or delayed
// answer never holds up the next request. The destructor (or Stop) ends everything cleanly,
// stalled connections included.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zeva::test {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
    int status = 200;
    std::string reason;   // empty: the usual text of the status ("OK", "Not Found", ...)
    HttpHeaders headers;  // sent as given; Content-Length is added unless present
    std::string body;
    std::chrono::milliseconds delay{0};  // wait this long after the request before answering
    bool stall = false;                  // read the request, then never answer (until Stop)
    bool close = false;                  // read the request, then close the connection without a word

    static HttpReply Status(int status, std::string body = {});
    static HttpReply Redirect(int status, std::string location);
};

struct HttpRequestRecord {
    std::string method;
    std::string target;  // as on the request line, query included
    std::string path;    // target without the query
    std::string version;
    HttpHeaders headers;  // in order received, names as sent
    std::string body;     // after de-chunking

    // The first value of a header (name without regard to case); nullopt when absent.
    std::optional<std::string> Header(const std::string& name) const;
};

class LoopbackHttpServer {
public:
    // Binds 127.0.0.1 on a free port and starts serving. Unscripted paths answer 404.
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    uint16_t Port() const { return port_; }
    std::string Host() const;                              // "127.0.0.1:<port>"
    std::string Url(const std::string& path = "/") const;  // "http://127.0.0.1:<port><path>"

    // Scripts the answer for a path (the target without its query). Replaces an earlier one.
    void Set(const std::string& path, HttpReply reply);
    // Computes the answer per request; takes precedence over Set. Runs on a connection thread.
    void SetHandler(std::function<HttpReply(const HttpRequestRecord&)> handler);
    // The answer for paths that were not scripted (404 by default).
    void SetDefault(HttpReply reply);

    std::vector<HttpRequestRecord> Requests() const;
    size_t RequestCount() const;
    // Waits until at least n requests have been received; false when the time runs out.
    bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;

    // A loopback port where nothing listens (bound, read and released again): the stand-in for
    // an unreachable server.
    static uint16_t UnusedPort();

    // Stops accepting, ends every open connection and joins all threads. Idempotent.
    void Stop();

private:
    void AcceptLoop();
    void Serve(int fd);
    bool WaitStopped(std::chrono::milliseconds timeout) const;  // true when stopping

    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};  // readable once Stop begins; never drained
    uint16_t port_ = 0;
    bool stopped_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, HttpReply> replies_;
    std::function<HttpReply(const HttpRequestRecord&)> handler_;
    HttpReply default_;
    std::vector<HttpRequestRecord> requests_;
    std::map<int, std::thread> connections_;  // by socket
    std::vector<std::thread> finished_;
    std::thread acceptThread_;
};

}  // namespace zeva::test

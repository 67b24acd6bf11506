// A local platform server: the authority's platform protocol on a loopback port, for tests and
// the demo.
//
// It answers every request of the protocol (version list, log-in and log-out with a session
// cookie, channel and service lists, icons, event messages, channel and service calls, the notice
// page) with data a user would recognise, in GBK on the wire. Knobs script errors, delays, stalls,
// result codes and missing cookies; every request received is kept in a log that tests read.
// Each connection carries one request and is served on its own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zeva::tools {

struct PlatformRequest {
    std::string method;
    std::string target;                                        // as on the request line
    std::string path;                                          // target without its query
    std::string version;                                       // "HTTP/1.0", ...
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string rawHead;                                       // request line and headers as received
    std::string rawBody;                                       // as received (GBK)
    std::string body;                                          // converted to UTF-8
    std::chrono::steady_clock::time_point received;

    std::optional<std::string> Header(const std::string& name) const;  // first, any case
    // key=value&... of the body, first occurrence wins.
    std::map<std::string, std::string> Form() const;
};

struct PlatformEvent {
    std::string id;
    std::string title;
    std::string content;
    std::string url;
};

class PlatformServer {
public:
    // Listens on 127.0.0.1:port (0: a free port) once Start has succeeded.
    explicit PlatformServer(uint16_t port = 0);
    ~PlatformServer();
    PlatformServer(const PlatformServer&) = delete;
    PlatformServer& operator=(const PlatformServer&) = delete;

    bool Start(std::string* error = nullptr);
    // Ends every connection (stalled ones too) and joins all threads. Idempotent.
    void Stop();
    uint16_t Port() const { return m_port; }
    std::string BaseUrl() const;  // "http://127.0.0.1:<port>"

    // ---- Knobs (any thread) ----
    // Answers the path with this status and an empty body (0: normal answers again).
    void SetStatus(const std::string& path, int status);
    // Waits this long before answering the path (0: no delay).
    void SetDelay(const std::string& path, std::chrono::milliseconds delay);
    // Reads the request and never answers it until Stop.
    void SetStall(const std::string& path, bool stall);
    // Answers the path with this resultCode instead of 0 (nullopt: normal).
    void SetResultCode(const std::string& path, std::optional<int> code);
    // Log-in replies carry no Set-Cookie.
    void SetOmitCookie(bool omit);
    // The version list offers a version newer than any installed one.
    void SetNewerVersion(bool newer);
    // Replaces the version list outright (empty: back to the built-in one).
    void SetVersionList(const std::string& list);
    // Every n-th poll of a session brings a new event message (0: never).
    void SetEventEvery(int n);
    // Service icons come from "<folder>/service-<code>.png" where that file exists (empty: every
    // icon is the built-in one-pixel picture).
    void SetIconFolder(const std::string& folder);
    // The next poll (with a valid session) brings this event.
    void QueueEvent(const PlatformEvent& event);
    // Answers the next request of this path with this raw body instead (UTF-8; sent as GBK).
    void QueueBody(const std::string& path, const std::string& body);

    // ---- A hostile server ----
    // Every service list also offers this many generated services ("G1", "G2", ...; 0: none).
    void SetExtraServices(int count);
    // Answers the path with status 200 and a body of `bytes` bytes, sent as it is made so the
    // server itself stays small; with `declareLength` false the head gives no Content-Length
    // (0 bytes: normal answers again).
    void SetHugeBody(const std::string& path, size_t bytes, bool declareLength = true);
    // Sends the whole answer of the path one byte at a time, this long apart (0: at once).
    void SetDrip(const std::string& path, std::chrono::milliseconds perByte);

    // ---- Request log ----
    std::vector<PlatformRequest> Requests() const;
    std::vector<PlatformRequest> RequestsTo(const std::string& path) const;
    // The requests received whose path starts with `pathPrefix` (all of them by default).
    size_t RequestCount(std::string_view pathPrefix = {}) const;
    bool WaitForRequests(const std::string& path, size_t n, std::chrono::milliseconds timeout) const;
    void ClearLog();
    // Also appends each request to this file: request line, headers and body (never the value of
    // a cookie).
    void SetLogFile(const std::string& path);

    // Why the program would never send this request (method, version, Host, user agent, length,
    // content type, form fields, cookie for its path), or none when it is as the program sends it.
    // `cookieHandedOut`: a log-in has handed out a session cookie that is still valid, so the
    // calls that carry one must.
    static std::optional<std::string> CheckRequest(const PlatformRequest& request, bool cookieHandedOut);

    // The requests refused as ones the program would never send, each as "<method> <target>:
    // <why>", in order; a test of the program expects none.
    std::vector<std::string> Refused() const;

    // Sessions handed out by the log-in and not yet logged out.
    size_t SessionCount() const;

    // The reply body the server would give (UTF-8), for the tool's own checks.
    static std::string ChannelListXml(const std::string& base);
    static std::string ServiceListXml(const std::string& base, const std::string& channelId,
                                      int extraServices = 0);
    static const std::string& IconPng();
    std::string ServiceIcon(const std::string& file) const;  // the caller holds m_lock

private:
    struct Answer {
        int status = 200;
        std::string contentType = "text/plain; charset=GBK";
        std::vector<std::string> extraHeaders;
        std::string body;  // as sent
    };

    void AcceptLoop();
    void Serve(int fd);
    bool ReadRequest(int fd, PlatformRequest& request);
    Answer Handle(const PlatformRequest& request);
    std::optional<std::string> SessionOf(const PlatformRequest& request) const;  // caller holds lock
    bool WaitStop(std::chrono::milliseconds ms);                                 // true when stopping
    void SendHuge(int fd, size_t bytes, bool declareLength);
    void SendDrip(int fd, const std::string& bytes, std::chrono::milliseconds perByte);

    uint16_t m_requestedPort;
    uint16_t m_port = 0;
    int m_listenFd = -1;
    int m_wake[2] = {-1, -1};

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    std::thread m_acceptThread;
    std::map<int, std::thread> m_connections;
    std::vector<std::thread> m_finished;

    std::map<std::string, int> m_status;
    std::map<std::string, std::chrono::milliseconds> m_delay;
    std::map<std::string, std::pair<size_t, bool>> m_huge;  // path -> bytes, length declared
    std::map<std::string, std::chrono::milliseconds> m_drip;
    int m_extraServices = 0;
    std::set<std::string> m_stall;
    std::map<std::string, int> m_resultCode;
    std::map<std::string, std::deque<std::string>> m_queuedBodies;
    bool m_omitCookie = false;
    bool m_newerVersion = false;
    std::string m_versionList;
    int m_eventEvery = 3;
    std::string m_iconFolder;
    std::deque<PlatformEvent> m_queuedEvents;
    int m_eventCounter = 0;
    std::map<std::string, int> m_sessions;  // cookie value -> polls so far
    std::vector<PlatformRequest> m_log;
    std::vector<std::string> m_refused;
    std::string m_logFile;
};

}  // namespace zeva::tools

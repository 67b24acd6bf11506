#include "PlatformServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/codepage/CodePage.h"

namespace zeva::tools {

namespace {

constexpr size_t kMaxRequest = 1 << 20;
constexpr int kReadTimeoutMs = 5000;
constexpr char kCookieName[] = "JSESSIONID";

const char* ReasonOf(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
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

std::string RandomHex(size_t bytes) {
    std::string out;
    unsigned char buffer[32] = {0};
    bytes = std::min(bytes, sizeof(buffer));
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = ::read(fd, buffer, bytes);
        (void)n;
        ::close(fd);
    }
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < bytes; ++i) {
        out.push_back(digits[buffer[i] >> 4]);
        out.push_back(digits[buffer[i] & 15]);
    }
    return out;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

struct Channel {
    const char* id;
    const char* name;
};
const Channel kChannels[] = {
    {"1000", "证书管理"}, {"2000", "一键检测"}, {"3000", "业务办理"},
    {"4000", "应用中心"}, {"5000", "用户服务"},
};

struct Service {
    const char* channel;
    const char* code;
    const char* name;
    const char* needClient;
    const char* desc;
};
const Service kServices[] = {
    {"1", "R01", "证书更新", "1", "数字证书到期前在线更新"},
    {"1", "R02", "在线客服", "2", "与客服人员在线交流"},
    {"1", "R03", "证书查询", "1", "查询证书状态与有效期"},
    {"3000", "S01", "网上申报", "2", "网上申报业务入口"},
    {"3000", "S02", "电子印章", "1", "电子印章申请与管理"},
    {"3000", "S03", "证书补办", "1", "证书遗失后的补办"},
    {"3000", "S04", "发票查验", "1", "电子发票真伪查验"},
};

}  // namespace

std::optional<std::string> PlatformRequest::Header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    return std::nullopt;
}

std::map<std::string, std::string> PlatformRequest::Form() const {
    std::map<std::string, std::string> form;
    size_t pos = 0;
    while (pos <= body.size()) {
        size_t amp = body.find('&', pos);
        std::string item = body.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        size_t eq = item.find('=');
        if (!item.empty())
            form.emplace(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
        if (amp == std::string::npos)
            break;
        pos = amp + 1;
    }
    return form;
}

std::string PlatformServer::ChannelListXml(const std::string& base) {
    std::string xml = "<CHANNELLIST>";
    int seq = 1;
    for (const Channel& c : kChannels) {
        xml += "<CHANNEL><CHANNELID>" + std::string(c.id) + "</CHANNELID><CHANNELNAME>" + c.name +
               "</CHANNELNAME><CHANNELSEQ>" + std::to_string(seq++) + "</CHANNELSEQ><CHANNELURL>" + base +
               "/zevaCASData/channel/" + c.id + ".html</CHANNELURL><DISPLAY>1</DISPLAY></CHANNEL>";
    }
    return xml + "</CHANNELLIST>";
}

std::string PlatformServer::ServiceListXml(const std::string& base, const std::string& channelId,
                                           int extraServices) {
    std::string xml = "<SERVICELIST>";
    for (int i = 1; i <= extraServices; ++i) {
        const std::string code = "G" + std::to_string(i);
        xml += "<SERVICE><SERVICECODE>" + code + "</SERVICECODE><SERVICENAME>服务" + std::to_string(i) +
               "</SERVICENAME><ISNEEDCLIENT>1</ISNEEDCLIENT><SERVICEDESC>生成的服务</SERVICEDESC>"
               "<VERSION>1.0</VERSION><UPTTIME>2019-02-21</UPTTIME><SERVICEURL>" +
               base + "/zevaCASData/service/" + code + ".html</SERVICEURL><CHANNELID>" + channelId +
               "</CHANNELID><SERVICEPICURL>" + base + "/zevaCASData/icons/" + code +
               ".png</SERVICEPICURL></SERVICE>";
    }
    for (const Service& s : kServices) {
        if (channelId != s.channel)
            continue;
        xml += "<SERVICE><SERVICECODE>" + std::string(s.code) + "</SERVICECODE><SERVICENAME>" + s.name +
               "</SERVICENAME><ISNEEDCLIENT>" + s.needClient + "</ISNEEDCLIENT><SERVICEDESC>" + s.desc +
               "</SERVICEDESC><VERSION>1.0</VERSION><UPTTIME>2019-02-21</UPTTIME><SERVICEURL>" + base +
               "/zevaCASData/service/" + s.code + ".html</SERVICEURL><CHANNELID>" + s.channel +
               "</CHANNELID><SERVICEPICURL>" + base + "/zevaCASData/icons/" + s.code +
               ".png</SERVICEPICURL></SERVICE>";
    }
    return xml + "</SERVICELIST>";
}

const std::string& PlatformServer::IconPng() {
    // A 1x1 PNG image (one blue pixel).
    static const unsigned char bytes[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
        0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9c, 0x63, 0x90, 0xcf, 0xdf, 0xff, 0x1f, 0x00, 0x04, 0x4b, 0x02, 0x4d, 0xd2, 0x4b,
        0xae, 0xd0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    static const std::string png(reinterpret_cast<const char*>(bytes), sizeof(bytes));
    return png;
}

PlatformServer::PlatformServer(uint16_t port) : m_requestedPort(port) {}

PlatformServer::~PlatformServer() {
    Stop();
}

std::string PlatformServer::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

bool PlatformServer::Start(std::string* error) {
    auto fail = [&](const char* what) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        if (m_listenFd >= 0)
            ::close(m_listenFd);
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
    socklen_t len = sizeof(addr);
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        return fail("pipe");
    m_acceptThread = std::thread(&PlatformServer::AcceptLoop, this);
    return true;
}

void PlatformServer::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stopping || m_listenFd < 0) {
            m_stopping = true;
            return;
        }
        m_stopping = true;
        for (auto& [fd, thread] : m_connections)
            ::shutdown(fd, SHUT_RDWR);
    }
    m_changed.notify_all();
    char byte = 1;
    ssize_t n = ::write(m_wake[1], &byte, 1);
    (void)n;
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::map<int, std::thread> open;
    std::vector<std::thread> finished;
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [&] { return m_connections.empty(); });
        finished.swap(m_finished);
    }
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
        if (rc < 0 || (fds[1].revents & POLLIN))
            return;
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        std::vector<std::thread> finished;
        std::lock_guard<std::mutex> guard(m_lock);
        finished.swap(m_finished);
        if (fd >= 0) {
            if (m_stopping)
                ::close(fd);
            else
                m_connections.emplace(fd, std::thread(&PlatformServer::Serve, this, fd));
        }
        for (auto& t : finished)
            t.join();
    }
}

bool PlatformServer::WaitStop(std::chrono::milliseconds ms) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, ms, [&] { return m_stopping; });
}

bool PlatformServer::ReadRequest(int fd, PlatformRequest& request) {
    std::string data;
    size_t headEnd = std::string::npos;
    size_t need = 0;
    char buffer[4096];
    while (true) {
        if (headEnd != std::string::npos && data.size() >= need)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kReadTimeoutMs) <= 0)
            return false;
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return false;
        data.append(buffer, static_cast<size_t>(n));
        if (data.size() > kMaxRequest)
            return false;
        if (headEnd == std::string::npos) {
            headEnd = data.find("\r\n\r\n");
            if (headEnd == std::string::npos)
                continue;
            request.rawHead = data.substr(0, headEnd + 2);
            size_t lineEnd = request.rawHead.find("\r\n");
            std::string line = request.rawHead.substr(0, lineEnd);
            size_t s1 = line.find(' '), s2 = line.rfind(' ');
            if (s1 == std::string::npos || s2 == s1)
                return false;
            request.method = line.substr(0, s1);
            request.target = line.substr(s1 + 1, s2 - s1 - 1);
            request.version = line.substr(s2 + 1);
            request.path = request.target.substr(0, request.target.find('?'));
            size_t pos = lineEnd + 2;
            size_t length = 0;
            while (pos < request.rawHead.size()) {
                size_t end = request.rawHead.find("\r\n", pos);
                std::string header = request.rawHead.substr(pos, end - pos);
                pos = end + 2;
                size_t colon = header.find(':');
                if (colon == std::string::npos)
                    continue;
                std::string value = header.substr(colon + 1);
                value.erase(0, value.find_first_not_of(" \t"));
                request.headers.emplace_back(header.substr(0, colon), value);
                if (strcasecmp(header.substr(0, colon).c_str(), "Content-Length") == 0)
                    length = std::strtoul(value.c_str(), nullptr, 10);
            }
            if (length > kMaxRequest)
                return false;
            need = headEnd + 4 + length;
        }
    }
    request.rawBody = data.substr(headEnd + 4, need - headEnd - 4);
    request.body = zeva::platform::GbkToUtf8(request.rawBody);
    return true;
}

void PlatformServer::Serve(int fd) {
    PlatformRequest request;
    if (ReadRequest(fd, request)) {
        request.received = std::chrono::steady_clock::now();
        bool stall = false;
        std::chrono::milliseconds delay{0};
        std::chrono::milliseconds drip{0};
        std::optional<std::pair<size_t, bool>> huge;
        std::string logFile;
        {
            std::lock_guard<std::mutex> guard(m_lock);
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
                at += 2;
            }
            std::ofstream out(logFile, std::ios::app);
            out << head << "\r\n" << request.rawBody << "\n";
        }
        bool stopping = false;
        if (stall)
            stopping = WaitStop(std::chrono::hours(24));
        else if (delay.count() > 0)
            stopping = WaitStop(delay);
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
        auto it = m_connections.find(fd);
        if (it != m_connections.end()) {
            m_finished.push_back(std::move(it->second));
            m_connections.erase(it);
        }
    }
    ::close(fd);
    m_changed.notify_all();
}

void PlatformServer::SendHuge(int fd, size_t bytes, bool declareLength) {
    std::string head = "HTTP/1.0 200 OK\r\nServer: zeva-platform-server\r\nContent-Type: text/plain\r\n";
    if (declareLength)
        head += "Content-Length: " + std::to_string(bytes) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!WriteAll(fd, head))
        return;
    // A reply that starts like a list, so only its length is wrong with it.
    std::string piece = "resultCode=0&serviceList=<SERVICELIST>";
    piece.resize(64 << 10, 'x');
    for (size_t sent = 0; sent < bytes;) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stopping)
                return;
        }
        size_t n = std::min(piece.size(), bytes - sent);
        if (!WriteAll(fd, piece.substr(0, n)))
            return;  // the client stopped reading
        sent += n;
        if (sent == n)
            piece.assign(piece.size(), 'x');
    }
}

void PlatformServer::SendDrip(int fd, const std::string& bytes, std::chrono::milliseconds perByte) {
    for (char c : bytes) {
        if (!WriteAll(fd, std::string(1, c)) || WaitStop(perByte))
            return;
    }
}

std::optional<std::string> PlatformServer::SessionOf(const PlatformRequest& request) const {
    std::optional<std::string> cookies = request.Header("Cookie");
    if (!cookies)
        return std::nullopt;
    std::string prefix = std::string(kCookieName) + "=";
    size_t pos = 0;
    while (pos < cookies->size()) {
        size_t end = cookies->find(';', pos);
        std::string item = cookies->substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        item.erase(0, item.find_first_not_of(' '));
        if (item.rfind(prefix, 0) == 0) {
            std::string value = item.substr(prefix.size());
            if (m_sessions.count(value))
                return value;
        }
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return std::nullopt;
}

namespace {

// What the program sends on each call of the protocol (under "/zevaCAS/"); the server refuses
// anything else there, so that a client fault shows in a test instead of passing unnoticed. The
// pages, icons and files under other paths are for browsers too: any HTTP/1.0 or 1.1 client with
// any agent gets them (the program's own notice download is checked byte for byte by its tests).
struct RequestRule {
    const char* path;  // a path, or a prefix ending in "/"
    const char* method;
    const char* version;
    const char* agent;                // nullptr: none required
    std::vector<const char*> fields;  // the form's keys in order; projectid always comes last
    bool cookie;                      // the session cookie goes with it
};

const std::vector<RequestRule>& Rules() {
    static const std::vector<RequestRule> rules = {
        {"/zevaCAS/tarnelAuth", "POST", "HTTP/1.0", "TARNEL HTTP", {"userid", "projectid"}, false},
        {"/zevaCAS/tarnelLogout", "POST", "HTTP/1.0", "TARNEL HTTP", {"projectid"}, true},
        {"/zevaCAS/getChannelList", "POST", "HTTP/1.0", "TARNEL HTTP", {"projectid"}, false},
        {"/zevaCAS/getServiceList", "POST", "HTTP/1.0", "TARNEL HTTP", {"channelID", "projectid"}, false},
        {"/zevaCAS/getEventMsg", "POST", "HTTP/1.0", "TARNEL HTTP", {"projectid"}, false},
        {"/zevaCAS/callChannel", "POST", "HTTP/1.0", "TARNEL HTTP", {"channelID", "projectid"}, true},
        {"/zevaCAS/callService", "POST", "HTTP/1.0", "TARNEL HTTP", {"serviceCode", "projectid"}, true},
        // the start-up version check goes through the general HTTP client
        {"/zevaCAS/getVersion", "POST", nullptr, nullptr, {"projectid"}, false},
    };
    return rules;
}

const RequestRule* RuleOf(const std::string& path) {
    for (const RequestRule& r : Rules()) {
        std::string_view p = r.path;
        if (p.back() == '/' ? path.rfind(p, 0) == 0 : path == p)
            return &r;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> PlatformServer::CheckRequest(const PlatformRequest& request,
                                                        bool cookieHandedOut) {
    const RequestRule* rule = RuleOf(request.path);
    if (!rule) {
        if (request.version != "HTTP/1.0" && request.version != "HTTP/1.1")
            return "version " + request.version + " where HTTP/1.0 or HTTP/1.1 is expected";
        return std::nullopt;
    }
    if (request.method != rule->method)
        return "method " + request.method + " where " + rule->method + " is expected";
    if (rule->version && request.version != rule->version)
        return "version " + request.version + " where " + rule->version + " is expected";
    std::optional<std::string> agent = request.Header("User-Agent");
    if (rule->agent && agent.value_or("") != rule->agent)
        return "user agent \"" + agent.value_or("") + "\" where \"" + rule->agent + "\" is expected";
    if (std::string(rule->method) == "GET") {
        if (!request.rawBody.empty())
            return std::string("a body on a GET");
        return std::nullopt;
    }
    std::string type = request.Header("Content-Type").value_or("");
    if (type != "application/x-www-form-urlencoded")
        return "content type \"" + type + "\" where a form is expected";
    std::vector<std::string> keys;
    for (size_t pos = 0; pos <= request.body.size();) {
        size_t amp = request.body.find('&', pos);
        std::string item = request.body.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        if (item.find('=') == std::string::npos)
            return "form item \"" + item + "\" without \"=\"";
        keys.push_back(item.substr(0, item.find('=')));
        if (amp == std::string::npos)
            break;
        pos = amp + 1;
    }
    std::vector<std::string> want(rule->fields.begin(), rule->fields.end());
    if (keys != want) {
        std::string list;
        for (const std::string& k : want)
            list += (list.empty() ? "" : ",") + k;
        return "form fields other than " + list;
    }
    if (rule->cookie && cookieHandedOut && !request.Header("Cookie"))
        return std::string("no session cookie");
    if (std::optional<std::string> cookie = request.Header("Cookie")) {
        if (cookie->rfind(std::string(kCookieName) + "=", 0) != 0)
            return "a cookie other than the session cookie: " + cookie->substr(0, cookie->find('='));
    }
    return std::nullopt;
}

PlatformServer::Answer PlatformServer::Handle(const PlatformRequest& request) {
    Answer answer;
    const std::string& path = request.path;
    std::string base = BaseUrl();
    std::lock_guard<std::mutex> guard(m_lock);

    if (std::optional<std::string> fault = CheckRequest(request, !m_omitCookie)) {
        answer.status = 400;
        answer.body = *fault + "\n";
        return answer;
    }

    auto status = m_status.find(path);
    if (status != m_status.end()) {
        answer.status = status->second;
        return answer;
    }
    auto queued = m_queuedBodies.find(path);
    if (queued != m_queuedBodies.end() && !queued->second.empty()) {
        answer.body = zeva::platform::Utf8ToGbk(queued->second.front());
        queued->second.pop_front();
        return answer;
    }
    auto code = m_resultCode.find(path);
    std::string result = "resultCode=" + std::to_string(code == m_resultCode.end() ? 0 : code->second);
    std::string reply;
    std::map<std::string, std::string> form = request.Form();

    if (request.method == "GET") {
        answer.contentType = "text/html; charset=UTF-8";
        if (path == "/") {
            answer.body = "ZEVA platform server\n";
        } else if (path.rfind("/zevaCASData/client/notice/", 0) == 0 && path.size() > 12 &&
                   path.compare(path.size() - 12, 12, "/notice.html") == 0) {
            answer.body =
                "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><title>公告</title></head><body>"
                "<h3>平台公告</h3><p>欢迎使用数字证书客户端。证书到期前请及时办理更新。</p>"
                "<p>服务热线工作时间：工作日 9:00-17:00。</p></body></html>";
        } else if (path.rfind("/zevaCASData/icons/", 0) == 0) {
            answer.contentType = "image/png";
            answer.body = ServiceIcon(path.substr(19));
        } else if (path.rfind("/zevaCASData/channel/", 0) == 0 ||
                   path.rfind("/zevaCASData/service/", 0) == 0) {
            answer.body = "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"></head><body><h3>" +
                          path.substr(path.rfind('/') + 1) +
                          "</h3><p>本地平台服务器的演示页面。</p></body></html>";
        } else {
            answer.status = 404;
        }
        return answer;
    }
    if (request.method != "POST") {
        answer.status = 400;
        return answer;
    }

    if (path == "/zevaCAS/getVersion") {
        if (!m_versionList.empty())
            reply = m_versionList;
        else
            reply = std::string("ZEVA-MOLT&ZEVA-MOLT&") + (m_newerVersion ? "2099.1.1" : "2019.2.21") +
                    "&ZEVA-MOLT-setup.exe$$";
    } else if (path == "/zevaCAS/tarnelAuth") {
        std::string session = RandomHex(16);
        m_sessions[session] = 0;
        if (!m_omitCookie)
            answer.extraHeaders.push_back(std::string("Set-Cookie: ") + kCookieName + "=" + session +
                                          "; Path=/");
        reply = result;
    } else if (path == "/zevaCAS/tarnelLogout") {
        std::optional<std::string> session = SessionOf(request);
        if (session)
            m_sessions.erase(*session);
        reply = result;
    } else if (path == "/zevaCAS/getChannelList") {
        reply = result + "&channelList=" + ChannelListXml(base);
    } else if (path == "/zevaCAS/getServiceList") {
        reply = result + "&serviceList=" + ServiceListXml(base, form["channelID"], m_extraServices);
    } else if (path == "/zevaCAS/getEventMsg") {
        std::optional<std::string> session = SessionOf(request);
        if (code != m_resultCode.end()) {
            reply = result;
        } else if (!session) {
            reply = "resultCode=1004";  // not logged in
        } else {
            int polls = ++m_sessions[*session];
            std::optional<PlatformEvent> event;
            if (!m_queuedEvents.empty()) {
                event = m_queuedEvents.front();
                m_queuedEvents.pop_front();
            } else if (m_eventEvery > 0 && polls % m_eventEvery == 0) {
                int n = ++m_eventCounter;
                event = PlatformEvent{"MSG" + std::to_string(n), "平台通知",
                                      "第" + std::to_string(n) + "条通知：证书服务运行正常。",
                                      base + "/zevaCASData/client/notice/notice.html"};
            }
            if (event)
                reply = "resultCode=0&eventType=1&id=" + event->id + "&title=" + event->title +
                        "&content=" + event->content + "&URL=" + event->url;
            else
                reply = "resultCode=0&eventType=0";
        }
    } else if (path == "/zevaCAS/callChannel" || path == "/zevaCAS/callService") {
        reply = result;
    } else {
        answer.status = 404;
        return answer;
    }
    answer.body = zeva::platform::Utf8ToGbk(reply);
    return answer;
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

void PlatformServer::SetExtraServices(int count) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_extraServices = std::max(0, count);
}

void PlatformServer::SetHugeBody(const std::string& path, size_t bytes, bool declareLength) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (bytes)
        m_huge[path] = {bytes, declareLength};
    else
        m_huge.erase(path);
}

void PlatformServer::SetDrip(const std::string& path, std::chrono::milliseconds perByte) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (perByte.count() > 0)
        m_drip[path] = perByte;
    else
        m_drip.erase(path);
}

void PlatformServer::SetStall(const std::string& path, bool stall) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (stall)
        m_stall.insert(path);
    else
        m_stall.erase(path);
}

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

// Runs inside Handle, under m_lock.
std::string PlatformServer::ServiceIcon(const std::string& file) const {
    const std::string& folder = m_iconFolder;
    // Only "<letters and digits>.png" names a file of the folder.
    const bool plain =
        file.size() > 4 && file.compare(file.size() - 4, 4, ".png") == 0 &&
        std::all_of(file.begin(), file.end() - 4, [](unsigned char c) { return std::isalnum(c); });
    if (!folder.empty() && plain) {
        std::ifstream in(folder + "/service-" + file, std::ios::binary);
        std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!png.empty())
            return png;
    }
    return IconPng();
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

void PlatformServer::ClearLog() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_log.clear();
}

void PlatformServer::SetLogFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_logFile = path;
}

size_t PlatformServer::SessionCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sessions.size();
}

}  // namespace zeva::tools

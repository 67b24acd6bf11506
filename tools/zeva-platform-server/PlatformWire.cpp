// The wire: reading a request off its connection, the request's own accessors, the session
// cookie it carries, and the rules a request of the program's protocol keeps.
#include <poll.h>
#include <sys/socket.h>

#include <strings.h>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "PlatformServer.h"
#include "PlatformServerInternal.h"
#include "platform/codepage/CodePage.h"

namespace zeva::tools {

using namespace detail;

namespace detail {

// Turns the bytes of a connection into a PlatformRequest and judges whether it looks like one the
// client program sends. ReadRequest collects the head, learns the body length from it, reads the
// rest and converts the body from GBK to UTF-8. CheckRequest then compares the parsed request with
// a fixed table of rules, one row per protocol call, and returns the first difference in words.
// SessionOf looks up the request's cookie among the live sessions, which is shared state, so its
// caller must hold m_lock; CheckRequest touches no server state.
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
        // Any other code still needs some phrase: 418 goes out as "418 Status".
        default:
            return "Status";
    }
}

// One send may take only part of the bytes, so the loop carries on from where the last one ended.
// MSG_NOSIGNAL turns a vanished peer into an error return; without it SIGPIPE would by default end
// the whole process.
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

}  // namespace detail

std::optional<std::string> PlatformRequest::Header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    return std::nullopt;
}

// Keys and values are taken as they stand, without percent-decoding. A body of "a=1&a=2&b" gives a
// as "1", since emplace keeps the first, and b as "". Empty items, such as the one after a
// trailing "&", are skipped.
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

bool PlatformServer::ReadRequest(int fd, PlatformRequest& request) {
    std::string data;
    size_t headEnd = std::string::npos;
    size_t need = 0;
    char buffer[4096];
    while (true) {
        // Tested before each read, because the body often arrives together with the head and
        // another poll would then wait for bytes that never come. Until the head is complete, need
        // is still 0 and means nothing.
        if (headEnd != std::string::npos && data.size() >= need)
            break;
        pollfd p{fd, POLLIN, 0};
        // The limit applies to each wait, not to the whole request: a client that keeps sending
        // something within every 5000 ms is not cut off.
        if (::poll(&p, 1, kReadTimeoutMs) <= 0)
            return false;
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return false;
        data.append(buffer, static_cast<size_t>(n));
        // Head and body together may take up to 1048576 bytes.
        if (data.size() > kMaxRequest)
            return false;
        if (headEnd == std::string::npos) {
            headEnd = data.find("\r\n\r\n");
            if (headEnd == std::string::npos)
                continue;
            // Keeps the line break of the last header, so each line in the loop below has an end
            // to find.
            request.rawHead = data.substr(0, headEnd + 2);
            size_t lineEnd = request.rawHead.find("\r\n");
            std::string line = request.rawHead.substr(0, lineEnd);
            // Splits at the first and the last space: in "POST /x HTTP/1.0" these are 4 and 7,
            // which makes the target the two characters from 5. A line with no space, or just one,
            // is refused.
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
                // For a value made only of blanks the search gives npos, and erase then empties
                // it.
                value.erase(0, value.find_first_not_of(" \t"));
                request.headers.emplace_back(header.substr(0, colon), value);
                // Without this header the length stays 0 and the request ends with its head. If it
                // is repeated, the last one counts.
                if (strcasecmp(header.substr(0, colon).c_str(), "Content-Length") == 0)
                    length = std::strtoul(value.c_str(), nullptr, 10);
            }
            // Checked before the sum below, which a huge declared length could otherwise wrap
            // round to a small number.
            if (length > kMaxRequest)
                return false;
            // The 4 is the blank line's "\r\n\r\n": a head ending at 40 with a length of 12 needs
            // 56 bytes in all.
            need = headEnd + 4 + length;
        }
    }
    // Cuts the body to its declared length; bytes that came after it are dropped.
    request.rawBody = data.substr(headEnd + 4, need - headEnd - 4);
    request.body = zeva::platform::GbkToUtf8(request.rawBody);
    return true;
}

// Returns the cookie's value only if it is a key of m_sessions. An unknown or logged-out value
// does not end the search, so a later cookie of the same name can still match.
std::optional<std::string> PlatformServer::SessionOf(const PlatformRequest& request) const {
    std::optional<std::string> cookies = request.Header("Cookie");
    if (!cookies)
        return std::nullopt;
    std::string prefix = std::string(kCookieName) + "=";
    size_t pos = 0;
    while (pos < cookies->size()) {
        size_t end = cookies->find(';', pos);
        std::string item = cookies->substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // Cookies are separated by "; ", so every one after the first starts with a space.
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
// Every call carries a Host header and, being a POST, its Content-Length.
struct RequestRule {
    const char* path;  // a path, or a prefix ending in "/"
    const char* method;
    const char* version;
    const char* agent;                // "": the call carries none
    std::vector<const char*> fields;  // the form's keys in order; projectid always comes last
    // The session cookie goes with it once the log-in has handed one out. The poll is not among
    // them: a poll without a session is answered 1004, which sends the program to log in again.
    bool cookie;
};

// Built on the first call and kept for the life of the process, so the pointers RuleOf hands out
// stay valid.
const std::vector<RequestRule>& Rules() {
    static const std::vector<RequestRule> rules = {
        {"/zevaCAS/tarnelAuth", "POST", "HTTP/1.0", "TARNEL HTTP", {"userid", "projectid"}, false},
        {"/zevaCAS/tarnelLogout", "POST", "HTTP/1.0", "TARNEL HTTP", {"projectid"}, true},
        {"/zevaCAS/getChannelList", "POST", "HTTP/1.0", "TARNEL HTTP", {"projectid"}, false},
        {"/zevaCAS/getServiceList", "POST", "HTTP/1.0", "TARNEL HTTP", {"channelID", "projectid"}, false},
        {"/zevaCAS/getEventMsg", "POST", "HTTP/1.0", "TARNEL HTTP", {"projectid"}, false},
        {"/zevaCAS/callChannel", "POST", "HTTP/1.0", "TARNEL HTTP", {"channelID", "projectid"}, true},
        {"/zevaCAS/callService", "POST", "HTTP/1.0", "TARNEL HTTP", {"serviceCode", "projectid"}, true},
        // the start-up version check goes through the general HTTP client, which names no agent
        {"/zevaCAS/getVersion", "POST", "HTTP/1.1", "", {"projectid"}, false},
    };
    return rules;
}

// The first matching row wins, so a row for an exact path must stand before a prefix row that
// covers it. A null result makes CheckRequest look at the HTTP version alone.
const RequestRule* RuleOf(const std::string& path) {
    for (const RequestRule& r : Rules()) {
        std::string_view p = r.path;
        if (p.back() == '/' ? path.rfind(p, 0) == 0 : path == p)
            return &r;
    }
    return nullptr;
}

}  // namespace

// The checks run in a fixed order and the first failure is the one reported, so a request with
// several faults shows one at a time.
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
    if (request.version != rule->version)
        return "version " + request.version + " where " + rule->version + " is expected";
    if (request.Header("Host").value_or("").empty())
        return std::string("no Host header");
    std::optional<std::string> agent = request.Header("User-Agent");
    // A call whose rule names no agent may not carry the header at all, not even an empty one.
    if (!*rule->agent && agent)
        return "user agent \"" + *agent + "\" where none is expected";
    if (*rule->agent && agent.value_or("") != rule->agent)
        return "user agent \"" + agent.value_or("") + "\" where \"" + rule->agent + "\" is expected";
    if (!request.Header("Content-Length"))
        return std::string("no Content-Length");
    std::string type = request.Header("Content-Type").value_or("");
    // An exact comparison: the same type followed by "; charset=GBK" is refused.
    if (type != "application/x-www-form-urlencoded")
        return "content type \"" + type + "\" where a form is expected";
    std::vector<std::string> keys;
    // Unlike Form, this keeps order and repeats and refuses an empty item, so an empty body or a
    // trailing "&" fails here.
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
    // Order counts: for getServiceList, "projectid=1&channelID=2" has the right keys but is
    // refused.
    if (keys != want) {
        std::string list;
        for (const std::string& k : want)
            list += (list.empty() ? "" : ",") + k;
        return "form fields other than " + list;
    }
    // Asks only that a cookie is present; whether its value names a live session is SessionOf's
    // matter.
    if (rule->cookie && cookieHandedOut && !request.Header("Cookie"))
        return std::string("no session cookie");
    if (std::optional<std::string> cookie = request.Header("Cookie")) {
        // Applies to every call with a rule, including those that need no cookie. The message
        // names the cookie but leaves out its value.
        if (cookie->rfind(std::string(kCookieName) + "=", 0) != 0)
            return "a cookie other than the session cookie: " + cookie->substr(0, cookie->find('='));
    }
    return std::nullopt;
}

}  // namespace zeva::tools

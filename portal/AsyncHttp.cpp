/*
 * Runs blocking libcurl requests on a worker's thread and reads the key=value replies. Connect
 * makes a handle tied to the shared cookie store, Post or Get then goes through Perform, and Close
 * frees the handle; without Connect both fail at once. During the transfer, callbacks gather
 * cookie and body in members that Perform evaluates afterwards. The stop event ends a transfer
 * when the next piece of body arrives, while m_abort, set by StopAndAbort, ends it even when the
 * server is silent.
 */
#include "portal/AsyncHttp.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/HttpClient.h"
#include "foundation/Logger.h"
#include "platform/codepage/CodePage.h"

namespace {

constexpr char kAgent[] = "TARNEL HTTP";
constexpr size_t kCookieBuffer = 1024;  // a Set-Cookie that does not fit with its zero is ignored
constexpr size_t kReadPiece = 2048;

std::mutex g_timeoutLock;
CAsyncHTTP::Timeouts g_timeouts;

// The one cookie store of the process, shared by every worker's handle.
struct CookieStore {
    CURLSH* share = nullptr;
    std::mutex lock;

    CookieStore() {
        CHttpClient::GlobalInit();
        share = curl_share_init();
        if (share) {
            // Workers on different threads use the cookies at once, so libcurl needs these
            // callbacks; USERDATA comes back as their last argument. Only cookies are shared,
            // connections stay with each handle.
            curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &CookieStore::Lock);
            curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &CookieStore::Unlock);
            curl_share_setopt(share, CURLSHOPT_USERDATA, this);
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        }
    }
    static void Lock(CURL*, curl_lock_data, curl_lock_access, void* self) {
        static_cast<CookieStore*>(self)->lock.lock();
    }
    static void Unlock(CURL*, curl_lock_data, void* self) { static_cast<CookieStore*>(self)->lock.unlock(); }
};

CookieStore& Store() {
    // Never destroyed: workers of a global context may still close handles at process exit.
    static CookieStore* store = new CookieStore();
    return *store;
}

// Guards the cookie line that Post builds: a tab or line break inside the cookie or the host would
// shift its tab-separated fields.
bool HasControl(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

}  // namespace

CAsyncHTTP::Timeouts CAsyncHTTP::GetDefaultTimeouts() {
    std::lock_guard<std::mutex> guard(g_timeoutLock);
    return g_timeouts;
}

void CAsyncHTTP::SetDefaultTimeouts(const Timeouts& timeouts) {
    std::lock_guard<std::mutex> guard(g_timeoutLock);
    g_timeouts = timeouts;
}

void CAsyncHTTP::ClearCookieStore() {
    CookieStore& store = Store();
    CURL* curl = curl_easy_init();
    if (!curl)
        return;
    // The share must be attached first: "ALL" then empties the common store rather than this
    // handle's own list.
    curl_easy_setopt(curl, CURLOPT_SHARE, store.share);
    curl_easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");
    curl_easy_cleanup(curl);
}

CAsyncHTTP::CAsyncHTTP() {
    // Builds the store now, so that libcurl's global setup has run before Connect makes a handle.
    Store();
}

CAsyncHTTP::~CAsyncHTTP() {
    // The thread must have ended before Close, since curl_easy_perform may still be using the
    // handle. A derived class has to stop it in its own destructor, because its members are gone
    // by now.
    StopAndAbort();
    Close();
}

void CAsyncHTTP::StopAndAbort() {
    Stop();
    // Nothing clears m_abort again, so this object's later transfers would end too.
    if (!WaitForEnd(0))
        m_abort.store(true);
    StopAndWait();
}

void CAsyncHTTP::SetServer(const std::string& host, int port) {
    m_host = host;
    m_port = static_cast<uint16_t>(port & 0xFFFF);
}

bool CAsyncHTTP::Connect() {
    Close();
    m_curl = curl_easy_init();
    if (!m_curl)
        return false;
    if (curl_easy_setopt(m_curl, CURLOPT_SHARE, Store().share) != CURLE_OK) {
        Close();
        return false;
    }
    // Nothing goes over the network until a request is sent.
    return true;
}

void CAsyncHTTP::Close() {
    if (m_curl) {
        curl_easy_cleanup(m_curl);
        m_curl = nullptr;
    }
}

bool CAsyncHTTP::Post(const std::string& path, const std::string& body, uint16_t& status, std::string& data) {
    if (!m_curl) {
        status = 0;
        return false;
    }
    if (!m_cookie.empty() && !HasControl(m_cookie) && !HasControl(m_host)) {
        // A session cookie (no expiry) for the server's host, so that this POST carries it.
        size_t eq = m_cookie.find('=');
        std::string name = m_cookie.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : m_cookie.substr(eq + 1);
        // The Netscape cookie-file form: host, exact host only, path, not secure, expiry 0, name,
        // value. SID=a=b is cut at the first "=" into SID and a=b. The line lands in the shared
        // store, so other workers' requests to this host carry the cookie as well.
        std::string line = m_host + "\tFALSE\t/\tFALSE\t0\t" + name + "\t" + value;
        curl_easy_setopt(m_curl, CURLOPT_COOKIELIST, line.c_str());
    }
    std::string wire = zeva::platform::Utf8ToGbk(body);
    std::string raw;
    bool ok = Perform("POST", path, wire, status, raw);
    if (ok)
        data = zeva::platform::GbkToUtf8(raw);
    return ok;
}

// m_cookie isn't added here, but cookies already in the store for this host are sent.
bool CAsyncHTTP::Get(const std::string& path, uint16_t& status, std::string& data) {
    if (!m_curl) {
        status = 0;
        return false;
    }
    return Perform("GET", path, std::string(), status, data);
}

// True means a complete reply, whatever its status: a 404 counts, and a redirect isn't followed
// but returned as its 3xx. On false, data is unchanged, yet status may hold a code, for example
// when the body was too long.
bool CAsyncHTTP::Perform(const std::string& method, const std::string& path, const std::string& body,
                         uint16_t& status, std::string& data) {
    CURL* curl = m_curl;
    std::string url = "http://" + m_host + ":" + std::to_string(m_port) + path;
    Timeouts limits = GetDefaultTimeouts();

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kAgent);
    // Keeps libcurl from using signals for timeouts, which don't go with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // the cookie engine, on the shared store
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kReadPiece));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limits.connectMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits.totalMs);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl takes whole seconds here, so the limit is rounded up: 1500 ms gives 2, and 0 still
    // gives 1.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, (limits.noProgressMs + 999) / 1000));
    // Without this libcurl wouldn't call OnProgress and m_abort would have no effect.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CAsyncHTTP::OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CAsyncHTTP::OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CAsyncHTTP::OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    // A declared length over the limit ends the transfer before its body; OnBody's count catches
    // a reply without one.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_replyLimit));

    struct curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Accept:");  // no accept types
    if (method == "POST") {
        headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // The size must be set before COPYPOSTFIELDS, which copies exactly that many bytes, zero
        // bytes included.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    m_body.clear();
    m_firstSetCookie.clear();
    m_sawSetCookie = false;
    m_stoppedInRead = false;
    m_overLimit = false;

    CURLcode rc = curl_easy_perform(curl);
    // libcurl doesn't copy the list: it must live until the transfer ends and be detached before
    // it is freed, or the handle would keep a dangling pointer.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);

    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    status = (code > 0 && code <= 0xFFFF) ? static_cast<uint16_t>(code) : 0;
    // Taken over even when the transfer fails below; "SID=1; path=/" gives SID=1.
    if (m_sawSetCookie && m_firstSetCookie.size() + 1 <= kCookieBuffer)
        m_receivedCookie = m_firstSetCookie.substr(0, m_firstSetCookie.find(';'));

    // A declared length over the limit shows only as the return code, a counted one as the flag.
    if (m_overLimit || rc == CURLE_FILESIZE_EXCEEDED) {
        m_overLimit = true;
        CLogger::GetInstance()->Warning(
            "platform: the reply of %s was longer than %zu bytes and was abandoned", path.c_str(),
            m_replyLimit);
    }
    bool stopped = m_stoppedInRead || m_stopEvent.IsSet();
    if (rc != CURLE_OK || stopped || m_overLimit) {
        m_body.clear();
        return false;
    }
    data.swap(m_body);
    m_body.clear();
    return true;
}

size_t CAsyncHTTP::OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* me = static_cast<CAsyncHTTP*>(self);
    size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (after 100 Continue, say): only the final reply's headers count.
        me->m_firstSetCookie.clear();
        me->m_sawSetCookie = false;
    } else if (!me->m_sawSetCookie && line.size() > 11 && strncasecmp(line.c_str(), "Set-Cookie:", 11) == 0) {
        size_t start = line.find_first_not_of(" \t", 11);
        me->m_firstSetCookie = start == std::string::npos ? std::string() : line.substr(start);
        me->m_sawSetCookie = true;
    }
    return n;
}

size_t CAsyncHTTP::OnBody(char* data, size_t size, size_t count, void* self) {
    auto* me = static_cast<CAsyncHTTP*>(self);
    if (me->m_stopEvent.IsSet()) {
        me->m_stoppedInRead = true;
        return 0;  // abandons the transfer
    }
    // Subtracting avoids an overflow in the sum, and min keeps the room from going below 0. With a
    // limit of 1000 and 900 held, 100 more bytes pass and 101 end the transfer.
    if (size * count > me->m_replyLimit - std::min(me->m_replyLimit, me->m_body.size())) {
        me->m_overLimit = true;
        return 0;  // abandons the transfer: nothing more is read
    }
    me->m_body.append(data, size * count);
    return size * count;
}

// libcurl calls this about once a second even when no data moves, so an abort works where OnBody
// isn't reached; a non-zero return ends the transfer.
int CAsyncHTTP::OnProgress(void* self, long long, long long, long long, long long) {
    return static_cast<CAsyncHTTP*>(self)->m_abort.load() ? 1 : 0;
}

// Splits at "&" and then at the first "=", with no percent-decoding: a=1&&b&a=2&c=x=y gives a=1
// and c=x=y.
void CAsyncHTTP::ParseReply(const std::string& data) {
    m_replyFields.clear();
    size_t pos = 0;
    while (pos <= data.size()) {
        size_t amp = data.find('&', pos);
        std::string item = data.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        size_t eq = item.find('=');
        if (!item.empty() && eq != std::string::npos)
            m_replyFields.emplace(item.substr(0, eq), item.substr(eq + 1));
        if (amp == std::string::npos)
            break;
        pos = amp + 1;
    }
}

bool CAsyncHTTP::GetField(const std::string& key, std::string& value) const {
    auto it = m_replyFields.find(key);
    if (it == m_replyFields.end())
        return false;
    value = it->second;
    return true;
}

int CAsyncHTTP::GetField(const std::string& key, char* buffer, int& length) const {
    auto it = m_replyFields.find(key);
    if (it == m_replyFields.end())
        return 0;
    // length comes in as the buffer's size: the value abc needs 4, and with 3 the call returns -1
    // and sets length to 3, so a retry needs length + 1.
    int size = length;
    length = static_cast<int>(it->second.size());
    if (it->second.size() >= static_cast<size_t>(size < 0 ? 0 : size))
        return -1;
    std::memcpy(buffer, it->second.data(), it->second.size());
    buffer[it->second.size()] = '\0';
    return 1;
}

// Fields add up over calls, and an earlier value of a key stays. a&&b adds a, an empty key and b,
// but the trailing "&" of a=1& adds nothing.
bool CHttpReply::Parse(const std::string& text) {
    if (text.empty())
        return false;
    size_t pos = 0;
    while (true) {
        size_t amp = text.find('&', pos);
        std::string item = text.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        size_t eq = item.find('=');
        if (eq == std::string::npos)
            m_fields.emplace(item, item);
        else
            m_fields.emplace(item.substr(0, eq), item.substr(eq + 1));
        if (amp == std::string::npos)
            break;
        pos = amp + 1;
        if (pos >= text.size())
            break;
    }
    return true;
}

std::string CHttpReply::GetValue(const std::string& key) {
    return m_fields[key];
}

int ReadResultCode(const std::string& text) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long long value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p++ - '0');
        // Checked after each digit, so value can't overflow. 2147483648 gives INT_MAX, and with a
        // minus sign INT_MIN, which is exact.
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}

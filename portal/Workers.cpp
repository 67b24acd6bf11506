/*
 * Sends the platform requests over HTTP, one request sequence per pass of a worker thread, and
 * keeps the results in the shared context. A Start hands over its arguments only while no pass
 * runs; Run then picks the server, makes the request and, where a window was given, tells it by
 * message. The log-in lock and the session cookie tie the workers together: log-ins store the
 * cookie under that lock, and the log-out, channel and service calls fetch it before sending.
 * Service lists are stored and copied under the channel list's lock, which is not held during
 * network or disk work.
 */
#include "portal/Workers.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "foundation/AppSettings.h"
#include "foundation/Constants.h"
#include "foundation/HttpClient.h"
#include "foundation/Logger.h"
#include "foundation/Util.h"
#include "platform/codepage/CodePage.h"
#include "platform/paths/FileSafety.h"
#include "platform/paths/Paths.h"
#include "portal/PortalContext.h"
#include "portal/PortalMessages.h"

namespace fs = std::filesystem;
using namespace zeva::platform;

namespace {

constexpr int kIconSeconds = 5;

// Returns a copy, so the caller can go on using it after the channel lock is released. The minimum
// keeps the end iterator inside a list shorter than kMaxServiceTiles; an empty list gives an empty
// copy.
std::vector<ServiceInfo> FirstTiles(const std::vector<ServiceInfo>& services) {
    return {services.begin(),
            services.begin() + static_cast<std::ptrdiff_t>(std::min(services.size(), kMaxServiceTiles))};
}

// Fixed ASCII ranges instead of std::isalnum: the answer does not depend on the locale, and a
// negative char from a non-ASCII byte is simply refused.
bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

// ---- CPlatformWorker ----

void CPlatformWorker::SetInterfaceServer() {
    CAppSettings* settings = CAppSettings::GetInstance();
    if (settings)
        SetServer(settings->INTERFACEIP, settings->INTERFACEPORT);
    else
        SetServer("", 80);
}

// Returns an owned lock only when the lock was free and the cookie is empty; otherwise the
// returned lock owns nothing. Callers must have released the log-in lock themselves, as std::mutex
// is not recursive.
std::unique_lock<std::mutex> CPlatformWorker::TakeSessionCookie() {
    m_context->LoginWorker().WaitForEnd(kLoginGraceMs);
    std::unique_lock<std::mutex> serial(m_context->LoginLock(), std::try_to_lock);
    // Read after the lock attempt: with the lock held, no log-in can store a cookie between this
    // read and the decision below to keep or release the lock.
    m_cookie = m_context->GetSessionCookie();
    if (serial.owns_lock() && !m_cookie.empty())
        serial.unlock();
    return serial;
}

// Without settings the id is empty, and the requests then carry an empty projectid.
std::string CPlatformWorker::ProjectID() {
    CAppSettings* settings = CAppSettings::GetInstance();
    return settings ? settings->GetProjectID() : std::string();
}

// ---- Login and logout ----

int CHttpLogin::Run() {
    SetInterfaceServer();
    Login();
    ClearRunning();
    return 0;
}

// The lock covers the whole exchange, from before the connection until after the cookie is stored,
// so a second log-in cannot interleave with it. Any status but 200 leaves the earlier cookie in
// place.
bool CHttpLogin::Login() {
    std::lock_guard<std::mutex> serial(m_context->LoginLock());
    std::string body = "userid=" + CUtil::GetMacAddress() + "&projectid=" + ProjectID();
    if (!Connect())
        return false;
    uint16_t status = 0;
    std::string data;
    bool ok = Post(URL_TARNEL_AUTH, body, status, data) && status == 200;
    if (ok) {
        // The cookie goes in before the answered flag is raised, so whoever sees the flag already
        // finds the session.
        m_context->SetSessionCookie(m_receivedCookie);
        m_context->SetLoginAnswered();
    }
    Close();
    return ok;
}

int CHttpLogout::Run() {
    SetInterfaceServer();
    // The lock needs a name that lives to the end of Run: an unnamed result would be destroyed at
    // once and let a log-in start before the log-out is sent.
    const std::unique_lock<std::mutex> sending = TakeSessionCookie();
    Logout();
    ClearRunning();
    return 0;
}

bool CHttpLogout::Logout() {
    std::string body = std::string("projectid=") + ProjectID();
    if (!Connect())
        return false;
    uint16_t status = 0;
    std::string data;
    bool ok = Post(URL_TARNEL_LOGOUT, body, status, data) && status == 200;
    // The cookie is dropped only once the server has confirmed; after a failed log-out later calls
    // still name the session.
    if (ok)
        m_context->SetSessionCookie("");
    Close();
    return ok;
}

// ---- Channel list ----

bool CHttpGetChannelList::Start(HWND notify) {
    // A Start that comes during a pass must not redirect that pass's message to another window.
    if (!IsRunning())
        m_pNotifyWnd.store(notify);
    return CThread::Start();
}

int CHttpGetChannelList::Run() {
    SetInterfaceServer();
    if (GetChannelList()) {
        HWND notify = m_pNotifyWnd.load();
        if (notify)
            PostMessage(notify, WM_PLATFORM_DATA, PLATFORM_DATA_CHANNELS, 0);
    }
    ClearRunning();
    return 0;
}

// The stored list is replaced only when the request succeeds, the status is 200, the reply parses
// and its result code is 0. Any earlier failure keeps the old list and, through Run, sends no
// message.
bool CHttpGetChannelList::GetChannelList() {
    std::string body = std::string("projectid=") + ProjectID();
    if (!Connect())
        return false;
    uint16_t status = 0;
    std::string data;
    if (!Post(URL_GET_CHANNEL_LIST, body, status, data) || status != 200) {
        Close();
        return false;
    }
    CHttpReply reply;
    if (!reply.Parse(data) || ReadResultCode(reply.GetValue("resultCode")) != 0) {
        Close();
        return false;
    }
    m_context->Channels().Parse(reply.GetValue("channelList"));
    Close();
    return true;
}

// ---- Service lists and icons ----

std::string CServiceListWorker::IconFileName(const std::string& code, const std::string& picUrl) {
    // The code becomes the start of a file name, so a leading dot, path separators, a colon and
    // control bytes are refused; the result names one file directly in the image folder.
    if (code.empty() || code == "." || code == ".." || code.front() == '.')
        return {};
    // The bytes are taken as unsigned so that UTF-8 text passes: as signed chars, bytes from 0x80
    // up would be negative and fail the 0x20 test.
    for (unsigned char c : code)
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':')
            return {};
    // The extension comes from the address's path alone: never from the host, query or fragment.
    std::string rest = picUrl;
    size_t scheme = rest.find("://");
    // An address with nothing after its host leaves an empty rest, so a dot in the host name is
    // not taken for an extension. Text without a scheme is treated as a path from its start.
    if (scheme != std::string::npos) {
        rest = rest.substr(scheme + 3);
        size_t slash = rest.find('/');
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    // For example, "/pic/a.png?v=2.gif" is cut to "/pic/a.png", the last part is "a.png" and the
    // extension "png"; with code "S1" the result is "S1.png".
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string last =
        rest.substr(rest.find_last_of('/') == std::string::npos ? 0 : rest.find_last_of('/') + 1);
    size_t dot = last.find_last_of('.');
    if (dot == std::string::npos)
        return {};
    std::string ext = last.substr(dot + 1);
    if (ext.empty() || ext.size() > 10)
        return {};
    for (char c : ext)
        if (!IsAlnum(c))
            return {};
    return code + "." + ext;
}

// StoreServices and CopyServices let each subclass choose where its list lives. True means that
// the server answered 200, even if the result code was refused; the stored list then stays as it
// was and icons are fetched for that one.
bool CServiceListWorker::GetOneServiceList(const std::string& channelId) {
    CLogTrace trace("GetOneServiceList", TraceFile(), __LINE__);
    if (!Connect())
        return false;
    std::string body = "channelID=" + channelId + "&projectid=" + ProjectID();
    uint16_t status = 0;
    std::string data;
    bool result = false;
    if (Post(URL_GET_SERVICE_LIST, body, status, data) && status == 200) {
        CHttpReply reply;
        if (reply.Parse(data) && ReadResultCode(reply.GetValue("resultCode")) == 0)
            StoreServices(channelId, reply.GetValue("serviceList"));
        DoGetImageList(channelId);
        result = true;
    }
    Close();
    return result;
}

bool CServiceListWorker::DoGetImageList(const std::string& channelId) {
    CLogTrace trace("DoGetImageList", TraceFile(), __LINE__);
    // Only services that get a tile need an icon.
    std::vector<ServiceInfo> services = CopyServices(channelId);
    // The file name is appended to this text without a separator, so the folder must end with one.
    std::string folder = CUtil::GetImageFolder();
    for (const ServiceInfo& service : services) {
        // The pass ends early when its owner stops it: icons are fetched again next time.
        if (m_stopEvent.IsSet())
            break;
        // Creating the folder is repeated for each service and harmless when it exists; the
        // error_code form reports a failure without throwing, and the download is still tried.
        std::optional<fs::path> native = NativePath(folder);
        if (native) {
            std::error_code ec;
            fs::create_directories(*native, ec);
        }
        std::string name = IconFileName(service.SERVICECODE, service.SERVICEPICURL);
        if (name.empty())
            continue;
        // Each icon gets a client of its own, leaving this worker's server connection alone. The
        // outcome of a download is not checked, so one bad icon does not keep the others from
        // being fetched.
        CHttpClient client;
        client.SetReplyLimit(kMaxServiceIconBytes);
        client.Download(service.SERVICEPICURL, folder + name, kIconSeconds);
    }
    return true;
}

bool CHttpGetRecommendAppList::Start(HWND notify) {
    if (!IsRunning())
        m_pNotifyWnd.store(notify);
    return CThread::Start();
}

bool CHttpGetRecommendAppList::GetServiceList() {
    return GetOneServiceList(CHANNEL_RECOMMEND);
}

int CHttpGetRecommendAppList::Run() {
    SetInterfaceServer();
    if (GetServiceList()) {
        HWND notify = m_pNotifyWnd.load();
        if (notify)
            PostMessage(notify, WM_PLATFORM_DATA, PLATFORM_DATA_RECOMMEND, 0);
    }
    ClearRunning();
    return 0;
}

// The id is ignored, as this worker has a single target. Parsing happens in a local object before
// the lock is taken, so readers wait only for the move, and just the services of the channel are
// replaced.
void CHttpGetRecommendAppList::StoreServices(const std::string&, const std::string& serviceList) {
    ChannelInfo parsed;
    parsed.ParseServiceList(serviceList);
    auto lock = m_context->Channels().Lock();
    m_context->RecommendChannel().m_services = std::move(parsed.m_services);
}

std::vector<ServiceInfo> CHttpGetRecommendAppList::CopyServices(const std::string&) {
    auto lock = m_context->Channels().Lock();
    return FirstTiles(m_context->RecommendChannel().m_services);
}

bool CHttpGetServiceList::Start(HWND notify, const std::string& channelId) {
    // Window and channel id change together or not at all, so a running pass never reports one
    // channel's list to the window of another request.
    if (!IsRunning()) {
        m_pNotifyWnd.store(notify);
        m_channelId = channelId;
    }
    return CThread::Start();
}

int CHttpGetServiceList::Run() {
    SetInterfaceServer();
    std::string channelId = m_channelId;
    if (GetOneServiceList(channelId)) {
        HWND notify = m_pNotifyWnd.load();
        if (notify)
            PostMessage(notify, WM_PLATFORM_DATA, PLATFORM_DATA_SERVICES, 0);
    }
    ClearRunning();
    return 0;
}

void CHttpGetServiceList::StoreServices(const std::string& channelId, const std::string& serviceList) {
    ChannelInfo parsed;
    parsed.ParseServiceList(serviceList);
    // Taken before Find and kept until the move is done, so the list cannot change under the
    // channel found.
    auto lock = m_context->Channels().Lock();
    m_context->Channels().Find(channelId).m_services = std::move(parsed.m_services);
}

std::vector<ServiceInfo> CHttpGetServiceList::CopyServices(const std::string& channelId) {
    auto lock = m_context->Channels().Lock();
    return FirstTiles(m_context->Channels().Find(channelId).m_services);
}

// ---- Notice page, channel and service calls ----

bool CHttpGetPage::Start(HWND notify) {
    if (!IsRunning())
        m_pNotifyWnd.store(notify);
    return CThread::Start();
}

int CHttpGetPage::Run() {
    // The notice page comes from the platform server, not the interface server that the other
    // workers use.
    CAppSettings* settings = CAppSettings::GetInstance();
    if (settings)
        SetServer(settings->PLATFORMIP, settings->PLATFORMPORT);
    else
        SetServer("", 80);
    if (GetNoticePage()) {
        HWND notify = m_pNotifyWnd.load();
        if (notify)
            PostMessage(notify, WM_PLATFORM_DATA, PLATFORM_DATA_NOTICE, 0);
    }
    ClearRunning();
    return 0;
}

// Example: "A 1" gives "A%201" between prefix and suffix. A slash becomes "%2F", so a project id
// cannot add path segments.
std::string NoticePagePath(const std::string& project) {
    if (project.empty())
        return URL_NOTICE_DEFAULT;
    // The platform server speaks GBK; every byte that is not plainly safe in a path is escaped.
    std::string path = URL_NOTICE_PREFIX;
    // The unsigned type matters for the escape: a signed byte such as 0xD6 would be widened to a
    // negative int and print as more than two digits.
    for (unsigned char ch : zeva::platform::Utf8ToGbk(project)) {
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
            ch == '.' || ch == '_' || ch == '~') {
            path += static_cast<char>(ch);
        } else {
            // Exactly enough for the percent sign, two hex digits and the terminator.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", ch);
            path += escaped;
        }
    }
    return path + URL_NOTICE_SUFFIX;
}

bool CHttpGetPage::GetNoticePage() {
    std::string path = NoticePagePath(ProjectID());
    if (!Connect())
        return false;
    SetReplyLimit(kMaxNoticePageBytes);
    uint16_t status = 0;
    std::string data;
    bool result = false;
    // True requires the page to be on disk as well as received, so the window is told only when
    // the new notice.html can be opened.
    if (Get(path, status, data) && status == 200) {
        std::optional<fs::path> folder = NativePath(CUtil::GetTempFolder());
        if (folder) {
            std::error_code ec;
            fs::create_directories(*folder, ec);
            // The page is replaced only by a complete one; a reader never sees half a page.
            result = WriteReplacing(*folder / "notice.html", data, 0600) == ReplaceResult::Written;
        }
    }
    Close();
    return result;
}

bool CHttpCallChannel::Start(const std::string& channelId) {
    // Only the channel part is kept here; CallChannel adds the project id to a local copy, so it
    // reflects the settings at the time of the pass.
    if (!IsRunning())
        m_body = "channelID=" + channelId;
    return CThread::Start();
}

int CHttpCallChannel::Run() {
    SetInterfaceServer();
    const std::unique_lock<std::mutex> sending = TakeSessionCookie();
    CallChannel();
    ClearRunning();
    return 0;
}

bool CHttpCallChannel::CallChannel() {
    std::string body = m_body + "&projectid=" + ProjectID();
    if (!Connect())
        return false;
    uint16_t status = 0;
    std::string data;
    bool ok = Post(URL_CALL_CHANNEL, body, status, data) && status == 200;
    Close();
    return ok;
}

bool CHttpCallService::Start(const ServiceInfo& service) {
    if (!IsRunning())
        m_service = service;
    return CThread::Start();
}

int CHttpCallService::Run() {
    SetInterfaceServer();
    // As in the log-out, the lock must outlive the call below, and the cookie must be fetched
    // before it.
    const std::unique_lock<std::mutex> sending = TakeSessionCookie();
    CallService();
    ClearRunning();
    return 0;
}

bool CHttpCallService::CallService() {
    std::string body = "serviceCode=" + m_service.SERVICECODE + "&projectid=" + ProjectID();
    if (!Connect())
        return false;
    uint16_t status = 0;
    std::string data;
    bool ok = Post(URL_CALL_SERVICE, body, status, data) && status == 200;
    Close();
    return ok;
}

// ---- Event messages ----

bool CHttpGetMsg::Start(HWND notify) {
    // IsRunning would not do here, because the flag stays set after a pass; a zero wait asks
    // whether the pass itself has ended.
    if (WaitForEnd(0))
        m_pNotifyWnd.store(notify);
    return CThread::Start();
}

int CHttpGetMsg::Run() {
    SetInterfaceServer();
    // The poll needs no session: without one it logs in itself, under the log-in lock.
    (void)TakeSessionCookie();
    // The lock returned above is already released here, and must be: GetEventMsg may call Login,
    // which takes the same non-recursive mutex on this thread.
    if (m_context->IsConnected())
        GetEventMsg();
    // Done on every pass, even when the server is not reachable, so session clean-up does not
    // depend on the connection.
    PurgeSessions();
    // The running flag stays set: the next pass needs AllowRestart.
    return 0;
}

void CHttpGetMsg::GetEventField(const char* key, int limit, char* field, size_t size) const {
    // A text that does not fit its limit as the server sent it (GBK, terminator included) is
    // left empty, like a missing one.
    std::string value;
    if (!GetField(key, value))
        return;
    // The title has limit 32 and a 48-byte field: 15 Chinese characters take 30 bytes in GBK and
    // 45 in UTF-8 and fit, while 16 take 32 in GBK and are refused. The second test leaves room
    // for the terminator written below.
    if (zeva::platform::Utf8ToGbk(value).size() >= static_cast<size_t>(limit) || value.size() >= size)
        return;
    std::memcpy(field, value.data(), value.size());
    field[value.size()] = '\0';
}

void CHttpGetMsg::GetEventMsg() {
    std::string body = std::string("projectid=") + ProjectID();
    if (!Connect())
        return;
    uint16_t status = 0;
    std::string data;
    if (!Post(URL_GET_EVENT_MSG, body, status, data) || status != 200) {
        Close();
        return;
    }
    ParseReply(data);

    char number[10] = {0};
    int length = sizeof(number);
    GetField("resultCode", number, length);
    // The connection is closed first because Login opens its own. A stop during the pause ends the
    // pass without a log-in, and after a log-in the message is left for a later pass.
    if (std::atoi(number) == 1004) {
        Close();
        if (m_stopEvent.Wait(kReloginDelayMs))
            return;
        Login();
        return;
    }
    char type[10] = {0};
    length = sizeof(type);
    GetField("eventType", type, length);
    if (std::atoi(type) != 1) {
        Close();
        return;
    }

    // The record must start zeroed, since GetEventField leaves the field untouched when a text is
    // missing or too long.
    auto record = std::make_unique<EventMsgInfo>();
    std::memset(record.get(), 0, sizeof(EventMsgInfo));
    GetEventField("id", EventMsgInfo::kIdLimit, record->id, sizeof(record->id));
    // A missing or overlong id reads as an empty one, so after the first such message later ones
    // count as known.
    if (IsKnownMsgId(record->id)) {
        Close();
        return;
    }
    // Remembered before delivery: the message is not offered again, even if no window takes it.
    m_shownIds.emplace_back(record->id);
    GetEventField("title", EventMsgInfo::kTitleLimit, record->title, sizeof(record->title));
    GetEventField("content", EventMsgInfo::kContentLimit, record->content, sizeof(record->content));
    GetEventField("URL", EventMsgInfo::kUrlLimit, record->URL, sizeof(record->URL));

    // The send returns only after the handler has finished, so the record stays valid throughout
    // without a copy.
    HWND notify = m_pNotifyWnd.load();
    if (notify) {
        // A handler that took the record answers nonzero; otherwise (no window any more) it
        // stays ours to free.
        LRESULT taken = SendMessage(notify, WM_PLATFORM_EVENT_MSG, 0, reinterpret_cast<LPARAM>(record.get()));
        if (taken)
            record.release();
    }
    Close();
}

// Unlike the log-in worker this does not raise the answered flag; it only renews the cookie. The
// lock must not be held by the caller.
void CHttpGetMsg::Login() {
    std::lock_guard<std::mutex> serial(m_context->LoginLock());
    if (!Connect())
        return;
    std::string body = "userid=" + CUtil::GetMacAddress() + "&projectid=" + ProjectID();
    uint16_t status = 0;
    std::string data;
    if (Post(URL_TARNEL_AUTH, body, status, data) && status == 200)
        m_context->SetSessionCookie(m_receivedCookie);
    Close();
}

bool CHttpGetMsg::IsKnownMsgId(const std::string& id) const {
    for (const std::string& known : m_shownIds)
        if (known == id)
            return true;
    return false;
}

void CHttpGetMsg::PurgeSessions() {
    m_context->PurgeSessions();
}

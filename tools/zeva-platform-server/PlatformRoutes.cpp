// The routes: what the server answers to each request of the protocol, and the data it serves.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "PlatformServer.h"
#include "PlatformServerInternal.h"
#include "platform/codepage/CodePage.h"

namespace zeva::tools {

using namespace detail;

namespace {

// Gives two digits per byte, so 16 bytes make 32 characters. Requests above 32 bytes are cut to
// the size of the buffer.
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
        // The high half comes first: 0xA7 becomes "A7".
        out.push_back(digits[buffer[i] >> 4]);
        out.push_back(digits[buffer[i] & 15]);
    }
    return out;
}

struct Channel {
    const char* id;
    const char* name;
};
const Channel kChannels[] = {
    {"1000", "证书管理"}, {"2000", "一键检测"}, {"3000", "业务办理"},
    {"4000", "应用中心"}, {"5000", "用户服务"},
};

// A row of the fixed service table. The channel field decides which getServiceList request returns
// the row; needClient goes out as ISNEEDCLIENT.
struct Service {
    const char* channel;
    const char* code;
    const char* name;
    const char* needClient;
    const char* desc;
};
// Channel "1" is not among kChannels, whose ids start at 1000, so its rows are returned only to a
// request that names channel 1 itself. Channels without rows here, such as 2000, get no fixed
// services.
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

// The base goes in front of each path so that the links lead back to this server. Names and ids
// are inserted without XML escaping, so the table must not hold characters such as "<" or "&".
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

// Generated services come first and take on whatever channel was asked for, so they show up in
// each channel; with extraServices = 2 they are G1 and G2. The fixed rows follow, limited to those
// whose channel equals channelId. An unknown channel is no error and simply gets no fixed rows.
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
    // The length is given explicitly because the image holds zero bytes, which would end a C
    // string early. Being static, the string outlives the call, so a reference to it can be
    // returned.
    static const std::string png(reinterpret_cast<const char*>(bytes), sizeof(bytes));
    return png;
}

// Runs inside Handle, under m_lock.
std::string PlatformServer::ServiceIcon(const std::string& file) const {
    const std::string& folder = m_iconFolder;
    // Only "<letters and digits>.png" names a file of the folder.
    const bool plain =
        file.size() > 4 && file.compare(file.size() - 4, 4, ".png") == 0 &&
        std::all_of(file.begin(), file.end() - 4, [](unsigned char c) { return std::isalnum(c); });
    // The name test keeps slashes and further dots out of the path: "R01.png" reads
    // service-R01.png, while "../x.png" gets the built-in image.
    if (!folder.empty() && plain) {
        std::ifstream in(folder + "/service-" + file, std::ios::binary);
        std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that is missing or cannot be read also leaves the string empty and so ends in the
        // built-in image.
        if (!png.empty())
            return png;
    }
    return IconPng();
}

// Answers one request; the first step that applies decides: the request check, a status set for
// the path, a queued body, then the GET pages or the POST routes. m_lock is held from the check to
// the end, so sessions, queues and counters change together.
PlatformServer::Answer PlatformServer::Handle(const PlatformRequest& request) {
    Answer answer;
    const std::string& path = request.path;
    std::string base = BaseUrl();
    std::lock_guard<std::mutex> guard(m_lock);

    // The second argument is true only while a session exists and the cookie is not being
    // withheld, so a first login is checked with false. The reason for a refusal goes both into
    // m_refused and to the client.
    if (std::optional<std::string> fault = CheckRequest(request, !m_omitCookie && !m_sessions.empty())) {
        m_refused.push_back(request.method + " " + request.target + ": " + *fault);
        answer.status = 400;
        answer.body = *fault + "\n";
        return answer;
    }

    // Returns before the route runs, so a login answered this way creates no session.
    auto status = m_status.find(path);
    if (status != m_status.end()) {
        answer.status = status->second;
        return answer;
    }
    // Each queued body serves one request for its path; once the queue is empty, the normal route
    // answers again.
    auto queued = m_queuedBodies.find(path);
    if (queued != m_queuedBodies.end() && !queued->second.empty()) {
        answer.body = zeva::platform::Utf8ToGbk(queued->second.front());
        queued->second.pop_front();
        return answer;
    }
    auto code = m_resultCode.find(path);
    // Without an entry for the path the code is 0. A code that is set changes just this number:
    // the list routes still append their lists.
    std::string result = "resultCode=" + std::to_string(code == m_resultCode.end() ? 0 : code->second);
    std::string reply;
    std::map<std::string, std::string> form = request.Form();

    if (request.method == "GET") {
        answer.contentType = "text/html; charset=UTF-8";
        if (path == "/") {
            answer.body = "ZEVA platform server\n";
        } else if (path.rfind("/zevaCASData/client/notice/", 0) == 0 && path.size() > 12 &&
                   path.compare(path.size() - 12, 12, "/notice.html") == 0) {
            // Served for paths below the notice folder that end in "/notice.html". The slash
            // closing the prefix may also be the one opening the suffix, so the address put into
            // generated events matches too.
            answer.body =
                "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><title>公告</title></head><body>"
                "<h3>平台公告</h3><p>欢迎使用数字证书客户端。证书到期前请及时办理更新。</p>"
                "<p>服务热线工作时间：工作日 9:00-17:00。</p></body></html>";
        } else if (path.rfind("/zevaCASData/icons/", 0) == 0) {
            answer.contentType = "image/png";
            // 19 is the length of "/zevaCASData/icons/", which leaves a name such as "R01.png".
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
        // This reply carries no resultCode, so a code set for the path has no effect here. A list
        // that was set replaces the built-in one entirely.
        if (!m_versionList.empty())
            reply = m_versionList;
        else
            reply = std::string("ZEVA-MOLT&ZEVA-MOLT&") + (m_newerVersion ? "2099.1.1" : "2019.2.21") +
                    "&ZEVA-MOLT-setup.exe$$";
    } else if (path == "/zevaCAS/tarnelAuth") {
        std::string session = RandomHex(16);
        // The zero is the session's poll count, which getEventMsg raises.
        m_sessions[session] = 0;
        // Without the cookie the session still exists here, but the client gets the usual reply
        // and no id to send back.
        if (!m_omitCookie)
            answer.extraHeaders.push_back(std::string("Set-Cookie: ") + kCookieName + "=" + session +
                                          "; Path=/");
        reply = result;
    } else if (path == "/zevaCAS/tarnelLogout") {
        std::optional<std::string> session = SessionOf(request);
        // Logging out without a session gets the same reply as with one.
        if (session)
            m_sessions.erase(*session);
        reply = result;
    } else if (path == "/zevaCAS/getChannelList") {
        reply = result + "&channelList=" + ChannelListXml(base);
    } else if (path == "/zevaCAS/getServiceList") {
        // If the form has no channelID, the lookup gives an empty string, which matches no fixed
        // row.
        reply = result + "&serviceList=" + ServiceListXml(base, form["channelID"], m_extraServices);
    } else if (path == "/zevaCAS/getEventMsg") {
        std::optional<std::string> session = SessionOf(request);
        // A code that was set comes before the session test, and such a poll is not counted.
        if (code != m_resultCode.end()) {
            reply = result;
        } else if (!session) {
            reply = "resultCode=1004";  // not logged in
        } else {
            // Polls are counted per session, including those answered from the queue. With
            // m_eventEvery = 3 and nothing queued, polls 3, 6 and 9 each bring a generated event.
            int polls = ++m_sessions[*session];
            std::optional<PlatformEvent> event;
            // The queue is shared: each event goes to whichever session polls next, one per poll.
            if (!m_queuedEvents.empty()) {
                event = m_queuedEvents.front();
                m_queuedEvents.pop_front();
            } else if (m_eventEvery > 0 && polls % m_eventEvery == 0) {
                // One counter serves all sessions, so the numbering runs on across them.
                int n = ++m_eventCounter;
                event = PlatformEvent{"MSG" + std::to_string(n), "平台通知",
                                      "第" + std::to_string(n) + "条通知：证书服务运行正常。",
                                      base + "/zevaCASData/client/notice/notice.html"};
            }
            // Type 1 carries an event with its fields; type 0 tells the client that nothing is
            // waiting.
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
    // POST replies are put together in UTF-8 and converted to GBK only here. The GET pages
    // returned earlier stay in UTF-8, as their content type states.
    answer.body = zeva::platform::Utf8ToGbk(reply);
    return answer;
}

}  // namespace zeva::tools

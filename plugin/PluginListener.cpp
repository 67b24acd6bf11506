#include "plugin/PluginListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "foundation/Constants.h"
#include "foundation/Logger.h"
#include "foundation/Util.h"
#include "platform/ini/Ini.h"
#include "platform/paths/Paths.h"
#include "platform/text/AsciiText.h"
#include "platform/window/Services.h"
#include "platform/window/SocketSelect.h"
#include "plugin/Conversion.h"

namespace zp = zeva::platform;
using zp::LPARAM;
using zp::LRESULT;
using zp::WPARAM;

namespace {

constexpr char kFunctionKey[] = "ZEVAFunctionID";
constexpr char kVersion[] = "HTTP/1.1";
constexpr std::uintptr_t kTimerId = 1;
// How long accepting rests after the process ran out of descriptors or memory.
constexpr std::chrono::milliseconds kAcceptRest{1000};
// Keep-alive of the TLS listener: idle 24 hours, then a probe every 5 seconds. Linux caps the
// idle time at 32767 seconds, and a larger value fails the whole start.
constexpr int kKeepAliveIdleSeconds = std::min(86400, 32767);
constexpr int kKeepAliveIntervalSeconds = 5;

int PortFromEnv(const char* name, int def) {
    const char* v = std::getenv(name);
    if (!v || !*v)
        return def;
    char* end = nullptr;
    long port = std::strtol(v, &end, 10);
    if (*end != '\0' || port < 1 || port > 65535)
        return def;
    return static_cast<int>(port);
}

int BoundPort(int fd) {
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

void ShowError(zp::HWND owner, const char* text) {
    zp::MessageBoxes().Show(owner, text, APP_NAME, zp::MB_OK);
}

// The request text as a zero-terminated text: it ends at the first zero byte received.
std::string_view AsText(const std::string& bytes) {
    return std::string_view(bytes.c_str());
}

// The total length of a request whose headers are complete and declare a Content-Length;
// 0 while that is not known.
size_t DeclaredLength(const std::string& text) {
    size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos)
        return 0;
    std::string_view headers(text.data(), end);
    size_t pos = headers.find("\r\n");
    while (pos != std::string_view::npos) {
        std::string_view line = headers.substr(pos + 2);
        size_t next = line.find("\r\n");
        line = line.substr(0, next);
        if (zeva::platform::StartsWithNoCase(line, "content-length:")) {
            std::string_view v = line.substr(15);
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
                v.remove_prefix(1);
            size_t n = 0, digits = 0;
            for (char ch : v) {
                if (ch < '0' || ch > '9')
                    break;
                if (n > (SIZE_MAX - 9) / 10)
                    return 0;
                n = n * 10 + static_cast<size_t>(ch - '0');
                ++digits;
            }
            return digits ? end + 4 + n : 0;
        }
        pos = next == std::string_view::npos ? next : pos + 2 + next;
    }
    return 0;
}

// True while the text can still be the start of an HTTP request line ("POST /..."): a method of
// capital letters followed by a blank, or the first letters of one.
bool MayBeRequestLine(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && i < 16 && text[i] >= 'A' && text[i] <= 'Z')
        ++i;
    return i > 0 && (i == text.size() || text[i] == ' ');
}

std::vector<unsigned char> DecodeBase64(const std::string& text) {
    int size = 0;
    Base64ToBytes(text.c_str(), static_cast<int>(text.size()), nullptr, &size);
    if (size <= 0)
        return {};
    std::vector<unsigned char> out(static_cast<size_t>(size));
    if (!Base64ToBytes(text.c_str(), static_cast<int>(text.size()), out.data(), &size))
        return {};
    out.resize(static_cast<size_t>(size));
    return out;
}

}  // namespace

struct CPluginListener::Connection : CPluginAnswerSink {
    int fd = -1;
    bool tls = false;
    SSL* ssl = nullptr;
    std::string text;         // the request so far, as received
    bool quietArmed = false;  // data came and the request is not complete yet
    Clock::time_point quietAt{};
    Clock::time_point idleAt{};
    bool peerEnded = false;  // the peer ended its sending side
    bool answering = false;  // the request was handed over; the answer is being written
    bool inHandler = false;  // the dispatcher runs: close later, not now
    bool closeWanted = false;
    bool tlsWantsRead = false;  // the TLS write waits for the peer's data
    std::string out;            // the answer bytes not written yet
    size_t outPos = 0;

    void Write(const char* data, std::size_t size) override {
        if (data && size)
            out.append(data, size);
    }
};

// Receives the intake's timer: the owner window's messages belong to the main dialog.
class CPluginListener::TimerWindow : public zp::MessageHandler {
public:
    explicit TimerWindow(CPluginListener& owner) : m_owner(owner) {}
    LRESULT HandleMessage(zp::HWND, zp::UINT msg, WPARAM wParam, LPARAM) override {
        if (msg == zp::WM_TIMER && wParam == kTimerId)
            m_owner.OnTimer();
        return 0;
    }

private:
    CPluginListener& m_owner;
};

PluginListenerOptions PluginListenerOptions::FromEnvironment() {
    PluginListenerOptions o;
    o.plainPort = PortFromEnv("ZEVA_PLUGIN_PORT", SOCKET_SERVER_PORT);
    o.tlsPort = PortFromEnv("ZEVA_PLUGIN_TLS_PORT", SSL_SERVER_PORT);
    return o;
}

PluginTlsSettings LoadPluginTlsSettings() {
    PluginTlsSettings s;
    auto native = zp::NativePath(CUtil::GetAppDataFolder() + PLUGIN_TLS_FILE);
    if (!native)
        return s;
    auto ini = zp::IniFile::Load(*native);
    if (!ini)
        return s;
    s.SSL_SERVER_CERT_B64 = ini->GetString("SSL", "SSL_SERVER_CERT_B64", "");
    s.SSL_SERVER_KEY_B64 = ini->GetString("SSL", "SSL_SERVER_KEY_B64", "");
    return s;
}

CPluginListener::CPluginListener(zp::HWND owner, IPluginRequestHandler& handler,
                                 PluginListenerOptions options)
    : m_owner(owner), m_handler(handler), m_options(options), m_timer(std::make_unique<TimerWindow>(*this)) {
    // A peer that goes away while its answer is written must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    m_timerWindow = zp::CreateMessageWindow(m_timer.get());
}

CPluginListener::~CPluginListener() {
    zp::DestroyMessageWindow(m_timerWindow);
    m_timerWindow = 0;
    for (int* fd : {&m_listenSocket, &m_listenSocketSSL}) {
        if (*fd >= 0)
            zp::CloseSocket(*fd);
        *fd = -1;
    }
    while (!m_connections.empty()) {
        m_connections.begin()->second->inHandler = false;
        CloseConnection(m_connections.begin()->first);
    }
    SSL_CTX_free(m_sslCtx);
}

int CPluginListener::GetPlainPort() const {
    return BoundPort(m_listenSocket);
}
int CPluginListener::GetTlsPort() const {
    return BoundPort(m_listenSocketSSL);
}

// Creates, binds and listens; the socket in *out on success. False after its message box.
int CPluginListener::OpenListener(int port, int* out) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ShowError(m_owner, "创建套接字失败！");
        return -1;
    }
    // A restarted program must get its port back while old connections linger in TIME_WAIT.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        ShowError(m_owner, "绑定套接字失败！");
        return -1;
    }
    if (::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        ShowError(m_owner, "套接字监听失败!");
        return -1;
    }
    *out = fd;
    return 0;
}

int CPluginListener::StartSocketServer() {
    if (m_listenSocket >= 0)
        return 0;
    int fd = -1;
    if (OpenListener(m_options.plainPort, &fd) != 0)
        return 0;
    if (zp::WSAAsyncSelect(fd, m_owner, WM_SOCKET_ACCEPT, zp::FD_ACCEPT | zp::FD_CLOSE) != 0) {
        ::close(fd);  // nobody would ever accept its connections
        ShowError(m_owner, "注册网络读取事件失败！");
        return 0;
    }
    m_listenSocket = fd;
    UpdateAccepting();
    return 0;
}

int CPluginListener::StartSSLServer() {
    return StartSSLServer(LoadPluginTlsSettings());
}

int CPluginListener::StartSSLServer(const PluginTlsSettings& settings) {
    if (m_listenSocketSSL >= 0)
        return 0;
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    SSL_CTX_free(m_sslCtx);
    m_sslCtx = SSL_CTX_new(TLS_server_method());
    if (!m_sslCtx)
        return 0;
    // A failure in the certificate or key leaves the service without its TLS port, silently.
    auto fail = [this] {
        SSL_CTX_free(m_sslCtx);
        m_sslCtx = nullptr;
        ERR_clear_error();
        return 0;
    };
    std::vector<unsigned char> cert = DecodeBase64(settings.SSL_SERVER_CERT_B64);
    if (cert.empty() ||
        SSL_CTX_use_certificate_ASN1(m_sslCtx, static_cast<int>(cert.size()), cert.data()) <= 0)
        return fail();
    std::vector<unsigned char> key = DecodeBase64(settings.SSL_SERVER_KEY_B64);
    int keyOk = key.empty() ? 0
                            : SSL_CTX_use_PrivateKey_ASN1(EVP_PKEY_RSA, m_sslCtx, key.data(),
                                                          static_cast<long>(key.size()));
    if (!key.empty())
        OPENSSL_cleanse(key.data(), key.size());
    if (keyOk <= 0 || SSL_CTX_check_private_key(m_sslCtx) <= 0)
        return fail();

    int fd = -1;
    if (OpenListener(m_options.tlsPort, &fd) != 0)
        return 0;
    int on = 1, idle = kKeepAliveIdleSeconds, interval = kKeepAliveIntervalSeconds;
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0) {
        ::close(fd);
        ShowError(m_owner, "出错");
        return 0;
    }
    if (zp::WSAAsyncSelect(fd, m_owner, WM_SOCKET_ACCEPT, zp::FD_ACCEPT | zp::FD_CLOSE) != 0) {
        ::close(fd);
        ShowError(m_owner, "注册网络读取事件失败！");
        return 0;
    }
    m_listenSocketSSL = fd;
    UpdateAccepting();
    return 0;
}

LRESULT CPluginListener::OnACP(WPARAM wParam, LPARAM lParam) {
    CLogTrace trace("CTarnelDlg::OnACP", LogBaseName(__FILE__), __LINE__);
    const int fd = static_cast<int>(wParam);
    const unsigned event = zp::WSAGETSELECTEVENT(lParam);
    // A listener stays open whatever its events report; a failed accept costs one connection.
    if (zp::WSAGETSELECTERROR(lParam) != 0)
        return 0;
    if (event == zp::FD_ACCEPT && (fd == m_listenSocket || fd == m_listenSocketSSL) && m_accepting)
        Accept(fd);
    return 1;
}

void CPluginListener::Accept(int listener) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // The waiting client stays in the backlog; accepting again at once would only spin.
            m_acceptPausedUntil = Clock::now() + kAcceptRest;
            UpdateAccepting();
        }
        return;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->tls = listener == m_listenSocketSSL;
    c->idleAt = Clock::now() + m_options.idleDeadline;
    if (c->tls) {
        c->ssl = m_sslCtx ? SSL_new(m_sslCtx) : nullptr;
        if (!c->ssl) {
            ::close(fd);
            return;
        }
        SSL_set_fd(c->ssl, fd);
        // The socket does not block: the handshake goes on in the connection's reads.
        SSL_accept(c->ssl);
        ERR_clear_error();
    }
    Connection& ref = *c;
    m_connections[fd] = std::move(c);
    Select(ref, zp::FD_READ | zp::FD_WRITE | zp::FD_CLOSE);
    UpdateAccepting();
    Reschedule();
}

void CPluginListener::Select(Connection& c, long events) {
    zp::WSAAsyncSelect(c.fd, m_owner, c.tls ? WM_SSL_READ : WM_SOCKET_READ, events);
}

LRESULT CPluginListener::OnRecv(WPARAM wParam, LPARAM lParam) {
    CLogTrace trace("CTarnelDlg::OnRecv", LogBaseName(__FILE__), __LINE__);
    return OnConnectionEvent(static_cast<int>(wParam), lParam, false);
}

LRESULT CPluginListener::OnRecvSSL(WPARAM wParam, LPARAM lParam) {
    CLogTrace trace("CTarnelDlg::OnRecvSSL", LogBaseName(__FILE__), __LINE__);
    return OnConnectionEvent(static_cast<int>(wParam), lParam, true);
}

LRESULT CPluginListener::OnConnectionEvent(int fd, LPARAM lParam, bool tls) {
    const unsigned event = zp::WSAGETSELECTEVENT(lParam);
    const bool error = zp::WSAGETSELECTERROR(lParam) != 0;
    auto it = m_connections.find(fd);
    // Only the connections this object accepted are touched; a stale number is left alone.
    if (it == m_connections.end() || it->second->tls != tls)
        return error ? 0 : 1;
    Connection& c = *it->second;
    if (error) {
        CloseConnection(fd);
        return 0;
    }
    if (c.answering) {
        if (event == zp::FD_WRITE || (event == zp::FD_READ && c.tlsWantsRead))
            Flush(c);
        return 1;
    }
    if (event == zp::FD_CLOSE) {
        // Bytes received before the peer ended its sending side still make a request.
        if (!c.text.empty()) {
            c.peerEnded = true;
            CompleteRequest(c);
        } else {
            CloseConnection(fd);
        }
        return 1;
    }
    if (event == zp::FD_READ)
        ReadAvailable(c);
    return 1;
}

void CPluginListener::ReadAvailable(Connection& c) {
    const size_t before = c.text.size();
    bool failed = false;
    char chunk[16384];
    while (c.text.size() < m_options.requestLimit && !c.peerEnded) {
        int want = static_cast<int>(std::min(sizeof chunk, m_options.requestLimit - c.text.size()));
        int n;
        if (c.tls) {
            n = SSL_read(c.ssl, chunk, want);
            if (n <= 0) {
                int err = SSL_get_error(c.ssl, n);
                ERR_clear_error();
                if (err == SSL_ERROR_ZERO_RETURN) {
                    c.peerEnded = true;
                } else if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
                    failed = true;  // a broken handshake or record never recovers
                }
                break;
            }
        } else {
            ssize_t r = ::recv(c.fd, chunk, static_cast<size_t>(want), 0);
            if (r == 0) {
                c.peerEnded = true;
                break;
            }
            if (r < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    failed = true;
                break;
            }
            n = static_cast<int>(r);
        }
        c.text.append(chunk, static_cast<size_t>(n));
    }
    if (failed) {
        CloseConnection(c.fd);
        return;
    }
    const bool grew = c.text.size() > before;
    if (grew)
        c.idleAt = Clock::now() + m_options.idleDeadline;
    if (c.text.empty()) {
        if (c.peerEnded)
            CloseConnection(c.fd);
        return;
    }
    if (IsComplete(c)) {
        CompleteRequest(c);
        return;
    }
    // A quiet time ends a request only where nothing says how long it is: text that is no HTTP
    // request, or headers without a Content-Length. Headers still arriving are waited for.
    const bool headersEnded = c.text.find("\r\n\r\n") != std::string::npos;
    const bool lengthKnown = headersEnded && DeclaredLength(c.text) != 0;
    const bool headersPending = !headersEnded && MayBeRequestLine(c.text);
    if (grew) {
        c.quietArmed = !lengthKnown && !headersPending;
        c.quietAt = Clock::now() + m_options.quietTime;
        Reschedule();
    }
}

bool CPluginListener::IsComplete(const Connection& c) const {
    if (c.peerEnded || c.text.size() >= m_options.requestLimit)
        return true;
    size_t declared = DeclaredLength(c.text);
    return declared != 0 && c.text.size() >= declared;
}

void CPluginListener::CompleteRequest(Connection& c) {
    c.quietArmed = false;
    std::string text;
    text.swap(c.text);
    if (size_t declared = DeclaredLength(text); declared != 0 && text.size() > declared)
        text.resize(declared);  // one request per connection: what follows it is not part of it
    std::string_view view = AsText(text);
    size_t key = view.find(kFunctionKey);
    if (key == std::string_view::npos) {
        // No answer without the key (a preflight, or headers whose body comes later).
        if (c.peerEnded)
            CloseConnection(c.fd);
        else
            Reschedule();
        return;
    }
    view.remove_prefix(key >= 2 ? key - 2 : 0);
    std::string json(view);
    text.clear();
    text.shrink_to_fit();
    std::vector<char> ansi(json.size() + 3);
    if (Utf8ToAnsi(json.c_str(), ansi.data(), static_cast<int>(ansi.size())) < 0)
        ansi[0] = '\0';

    // The dispatcher may run a nested message loop (a component's dialog): the connection reports
    // nothing until its answer is whole, neither the peer's further bytes nor a write event.
    Select(c, 0);
    c.answering = true;
    c.inHandler = true;
    const int fd = c.fd;
    if (c.tls)
        m_handler.HandleRequestSSL(c.ssl, ansi.data(), kVersion, c);
    else
        m_handler.HandleRequest(fd, ansi.data(), kVersion, c);
    c.inHandler = false;
    if (c.closeWanted) {
        CloseConnection(fd);
        return;
    }
    // Reads are over for this connection; only the answer's writes matter. The peer's close is not
    // selected: a peer that only ended its sending side still gets its answer, and a write to a
    // peer that is gone fails and closes the connection.
    Select(c, zp::FD_WRITE);
    c.idleAt = Clock::now() + m_options.idleDeadline;
    Flush(c);
}

void CPluginListener::Flush(Connection& c) {
    c.tlsWantsRead = false;
    while (c.outPos < c.out.size()) {
        const size_t left = c.out.size() - c.outPos;
        const int want = static_cast<int>(std::min<size_t>(left, 1 << 20));
        if (c.tls) {
            int n = SSL_write(c.ssl, c.out.data() + c.outPos, want);
            if (n <= 0) {
                int err = SSL_get_error(c.ssl, n);
                ERR_clear_error();
                if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) {
                    c.tlsWantsRead = err == SSL_ERROR_WANT_READ;
                    // A new selection reports the next moment the socket takes data.
                    Select(c, zp::FD_WRITE | (c.tlsWantsRead ? zp::FD_READ : 0));
                    Reschedule();
                    return;
                }
                CloseConnection(c.fd);
                return;
            }
            c.outPos += static_cast<size_t>(n);
        } else {
            ssize_t n = ::send(c.fd, c.out.data() + c.outPos, static_cast<size_t>(want), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                    Select(c, zp::FD_WRITE);
                    Reschedule();
                    return;
                }
                CloseConnection(c.fd);
                return;
            }
            c.outPos += static_cast<size_t>(n);
        }
        c.idleAt = Clock::now() + m_options.idleDeadline;
    }
    CloseConnection(c.fd);
}

void CPluginListener::CloseConnection(int fd) {
    auto it = m_connections.find(fd);
    if (it == m_connections.end())
        return;
    Connection& c = *it->second;
    if (c.inHandler) {
        c.closeWanted = true;
        return;
    }
    if (c.ssl) {
        if (c.answering)
            SSL_shutdown(c.ssl);  // tells the peer the answer is whole; its reply is not awaited
        SSL_free(c.ssl);
        ERR_clear_error();
    }
    // Unread bytes at close would make the kernel reset the connection, and the peer could lose
    // the answer it has not read yet.
    char sink[4096];
    for (int i = 0; i < 256 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
    m_connections.erase(it);
    zp::CloseSocket(fd);
    UpdateAccepting();
    Reschedule();
}

// Accepting stops while the connection cap is reached or after the process ran out of
// descriptors, and starts again once that has passed.
void CPluginListener::UpdateAccepting() {
    const bool want = m_connections.size() < m_options.maxConnections && Clock::now() >= m_acceptPausedUntil;
    if (want == m_accepting)
        return;
    m_accepting = want;
    for (int fd : {m_listenSocket, m_listenSocketSSL}) {
        if (fd >= 0)
            zp::WSAAsyncSelect(fd, m_owner, WM_SOCKET_ACCEPT, want ? zp::FD_ACCEPT | zp::FD_CLOSE : 0);
    }
    Reschedule();
}

void CPluginListener::OnTimer() {
    const auto now = Clock::now();
    std::vector<int> fds;
    for (const auto& [fd, c] : m_connections)
        fds.push_back(fd);
    for (int fd : fds) {
        auto it = m_connections.find(fd);
        if (it == m_connections.end())
            continue;
        Connection& c = *it->second;
        if (c.inHandler)
            continue;
        if (now >= c.idleAt)
            CloseConnection(fd);
        else if (!c.answering && c.quietArmed && now >= c.quietAt)
            CompleteRequest(c);
    }
    UpdateAccepting();
    Reschedule();
}

void CPluginListener::Reschedule() {
    if (!m_timerWindow)
        return;
    std::optional<Clock::time_point> next;
    auto consider = [&next](Clock::time_point t) {
        if (!next || t < *next)
            next = t;
    };
    for (const auto& [fd, c] : m_connections) {
        consider(c->idleAt);
        if (c->quietArmed && !c->answering)
            consider(c->quietAt);
    }
    if (!m_accepting && m_connections.size() < m_options.maxConnections)
        consider(m_acceptPausedUntil);
    if (!next) {
        zp::KillTimer(m_timerWindow, kTimerId);
        return;
    }
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    zp::SetTimer(m_timerWindow, kTimerId, static_cast<zp::UINT>(std::clamp<long long>(ms, 1, 0x7FFFFFFF)));
}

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
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/Constants.h"
#include "foundation/Logger.h"
#include "platform/window/Services.h"
#include "platform/window/SocketSelect.h"
#include "plugin/Conversion.h"
#include "plugin/PluginFraming.h"
#include "plugin/PluginTlsIdentity.h"

namespace zp = zeva::platform;
using zp::LPARAM;
using zp::LRESULT;
using zp::WPARAM;

namespace {

constexpr char kVersion[] = "HTTP/1.1";
constexpr std::uintptr_t kTimerId = 1;
// Posted to the timer window by the worker that has read or made the TLS identity.
constexpr zp::UINT kTlsReadyMessage = zp::WM_USER + 0x100;
// How long accepting rests after the process ran out of descriptors or memory.
constexpr std::chrono::milliseconds kAcceptRest{1000};
// Keep-alive of the TLS listener: idle 24 hours, then a probe every 5 seconds. Linux caps the
// idle time at 32767 seconds, and a larger value fails the whole start.
constexpr int kKeepAliveIdleSeconds = std::min(86400, 32767);
constexpr int kKeepAliveIntervalSeconds = 5;
// How many other users the log names; past that, further ones are refused without a line.
constexpr std::size_t kRefusedUsersNamed = 64;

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

// A loopback listener on `port`: its socket, or -1 with the step that failed in *failed (0
// socket, 1 bind, 2 listen).
int OpenLoopbackListener(int port, int* failed) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *failed = 0;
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
        *failed = 1;
        return -1;
    }
    if (::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        *failed = 2;
        return -1;
    }
    return fd;
}

// The plain listener opened at the program's start, before the window back end; the intake takes
// it over. Only the UI thread touches it.
int g_preopened = -1;
int g_preopenedPort = 0;

}  // namespace

bool PreopenPluginPort() {
    if (g_preopened >= 0)
        return true;
    const int port = PluginListenerOptions::FromEnvironment().plainPort;
    int failed = 0;
    g_preopened = OpenLoopbackListener(port, &failed);
    g_preopenedPort = port;
    return g_preopened >= 0;
}

void IgnoreBrokenPipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

// Receives the intake's timer: the owner window's messages belong to the main dialog.
class CPluginListener::TimerWindow : public zp::MessageHandler {
public:
    explicit TimerWindow(CPluginListener& owner) : m_owner(owner) {}
    LRESULT HandleMessage(zp::HWND, zp::UINT msg, WPARAM wParam, LPARAM) override {
        if (msg == zp::WM_TIMER && wParam == kTimerId)
            m_owner.OnTimer();
        if (msg == kTlsReadyMessage)
            m_owner.OnTlsIdentityReady();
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

CPluginListener::CPluginListener(zp::HWND owner, IPluginRequestHandler& handler,
                                 PluginListenerOptions options)
    : m_owner(owner),
      m_handler(handler),
      m_options(options),
      m_timer(std::make_unique<TimerWindow>(*this)),
      m_user(::geteuid()) {
    m_timerWindow = zp::CreateMessageWindow(m_timer.get());
}

CPluginListener::~CPluginListener() {
    // A key being made is finished first (it takes well under a second); its message finds no
    // window and is dropped.
    if (m_tlsLoader.joinable())
        m_tlsLoader.join();
    zp::DestroyMessageWindow(m_timerWindow);
    m_timerWindow = 0;
    for (int* fd : {&m_listenSocket, &m_listenSocketSSL}) {
        if (*fd >= 0)
            zp::CloseSocket(*fd);
        *fd = -1;
    }
    m_connections.clear();
    SSL_CTX_free(m_sslCtx);
}

int CPluginListener::GetPlainPort() const {
    return BoundPort(m_listenSocket);
}
int CPluginListener::GetTlsPort() const {
    return BoundPort(m_listenSocketSSL);
}

// Creates, binds and listens; the socket in *out on success. -1 after its message box.
int CPluginListener::OpenListener(int port, int* out) {
    int failed = 0;
    int fd = OpenLoopbackListener(port, &failed);
    if (fd < 0) {
        static const char* const kTexts[] = {"创建套接字失败！", "绑定套接字失败！", "套接字监听失败!"};
        ShowError(m_owner, kTexts[failed]);
        return -1;
    }
    *out = fd;
    return 0;
}

int CPluginListener::StartSocketServer() {
    if (m_listenSocket >= 0)
        return 0;
    int fd = -1;
    if (g_preopened >= 0 && g_preopenedPort == m_options.plainPort) {
        // Clients that came before the window were queued by it and are accepted now.
        fd = std::exchange(g_preopened, -1);
    } else if (OpenListener(m_options.plainPort, &fd) != 0) {
        return 0;
    }
    if (zp::WSAAsyncSelect(fd, m_owner, WM_SOCKET_ACCEPT, zp::FD_ACCEPT | zp::FD_CLOSE) != 0) {
        ::close(fd);  // nobody would ever accept its connections
        ShowError(m_owner, "注册网络读取事件失败！");
        return 0;
    }
    m_listenSocket = fd;
    return 0;
}

int CPluginListener::StartSSLServer() {
    return StartSSLServer(LoadPluginTlsSettings());
}

void CPluginListener::StartSSLServerWhenReady() {
    if (m_listenSocketSSL >= 0 || m_tlsLoader.joinable())
        return;
    const zp::HWND window = m_timerWindow;
    // Only the worker writes m_tlsLoaded, and it is read only once the worker is joined (the
    // message's handler and the destructor both join first), so it needs no lock.
    m_tlsLoader = std::thread([this, window] {
        m_tlsLoaded = LoadPluginTlsSettings();
        zp::PostMessage(window, kTlsReadyMessage, 0, 0);
    });
}

void CPluginListener::OnTlsIdentityReady() {
    if (m_tlsLoader.joinable())
        m_tlsLoader.join();
    if (m_tlsLoaded) {
        StartSSLServer(*m_tlsLoaded);
        OPENSSL_cleanse(m_tlsLoaded->SSL_SERVER_KEY_B64.data(), m_tlsLoaded->SSL_SERVER_KEY_B64.size());
        m_tlsLoaded.reset();
    }
}

int CPluginListener::StartSSLServer(const PluginTlsSettings& settings) {
    if (m_listenSocketSSL >= 0)
        return 0;
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    SSL_CTX_free(m_sslCtx);
    m_sslCtx = SSL_CTX_new(TLS_server_method());
    if (!m_sslCtx)
        return 0;
    // Whatever the system's OpenSSL configuration allows, nothing older than TLS 1.2.
    if (SSL_CTX_set_min_proto_version(m_sslCtx, TLS1_2_VERSION) != 1) {
        SSL_CTX_free(m_sslCtx);
        m_sslCtx = nullptr;
        return 0;
    }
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
    return 0;
}

LRESULT CPluginListener::AcceptEvent(WPARAM wParam, LPARAM lParam, int accepted, sockaddr_in peer,
                                     bool* took) {
    const int listener = static_cast<int>(wParam);
    // A listener stays open whatever its events report; a failed accept costs one connection.
    if (zp::WSAGETSELECTERROR(lParam) != 0 || zp::WSAGETSELECTEVENT(lParam) != zp::FD_ACCEPT ||
        (listener != m_listenSocket && listener != m_listenSocketSSL) || !m_accepting) {
        if (accepted >= 0)
            ::close(accepted);
        return zp::WSAGETSELECTERROR(lParam) != 0 ? 0 : 1;
    }
    const int fd = accepted >= 0 ? accepted : AcceptClient(listener, &peer);
    if (fd < 0)
        return 1;
    *took = true;
    // Another user's connection is closed before anything is traced: however many connections
    // other users make, this user's log gets no more than the line naming each of them once.
    if (!FromOurUser(fd, peer)) {
        ::close(fd);
        return 1;
    }
    CLogTrace trace("CTarnelDlg::OnACP", LogBaseName(__FILE__), __LINE__);
    Take(listener, fd);
    return 1;
}

int CPluginListener::AcceptClient(int listener, sockaddr_in* peer) {
    socklen_t size = sizeof *peer;
    const int fd =
        ::accept4(listener, reinterpret_cast<sockaddr*>(peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)) {
        // The waiting client stays in the backlog; accepting again at once would only spin.
        m_acceptPausedUntil = Clock::now() + kAcceptRest;
        SelectListeners(false);
        ArmTimer(m_acceptPausedUntil);
    }
    return fd;
}

void CPluginListener::Take(int listener, int fd) {
    if (m_connections.size() >= m_options.maxConnections)
        GiveWayToNewConnection();
    SSL* ssl = nullptr;
    if (listener == m_listenSocketSSL) {
        ssl = m_sslCtx ? SSL_new(m_sslCtx) : nullptr;
        if (!ssl) {
            ::close(fd);
            return;
        }
        SSL_set_fd(ssl, fd);
        SSL_accept(ssl);  // the socket does not block: the handshake goes on in the reads
        ERR_clear_error();
    }
    auto c = std::make_unique<Connection>(fd, ssl, Clock::now());
    Connection* ref = c.get();
    m_connections[fd] = std::move(c);
    ArmTimer(DeadlineOf(*ref));
    if (!ssl) {
        // Sent right after connecting, a page's request is often there already: read now, it saves
        // a turn of the loop, and a connection answered here is never watched.
        ReadAvailable(*ref);
        auto it = m_connections.find(fd);
        if (it == m_connections.end() || it->second.get() != ref || ref->answering)
            return;
    }
    // Write events matter only once an answer waits; selecting them now would only report that
    // the new socket can be written.
    Select(*ref, zp::FD_READ | zp::FD_CLOSE);
}

bool CPluginListener::FromOurUser(int fd, const sockaddr_in& peer) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 || peer.sin_family != AF_INET)
        return false;
    const PeerOwner owner =
        m_options.peerOwner ? m_options.peerOwner(peer, local) : m_peers.Find(peer, local);
    switch (owner.kind) {
        case PeerOwner::Kind::User:
            if (owner.uid == m_user)
                return true;
            // Once per user: another user's page calling again and again must not fill the log.
            if (m_refusedUsers.size() < kRefusedUsersNamed && m_refusedUsers.insert(owner.uid).second)
                ZEVA_LOG_ERROR(
                    "plug-in service: refused the connections of user %u to port %d: it answers "
                    "only the user who runs it",
                    static_cast<unsigned>(owner.uid), ntohs(local.sin_port));
            return false;
        case PeerOwner::Kind::Gone:
            return false;  // nobody is left to read an answer
        case PeerOwner::Kind::Unknown:
            break;
    }
    if (!m_peerLookupFailedLogged) {
        m_peerLookupFailedLogged = true;
        ZEVA_LOG_ERROR(
            "plug-in service: cannot tell which user a connection comes from (neither sock_diag "
            "nor /proc/net/tcp answers): such connections are refused");
    }
    return false;
}

// At the cap, the connection that has moved nothing for the longest time is closed: pages that
// open connections and send nothing cannot keep others out.
void CPluginListener::GiveWayToNewConnection() {
    Connection* idlest = nullptr;
    for (auto& [fd, c] : m_connections) {
        if (!c->inHandler && (!idlest || c->lastActive < idlest->lastActive))
            idlest = c.get();
    }
    if (idlest)
        CloseConnection(idlest->Fd());
}

LRESULT CPluginListener::OnRecv(WPARAM wParam, LPARAM lParam) {
    CLogTrace trace("CTarnelDlg::OnRecv", LogBaseName(__FILE__), __LINE__);
    return OnConnectionEvent(static_cast<int>(wParam), lParam, false);
}

LRESULT CPluginListener::OnRecvSSL(WPARAM wParam, LPARAM lParam) {
    CLogTrace trace("CTarnelDlg::OnRecvSSL", LogBaseName(__FILE__), __LINE__);
    return OnConnectionEvent(static_cast<int>(wParam), lParam, true);
}

LRESULT CPluginListener::OnACP(WPARAM wParam, LPARAM lParam) {
    bool took = false;
    const LRESULT result = AcceptEvent(wParam, lParam, -1, sockaddr_in{}, &took);
    // Clients already waiting in the backlog are taken in the same turn of the loop, each as an
    // event of its own, as a turn of the loop would report them: a busy service saves the poll
    // and the event dispatch per connection. Bounded, so that other sockets and the window get
    // their turn.
    // A client that comes alone leaves nobody behind it: after a turn that found nobody waiting,
    // the next few do not ask.
    constexpr int kAcceptsPerTurn = 16;
    constexpr int kQuietTurns = 8;
    if (m_quietTurns > 0) {
        --m_quietTurns;
        return result;
    }
    const int listener = static_cast<int>(wParam);
    for (int more = 1; took && more < kAcceptsPerTurn; ++more) {
        if (!m_accepting || (listener != m_listenSocket && listener != m_listenSocketSSL))
            break;
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        const int fd =
            ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Nobody waits (or a failure the next event reports and handles).
            if (more == 1)
                m_quietTurns = kQuietTurns;
            break;
        }
        took = false;
        AcceptEvent(wParam, lParam, fd, peer, &took);
    }
    return result;
}

void CPluginListener::Select(Connection& c, long events) {
    // Accepted non-blocking: nothing to ask or change about the mode.
    zp::WSAAsyncSelect(c.Fd(), m_owner, c.IsTls() ? WM_SSL_READ : WM_SOCKET_READ, events, true);
}

LRESULT CPluginListener::OnConnectionEvent(int fd, LPARAM lParam, bool tls) {
    const unsigned event = zp::WSAGETSELECTEVENT(lParam);
    const bool error = zp::WSAGETSELECTERROR(lParam) != 0;
    auto it = m_connections.find(fd);
    // Only the connections this object accepted are touched; a stale number is left alone.
    if (it == m_connections.end() || it->second->IsTls() != tls)
        return error ? 0 : 1;
    Connection& c = *it->second;
    if (error) {
        CloseConnection(fd);
        return 0;
    }
    if (c.lingering) {
        Linger(c);
        return 1;
    }
    if (c.answering) {
        if (event == zp::FD_WRITE || (event == zp::FD_READ && c.WantsRead()))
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
    bool grew = false;
    switch (c.ReadAvailable(m_options.requestLimit, &grew)) {
        case Connection::ReadOutcome::Failed:
            CloseConnection(c.Fd());
            return;
        case Connection::ReadOutcome::PeerEnded:
            c.peerEnded = true;
            break;
        case Connection::ReadOutcome::Open:
            break;
    }
    const auto now = Clock::now();
    if (grew)
        c.lastActive = now;
    if (c.text.empty()) {
        if (c.peerEnded)
            CloseConnection(c.Fd());
        return;
    }
    switch (AssessRequest(c.text, c.peerEnded, m_options.requestLimit)) {
        case RequestProgress::Complete:
            c.sentJustTheRequest = c.readAll && DeclaredRequestLength(c.text) == c.text.size();
            CompleteRequest(c);
            return;
        case RequestProgress::Waiting:
            c.quietArmed = false;
            return;
        case RequestProgress::QuietEnds:
            if (grew) {
                c.quietArmed = true;
                c.quietAt = now + m_options.quietTime;
                ArmTimer(c.quietAt);
            }
            return;
    }
}

void CPluginListener::CompleteRequest(Connection& c) {
    c.quietArmed = false;
    std::string received;
    received.swap(c.text);
    const std::string_view request = RequestBytes(received);
    std::optional<std::string_view> json = HandOverText(request);
    if (!json) {
        // No answer without the key (a preflight, say); holding the connection would only keep
        // the page waiting.
        CloseConnection(c.Fd());
        return;
    }
    c.origin = RequestOrigin(request);
    std::vector<char> ansi(json->size() + 3);
    std::string utf8(*json);
    received.clear();
    received.shrink_to_fit();
    if (Utf8ToAnsi(utf8.c_str(), ansi.data(), static_cast<int>(ansi.size())) < 0)
        ansi[0] = '\0';

    // The dispatcher may run a nested message loop (a component's dialog): the connection reports
    // nothing until its answer is whole, neither the peer's further bytes nor a write event.
    Select(c, 0);
    c.answering = true;
    c.inHandler = true;
    const int fd = c.Fd();
    if (c.IsTls())
        m_handler.HandleRequestSSL(c.Ssl(), ansi.data(), kVersion, c);
    else
        m_handler.HandleRequest(fd, ansi.data(), kVersion, c);
    c.inHandler = false;
    if (c.closeWanted) {
        CloseConnection(fd);
        return;
    }
    c.lastActive = Clock::now();
    Flush(c);
}

void CPluginListener::Flush(Connection& c) {
    switch (c.Flush()) {
        case Connection::WriteOutcome::Done:
            AnswerDone(c);
            return;
        case Connection::WriteOutcome::Failed:
            CloseConnection(c.Fd());
            return;
        case Connection::WriteOutcome::Blocked:
            // Reads are over for this connection; only the answer's writes matter. The peer's
            // close is not selected: a peer that only ended its sending side still gets its
            // answer, and a write to a peer that is gone fails and closes the connection.
            Select(c, zp::FD_WRITE | (c.WantsRead() ? zp::FD_READ : 0));
            ArmTimer(DeadlineOf(c));
            return;
    }
}

void CPluginListener::AnswerDone(Connection& c) {
    // A peer that has ended its sending side, or that sent its one request of declared length and
    // nothing more, has nothing on the way: closing at once resets nothing.
    if (c.peerEnded || c.sentJustTheRequest || !c.EndSending()) {
        CloseConnection(c.Fd());
        return;
    }
    c.lingering = true;
    c.lingerUntil = Clock::now() + m_options.lingerTime;
    Select(c, zp::FD_READ | zp::FD_CLOSE);
    ArmTimer(c.lingerUntil);
    Linger(c);  // the rest of the request may be waiting already, or the peer be gone
}

void CPluginListener::Linger(Connection& c) {
    if (!c.Discard(m_options.lingerLimit))
        CloseConnection(c.Fd());
}

void CPluginListener::CloseConnection(int fd) {
    auto it = m_connections.find(fd);
    if (it == m_connections.end())
        return;
    if (it->second->inHandler) {
        it->second->closeWanted = true;
        return;
    }
    m_connections.erase(it);  // the connection closes its socket
}

void CPluginListener::SelectListeners(bool accept) {
    if (accept == m_accepting)
        return;
    m_accepting = accept;
    for (int fd : {m_listenSocket, m_listenSocketSSL}) {
        if (fd >= 0)
            zp::WSAAsyncSelect(fd, m_owner, WM_SOCKET_ACCEPT, accept ? zp::FD_ACCEPT | zp::FD_CLOSE : 0);
    }
}

CPluginListener::Clock::time_point CPluginListener::DeadlineOf(const Connection& c) const {
    if (c.lingering)
        return c.lingerUntil;
    return c.answering ? c.lastActive + m_options.idleDeadline : c.openedAt + m_options.requestDeadline;
}

void CPluginListener::OnTimer() {
    const auto now = Clock::now();
    m_timerDue.reset();
    std::vector<int> fds;
    fds.reserve(m_connections.size());
    for (const auto& [fd, c] : m_connections)
        fds.push_back(fd);
    for (int fd : fds) {
        auto it = m_connections.find(fd);
        if (it == m_connections.end())
            continue;
        Connection& c = *it->second;
        if (c.inHandler)
            continue;
        if (now >= DeadlineOf(c))
            CloseConnection(fd);
        else if (!c.answering && c.quietArmed && now >= c.quietAt)
            CompleteRequest(c);
    }
    if (!m_accepting && now >= m_acceptPausedUntil)
        SelectListeners(true);

    std::optional<Clock::time_point> next;
    auto consider = [&next](Clock::time_point t) {
        if (!next || t < *next)
            next = t;
    };
    for (const auto& [fd, c] : m_connections) {
        consider(DeadlineOf(*c));
        if (c->quietArmed && !c->answering)
            consider(c->quietAt);
    }
    if (!m_accepting)
        consider(m_acceptPausedUntil);
    if (next)
        ArmTimer(*next);
    else if (m_timerWindow)
        zp::KillTimer(m_timerWindow, kTimerId);
}

void CPluginListener::ArmTimer(Clock::time_point due) {
    if (!m_timerWindow || (m_timerDue && *m_timerDue <= due))
        return;
    m_timerDue = due;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
    zp::SetTimer(m_timerWindow, kTimerId, static_cast<zp::UINT>(std::clamp<long long>(ms, 1, 0x7FFFFFFF)));
}

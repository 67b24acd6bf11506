// The two listeners of the local plug-in service and the intake of its requests.
//
// Web pages on this computer call the program over HTTP and HTTPS on the loopback interface. This
// class owns the listening sockets, the TLS context and the open connections (PluginConnection.h);
// the main dialog owns one and routes its three socket messages here. Everything runs on the UI
// thread, driven by socket events and one timer, and nothing in it ever waits for a peer:
//  - each connection keeps its own request text and reads whatever is ready on each read event;
//  - when the text makes a whole request is decided by PluginFraming.h (Content-Length, end of
//    sending, the text limit, or a quiet time where nothing says how long it is);
//  - a whole request that holds "ZEVAFunctionID" is handed to the dispatcher from two bytes before
//    the key; one without the key (a CORS preflight, say) gets no answer and is closed at once;
//  - a connection is taken only from a socket of the user who runs the program: one of another
//    user (the loopback address is shared by every user of the computer), one whose socket is
//    gone and one whose owner cannot be told are closed at once, without an answer. The log
//    names each other user once and a failing lookup once, and writes nothing else for them:
//    the accept event's trace lines are written only for connections the service takes, so no
//    other user can fill this user's log;
//  - the answer is queued and written as the socket takes it; then the connection is closed:
//    one request per connection. A peer that may still be sending (a request over the text
//    limit, bytes after the request) is first told that the answer is whole (the end of this
//    side's sending, after the TLS close notice) and what it still sends is read away, bounded in
//    bytes and time: closing a socket with unread bytes resets the connection, and the peer would
//    lose the answer it has not read yet;
//  - no page can hold the service: a connection that has not sent a whole request (TLS handshake
//    included) within the request deadline is closed, an answer that makes no progress for the
//    idle deadline is dropped, and at the connection cap the connection idle longest gives way
//    to the new one.
#pragma once

#include <netinet/in.h>
#include <openssl/types.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/window/Message.h"
#include "plugin/PluginConnection.h"
#include "plugin/PluginPeer.h"
#include "plugin/PluginTlsIdentity.h"

inline constexpr zeva::platform::UINT WM_SOCKET_ACCEPT = 0x401;  // both listeners
inline constexpr zeva::platform::UINT WM_SOCKET_READ = 0x402;    // plain connections
inline constexpr zeva::platform::UINT WM_SSL_READ = 0x403;       // TLS connections

inline constexpr int SOCKET_SERVER_PORT = 36157;
inline constexpr int SSL_SERVER_PORT = 36158;
// The most bytes one request text may take; reading stops there and the text is handled as is.
inline constexpr std::size_t REQUEST_TEXT_LIMIT = 1024 * 1024;

// The request dispatcher as the intake calls it, on the UI thread. `text` is the request from two
// bytes before "ZEVAFunctionID" on, in the program's code page and zero-terminated; `version` is
// "HTTP/1.1". The dispatcher writes exactly one answer to `out` before it returns; it neither
// closes the connection nor frees the TLS object, and keeps nothing it was given.
class IPluginRequestHandler {
public:
    virtual ~IPluginRequestHandler() = default;
    virtual void HandleRequest(int socket, const char* text, const char* version, CPluginAnswerSink& out) = 0;
    virtual void HandleRequestSSL(SSL* ssl, const char* text, const char* version,
                                  CPluginAnswerSink& out) = 0;
};

struct PluginListenerOptions {
    // 0 binds a free port (tests); GetPlainPort / GetTlsPort tell which.
    int plainPort = SOCKET_SERVER_PORT;
    int tlsPort = SSL_SERVER_PORT;
    std::chrono::milliseconds quietTime{100};
    // From the accept to a whole request, TLS handshake included.
    std::chrono::milliseconds requestDeadline{5000};
    // An answer that the peer takes nothing of for this long is dropped.
    std::chrono::milliseconds idleDeadline{30000};
    std::size_t maxConnections = 64;
    std::size_t requestLimit = REQUEST_TEXT_LIMIT;
    // After the answer, what a peer still sends is read away for at most this long and this much.
    std::chrono::milliseconds lingerTime{2000};
    std::size_t lingerLimit = 4 * 1024 * 1024;
    // Tests only: who owns a connecting socket, in place of the kernel's answer (empty: the
    // kernel's, PluginPeer.h).
    std::function<PeerOwner(const sockaddr_in& peer, const sockaddr_in& local)> peerOwner{};

    // The defaults, with the ports taken from ZEVA_PLUGIN_PORT and ZEVA_PLUGIN_TLS_PORT when they
    // hold a port number.
    static PluginListenerOptions FromEnvironment();
};

// Opens the plain port (by FromEnvironment) at once, before the window back end exists, so that
// pages find it from the first moments of the program; connections wait in its queue until the
// first CPluginListener on that port takes it over in StartSocketServer. False when it cannot be
// opened (StartSocketServer then tries again and reports).
bool PreopenPluginPort();

// Makes a write to a connection the peer has reset fail with an error instead of ending the
// process with SIGPIPE: the TLS layer writes to the socket with write(), and a page may go away
// in the middle of its answer. Called once at the program's start, before any connection.
void IgnoreBrokenPipes();

class CPluginListener {
public:
    // `owner` is the main dialog's window: it receives the socket messages and owns the message
    // boxes. Make and use the object on that window's thread.
    CPluginListener(zeva::platform::HWND owner, IPluginRequestHandler& handler,
                    PluginListenerOptions options = PluginListenerOptions::FromEnvironment());
    ~CPluginListener();  // closes the listeners and every open connection
    CPluginListener(const CPluginListener&) = delete;
    CPluginListener& operator=(const CPluginListener&) = delete;

    // Open the plain listener / set up the TLS context (TLS 1.2 at least) and open the TLS
    // listener. A failing step shows its message box (the TLS context, certificate and key fail
    // silently). Return 0.
    int StartSocketServer();
    int StartSSLServer();
    // Same, with the certificate and key given instead of read by LoadPluginTlsSettings.
    int StartSSLServer(const PluginTlsSettings& settings);
    // Reads (on a first start: makes) the certificate and key on a worker thread and opens the
    // TLS listener on this object's thread once they are ready: the caller and the plain port
    // never wait for a new key.
    void StartSSLServerWhenReady();

    // Handlers of WM_SOCKET_ACCEPT, WM_SOCKET_READ and WM_SSL_READ: 1 when the event carried no
    // error code, 0 when it did. A plain connection's request that is already there when it is
    // accepted is read (and answered) within OnACP. OnACP also takes the clients waiting behind it,
    // a bounded number, each as an accept event of its own.
    zeva::platform::LRESULT OnACP(zeva::platform::WPARAM wParam, zeva::platform::LPARAM lParam);
    zeva::platform::LRESULT OnRecv(zeva::platform::WPARAM wParam, zeva::platform::LPARAM lParam);
    zeva::platform::LRESULT OnRecvSSL(zeva::platform::WPARAM wParam, zeva::platform::LPARAM lParam);

    // The bound ports (0 while a listener is not open).
    int GetPlainPort() const;
    int GetTlsPort() const;

    int m_listenSocket = -1;
    int m_listenSocketSSL = -1;
    SSL_CTX* m_sslCtx = nullptr;

private:
    using Connection = CPluginConnection;
    class TimerWindow;
    using Clock = std::chrono::steady_clock;

    int OpenListener(int port, int* out);
    // One accept event: accepts a client (or takes `accepted`, one accepted already from the
    // address `peer`) and says in *took whether a connection came. Only a connection of this
    // program's user is traced and taken.
    zeva::platform::LRESULT AcceptEvent(zeva::platform::WPARAM wParam, zeva::platform::LPARAM lParam,
                                        int accepted, sockaddr_in peer, bool* took);
    // Accepts a client of `listener`; its socket and address, or -1 when none came.
    int AcceptClient(int listener, sockaddr_in* peer);
    // Makes the connection of the accepted socket `fd` and reads what is there already.
    void Take(int listener, int fd);
    // Whether the connection `fd` from `peer` comes from this program's user; logs another user
    // once.
    bool FromOurUser(int fd, const sockaddr_in& peer);
    // The answer is written: close, or first read away what the peer still sends.
    void AnswerDone(Connection& c);
    void Linger(Connection& c);
    void GiveWayToNewConnection();
    zeva::platform::LRESULT OnConnectionEvent(int fd, zeva::platform::LPARAM lParam, bool tls);
    void ReadAvailable(Connection& c);
    void CompleteRequest(Connection& c);
    void Flush(Connection& c);
    void Select(Connection& c, long events);
    void CloseConnection(int fd);
    void SelectListeners(bool accept);
    void OnTimer();
    void OnTlsIdentityReady();
    void ArmTimer(Clock::time_point due);
    Clock::time_point DeadlineOf(const Connection& c) const;

    zeva::platform::HWND m_owner;
    IPluginRequestHandler& m_handler;
    PluginListenerOptions m_options;
    std::unique_ptr<TimerWindow> m_timer;
    zeva::platform::HWND m_timerWindow = 0;
    // The one timer fires at the earliest deadline it was set for; deadlines that come later only
    // move it when it is not set, so a busy service does not reset it on every event.
    std::optional<Clock::time_point> m_timerDue;
    // Every open connection by socket; a TLS connection carries its own TLS object.
    std::map<int, std::unique_ptr<Connection>> m_connections;
    bool m_accepting = true;  // false while resting after descriptors ran out
    int m_quietTurns = 0;     // accept events left before OnACP looks for clients waiting again
    Clock::time_point m_acceptPausedUntil{};  // after the process ran out of descriptors
    // The worker that reads or makes the TLS identity, and what it found.
    CPeerOwnerLookup m_peers;
    uid_t m_user;
    std::set<uid_t> m_refusedUsers;  // named in the log already
    bool m_peerLookupFailedLogged = false;
    std::thread m_tlsLoader;
    std::optional<PluginTlsSettings> m_tlsLoaded;  // written by the worker, read after its join
};

// The plug-in listeners and request intake over real loopback sockets, with a recording
// dispatcher in place of the real one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Constants.h"
#include "foundation/Logger.h"
#include "platform/window/Message.h"
#include "platform/window/SocketSelect.h"
#include "plugin/PluginListener.h"
#include "plugin/PluginPortHandler.h"
#include "tests/plugin/PeerSockets.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowFakes.h"

using namespace zeva::platform;
using namespace std::chrono_literals;

namespace {

// A one-way signal between the test's thread and a client's; copies share it. A side that waits
// for it gives up after a bound, so a test that fails before raising it does not hang.
class Signal {
public:
    void Raise() const {
        std::call_once(m_state->once, [this] { m_state->promise.set_value(); });
    }
    bool Raised(std::chrono::milliseconds within = 0ms) const {
        return m_raised.wait_for(within) == std::future_status::ready;
    }

private:
    struct State {
        std::promise<void> promise;
        std::once_flag once;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::shared_future<void> m_raised = m_state->promise.get_future().share();
};

constexpr auto kClientBound = 30s;  // how long a client waits for a signal at most

// The connections a listener keeps open, as the system shows them: the TCP sockets behind this
// process's descriptors whose local port is one of the listener's, its listening sockets left out.
std::size_t OpenConnections(const CPluginListener& listener) {
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        if (!linkError && target.rfind("socket:[", 0) == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    const int ports[] = {listener.GetPlainPort(), listener.GetTlsPort()};
    std::size_t open = 0;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream row(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                inode;
            const std::size_t colon = local.rfind(':');
            if (colon == std::string::npos || state == "0A" || !inodes.count(inode))
                continue;
            const int port = std::stoi(local.substr(colon + 1), nullptr, 16);
            open += std::count(std::begin(ports), std::end(ports), port) > 0 && port != 0;
        }
    }
    return open;
}

// The inode of the listener's end of the connection from the local port `clientPort`, as the
// system's table lists it ("" when it does not).
std::string SocketOfService(const CPluginListener& listener, int clientPort) {
    std::ifstream in("/proc/self/net/tcp");
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const std::size_t l = local.rfind(':'), r = remote.rfind(':');
        if (l != std::string::npos && r != std::string::npos &&
            std::stoi(local.substr(l + 1), nullptr, 16) == listener.GetPlainPort() &&
            std::stoi(remote.substr(r + 1), nullptr, 16) == clientPort)
            return inode;
    }
    return {};
}

// Whether a descriptor of this process holds the socket `inode`.
bool HoldsSocket(const std::string& inode) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path(), linkError).string() == "socket:[" + inode + "]")
            return true;
    }
    return false;
}

// ---- The dispatcher's stand-in: records each request and answers with its length ----

struct Handled {
    std::string text;
    std::string version;
    int socket = -1;
    SSL* ssl = nullptr;
    bool handshakeDone = false;
    std::string origin;
};

class RecordingDispatcher : public IPluginRequestHandler {
public:
    void HandleRequest(int socket, const char* text, const char* version, CPluginAnswerSink& out) override {
        calls.push_back({text, version, socket, nullptr, false, {}});
        calls.back().origin = out.RequestOrigin();
        Answer(out);
    }
    void HandleRequestSSL(SSL* ssl, const char* text, const char* version, CPluginAnswerSink& out) override {
        calls.push_back({text, version, -1, ssl, SSL_is_init_finished(ssl) == 1, {}});
        Answer(out);
    }
    std::string Body() const {
        return bodyFill.empty() ? "{\"got\":" + std::to_string(calls.back().text.size()) + "}" : bodyFill;
    }
    void Answer(CPluginAnswerSink& out) {
        std::string body = Body();
        std::string header = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        out.Write(header.data(), header.size());
        if (betweenWrites)  // a component's dialog runs its own loop here
            betweenWrites();
        out.Write(body.data(), body.size());
    }
    std::function<void()> betweenWrites;
    std::vector<Handled> calls;
    std::string bodyFill;  // a fixed body in place of the length answer
};

// Routes the socket messages of the main dialog's window to the intake.
class Router : public MessageHandler {
public:
    CPluginListener* listener = nullptr;
    int reads = 0;
    LRESULT HandleMessage(HWND, UINT msg, WPARAM w, LPARAM l) override {
        if (!listener)
            return 0;
        if (msg == WM_SOCKET_ACCEPT)
            return listener->OnACP(w, l);
        if (msg == WM_SOCKET_READ) {
            ++reads;
            return listener->OnRecv(w, l);
        }
        if (msg == WM_SSL_READ)
            return listener->OnRecvSSL(w, l);
        return 0;
    }
};

// ---- Clients, each on a thread of its own while the test's thread runs the message loop ----

struct Step {
    std::chrono::milliseconds delay;  // before the bytes are sent
    std::string bytes;
    std::optional<Signal> after{};  // raised before the bytes are sent
};

struct Reply {
    bool connected = false;
    std::string received;
    bool closedByServer = false;  // end of stream seen (not a time-out)
    int endError = 0;             // otherwise the reason the reading ended
};

// Connects a new socket, or `own`, one made already (it is closed on failure).
int Connect(int port, int own = -1) {
    int fd = -1;
    if (own < 0) {
        fd = zeva::test::ConnectLoopback(static_cast<uint16_t>(port));
    } else {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        fd = own;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        return -1;
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

struct ClientOptions {
    bool endSending = false;                // shut down the sending side after the steps
    std::optional<Signal> readAfter{};      // read the answer only once this is raised
    std::chrono::milliseconds holdOpen{0};  // stop after this long without closing (0: read to the end)
    int socket = -1;                        // a socket made already (another user's, say)
    std::optional<Signal> sent{};           // raised once every step is sent
};

std::future<Reply> PlainClient(int port, std::vector<Step> steps, ClientOptions o = {}) {
    return std::async(std::launch::async, [=] {
        Reply r;
        int fd = Connect(port, o.socket);
        if (fd < 0)
            return r;
        r.connected = true;
        for (const Step& s : steps) {
            if (s.after)
                s.after->Raised(kClientBound);
            std::this_thread::sleep_for(s.delay);
            ::send(fd, s.bytes.data(), s.bytes.size(), MSG_NOSIGNAL);
        }
        if (o.endSending)
            ::shutdown(fd, SHUT_WR);
        if (o.sent)
            o.sent->Raise();
        if (o.readAfter)
            o.readAfter->Raised(kClientBound);
        if (o.holdOpen.count()) {
            timeval tv{static_cast<time_t>(o.holdOpen.count() / 1000),
                       static_cast<suseconds_t>(o.holdOpen.count() % 1000 * 1000)};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        }
        char buf[65536];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                r.received.append(buf, static_cast<size_t>(n));
                continue;
            }
            r.closedByServer = n == 0;
            r.endError = n < 0 ? errno : 0;
            break;
        }
        ::close(fd);
        return r;
    });
}

// A socket for a client to connect, so that the test can look at the connection while the client
// runs.
int NewClientSocket() {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// How many bytes of what the client on `clientFd` sent the service has not read yet: its end of
// the connection lives in this process. -1 while it has not accepted the connection.
int UnreadByService(int clientFd) {
    sockaddr_in client{};
    socklen_t len = sizeof client;
    if (::getsockname(clientFd, reinterpret_cast<sockaddr*>(&client), &len) != 0)
        return -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in peer{};
        socklen_t peerLen = sizeof peer;
        if (fd == clientFd || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0 ||
            peer.sin_family != AF_INET || peer.sin_port != client.sin_port ||
            peer.sin_addr.s_addr != client.sin_addr.s_addr)
            continue;
        int unread = 0;
        return ::ioctl(fd, FIONREAD, &unread) == 0 ? unread : -1;
    }
    return -1;
}

std::string Post(const std::string& body) {
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string BodyOf(const std::string& answer) {
    size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// ---- A TLS key and certificate made for the test ----

struct TlsMaterial {
    PluginTlsSettings good;
    PluginTlsSettings mismatched;  // the certificate with another key
};

std::string B64(const std::vector<unsigned char>& der) {
    std::string out(4 * ((der.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), der.data(),
                            static_cast<int>(der.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::vector<unsigned char> KeyDer(EVP_PKEY* key) {  // PKCS#1 for an RSA key
    unsigned char* p = nullptr;
    int n = i2d_PrivateKey(key, &p);
    std::vector<unsigned char> der(p, p + n);
    OPENSSL_free(p);
    return der;
}

const TlsMaterial& Material() {
    static const TlsMaterial m = [] {
        EVP_PKEY* key = EVP_RSA_gen(2048);
        EVP_PKEY* other = EVP_RSA_gen(2048);
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_set_pubkey(cert, key);
        X509_sign(cert, key, EVP_sha256());
        unsigned char* p = nullptr;
        int n = i2d_X509(cert, &p);
        std::vector<unsigned char> certDer(p, p + n);
        OPENSSL_free(p);
        TlsMaterial out;
        out.good = {B64(certDer), B64(KeyDer(key))};
        out.mismatched = {B64(certDer), B64(KeyDer(other))};
        X509_free(cert);
        EVP_PKEY_free(key);
        EVP_PKEY_free(other);
        return out;
    }();
    return m;
}

struct TlsReply {
    bool handshake = false;
    std::string received;
};

struct TlsClientOptions {
    int socket = -1;                    // a socket made already (another user's, say)
    std::optional<Signal> handshook{};  // raised once the handshake is done
    std::optional<Signal> sendAfter{};  // send the request only once this is raised
};

// Connects, completes the handshake, then sends the request (empty: send nothing and close) and
// reads the answer to its end.
std::future<TlsReply> TlsClient(int port, std::string request, TlsClientOptions o = {}) {
    return std::async(std::launch::async, [=] {
        TlsReply r;
        int fd = Connect(port, o.socket);
        if (fd < 0)
            return r;
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        r.handshake = SSL_connect(ssl) == 1;
        if (o.handshook)
            o.handshook->Raise();
        if (r.handshake && !request.empty()) {
            if (o.sendAfter)
                o.sendAfter->Raised(kClientBound);
            SSL_write(ssl, request.data(), static_cast<int>(request.size()));
            char buf[16384];
            int n;
            while ((n = SSL_read(ssl, buf, sizeof buf)) > 0)
                r.received.append(buf, static_cast<size_t>(n));
        }
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        ERR_clear_error();
        ::close(fd);
        return r;
    });
}

// ---- The fixture: the main dialog's window with its intake ----

class Intake : public ::testing::Test {
protected:
    void SetUp() override {
        // A peer gone while its answer is written must not end the process: the program ignores
        // SIGPIPE first thing, and so does this one.
        std::signal(SIGPIPE, SIG_IGN);
        EnsureApplication();
        hwnd = CreateMessageWindow(&router);
    }
    void TearDown() override {
        router.listener = nullptr;
        listener.reset();
        DestroyMessageWindow(hwnd);
    }

    static PluginListenerOptions Options() {
        PluginListenerOptions o;
        o.plainPort = 0;
        o.tlsPort = 0;
        o.idleDeadline = 3000ms;
        return o;
    }
    // Options whose clocks never run out within a test: what happens then is the work of an event
    // (a Content-Length, an end of sending, the cap), not of a time running out.
    static PluginListenerOptions Untimed() {
        PluginListenerOptions o = Options();
        o.quietTime = o.requestDeadline = o.idleDeadline = std::chrono::hours(1);
        return o;
    }
    void Start(PluginListenerOptions o = Options()) {
        listener = std::make_unique<CPluginListener>(hwnd, dispatcher, o);
        router.listener = listener.get();
        listener->StartSocketServer();
        ASSERT_NE(listener->GetPlainPort(), 0);
    }
    int Port() const { return listener->GetPlainPort(); }

    template <class T>
    T Wait(std::future<T>& f, int timeoutMs = 10000) {
        EXPECT_TRUE(PumpUntil([&] { return f.wait_for(0s) == std::future_status::ready; }, timeoutMs));
        return f.get();
    }

    zeva::test::ScopedFolderMap folders;
    FakeMessageBoxes boxes;
    RecordingDispatcher dispatcher;
    Router router;
    HWND hwnd = 0;
    std::unique_ptr<CPluginListener> listener;
};

// Complete at its Content-Length: no quiet time is waited for (it never ends here).
TEST_F(Intake, AWholeRequestIsAnsweredOnceAndTheConnectionClosed) {
    Start(Untimed());
    const std::string body = "{\"ZEVAFunctionID\":63}";
    std::string request = Post(body);
    request.insert(request.find("\r\n") + 2, "Origin: https://portal.example\r\n");
    auto client = PlainClient(Port(), {{0ms, request}});
    Reply r = Wait(client);
    ASSERT_EQ(dispatcher.calls.size(), 1u);
    EXPECT_EQ(dispatcher.calls[0].text, body);
    EXPECT_EQ(dispatcher.calls[0].version, "HTTP/1.1");
    EXPECT_EQ(dispatcher.calls[0].origin, "https://portal.example");
    EXPECT_GE(dispatcher.calls[0].socket, 0);
    EXPECT_TRUE(r.closedByServer);
    EXPECT_EQ(BodyOf(r.received), "{\"got\":21}");
    EXPECT_EQ(OpenConnections(*listener), 0u);
    EXPECT_TRUE(boxes.Calls().empty());
}

// What is handed over: from two bytes before the first key, up to the first zero byte, in the
// program's code page. These arrive without headers, so the quiet time completes them.
TEST_F(Intake, TheTextIsHandedOverFromTwoBytesBeforeTheKey) {
    Start();
    struct Case {
        std::string sent;
        std::string handed;
    } cases[] = {
        {Post("{\"ZEVAFunctionID\":1}"), "{\"ZEVAFunctionID\":1}"},
        {"ZEVAFunctionID\":2}", "ZEVAFunctionID\":2}"},  // nothing before the key
        {"{ZEVAFunctionID", "{ZEVAFunctionID"},          // one byte before it
        {"{ \"ZEVAFunctionID\":3}", " \"ZEVAFunctionID\":3}"},
        {"a=\"ZEVAFunctionID\" b=\"ZEVAFunctionID\"", "=\"ZEVAFunctionID\" b=\"ZEVAFunctionID\""},
        {"{\"ZEVAFunctionID\":4,\"v\":\"证书\"}", "{\"ZEVAFunctionID\":4,\"v\":\"证书\"}"},
        {"{\"ZEVAFunctionID\":5,\"v\":\"\xff\"}", "{\"ZEVAFunctionID\":5,\"v\":\"?\"}"},
        {std::string("{\"ZEVAFunctionID\":6}\0tail", 25), "{\"ZEVAFunctionID\":6}"},
        // Bytes past the Content-Length are no part of the request.
        {Post("{\"ZEVAFunctionID\":7}") + "{\"x\":1}", "{\"ZEVAFunctionID\":7}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        dispatcher.calls.clear();
        auto client = PlainClient(Port(), {{0ms, c.sent}});
        Reply r = Wait(client);
        ASSERT_EQ(dispatcher.calls.size(), 1u);
        EXPECT_EQ(dispatcher.calls[0].text, c.handed);
        EXPECT_TRUE(r.closedByServer);
        EXPECT_FALSE(BodyOf(r.received).empty());
    }
}

TEST_F(Intake, ARequestArrivingInPartsIsHandedOverWhole) {
    Start();
    std::string body = "{\"ZEVAFunctionID\":100,\"pad\":\"" + std::string(2900, 'x') + "\"}";
    std::string all = Post(body);
    const size_t inLength = all.find("Content-Length") + 10;
    // Parts, each later than the quiet time: the Content-Length holds the request together, and
    // headers still arriving are waited for (the second cuts the Content-Length line in two).
    const std::vector<Step> partings[] = {
        {{0ms, all.substr(0, 40)},
         {150ms, all.substr(40, 1000)},
         {150ms, all.substr(1040, 500)},
         {150ms, all.substr(1540)}},
        {{0ms, all.substr(0, inLength)},
         {150ms, all.substr(inLength, 500)},
         {150ms, all.substr(inLength + 500)}},
    };
    for (const std::vector<Step>& steps : partings) {
        SCOPED_TRACE(steps.size());
        dispatcher.calls.clear();
        auto client = PlainClient(Port(), steps);
        Reply r = Wait(client);
        ASSERT_EQ(dispatcher.calls.size(), 1u);
        EXPECT_EQ(dispatcher.calls[0].text, body);
        EXPECT_EQ(BodyOf(r.received), "{\"got\":" + std::to_string(body.size()) + "}");
    }
}

TEST_F(Intake, ABodyArrivingLongAfterItsHeadersIsAnswered) {
    Start();
    const std::string body = "{\"ZEVAFunctionID\":7}";
    std::string all = Post(body);
    size_t split = all.find("\r\n\r\n") + 4;
    auto client = PlainClient(Port(), {{0ms, all.substr(0, split)}, {500ms, all.substr(split)}});
    Reply r = Wait(client);
    ASSERT_EQ(dispatcher.calls.size(), 1u);
    EXPECT_EQ(dispatcher.calls[0].text, body);
    EXPECT_TRUE(r.closedByServer);
}

// The end of sending completes a request without headers: no quiet time (it never ends here).
TEST_F(Intake, APeerThatEndsItsSendingSideGetsItsAnswer) {
    Start(Untimed());
    auto client = PlainClient(Port(), {{0ms, "{\"ZEVAFunctionID\":8}"}}, {.endSending = true});
    Reply r = Wait(client);
    ASSERT_EQ(dispatcher.calls.size(), 1u);
    EXPECT_TRUE(r.closedByServer);
    EXPECT_EQ(BodyOf(r.received), "{\"got\":20}");
    EXPECT_EQ(OpenConnections(*listener), 0u);
}

// Closed for what it is, not by a deadline: none runs out here. (A text without headers still
// needs the quiet time to be complete.)
TEST_F(Intake, ARequestWithoutTheKeyIsClosedAtOnceWithoutAnAnswer) {
    PluginListenerOptions o = Untimed();
    o.quietTime = Options().quietTime;
    Start(o);
    const std::string preflight =
        "OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1:8000\r\n"
        "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: content-type\r\n\r\n";
    for (const std::string& sent : {preflight, Post("{\"functionId\":1}"), std::string("{\"a\":1}")}) {
        SCOPED_TRACE(sent);
        auto client = PlainClient(Port(), {{0ms, sent}}, {.holdOpen = 8000ms});
        Reply r = Wait(client);
        EXPECT_TRUE(dispatcher.calls.empty());
        EXPECT_TRUE(r.closedByServer);
        EXPECT_EQ(r.received, "");
    }
}

// The other client is answered while the stalled one is still held open (no deadline runs out).
TEST_F(Intake, AStalledHalfRequestDoesNotDelayAnotherClient) {
    Start(Untimed());
    std::string half = Post("{\"ZEVAFunctionID\":9, \"more\": 1}");
    half.resize(half.size() - 10);
    const int stalledFd = NewClientSocket();
    Signal sent;
    auto stalled =
        PlainClient(Port(), {{0ms, half}}, {.holdOpen = 8000ms, .socket = stalledFd, .sent = sent});
    ASSERT_TRUE(sent.Raised(10s));
    ASSERT_TRUE(PumpUntil([&] { return UnreadByService(stalledFd) == 0; }, 10000));  // read, and stalled
    auto quick = PlainClient(Port(), {{0ms, Post("{\"ZEVAFunctionID\":10}")}});
    Reply q = Wait(quick);
    EXPECT_TRUE(q.closedByServer);
    ASSERT_EQ(dispatcher.calls.size(), 1u);
    EXPECT_EQ(dispatcher.calls[0].text, "{\"ZEVAFunctionID\":10}");
    EXPECT_TRUE(PumpUntil([&] { return OpenConnections(*listener) == 1; }, 10000));
    EXPECT_NE(stalled.wait_for(0s), std::future_status::ready);  // still waiting for the rest of its body
    listener.reset();
    Reply s = Wait(stalled);
    EXPECT_EQ(s.received, "");
}

TEST_F(Intake, ALongRequestStopsAtTheLimitAndIsStillAnswered) {
    PluginListenerOptions o = Options();
    o.requestLimit = 4096;
    Start(o);
    std::string body = "{\"ZEVAFunctionID\":11,\"pad\":\"" + std::string(20000, 'y') + "\"}";
    auto client = PlainClient(Port(), {{0ms, Post(body)}});
    Reply r = Wait(client);
    ASSERT_EQ(dispatcher.calls.size(), 1u);
    size_t headers = Post(body).size() - body.size();
    EXPECT_EQ(dispatcher.calls[0].text, body.substr(0, 4096 - headers));
    EXPECT_TRUE(r.closedByServer);
    EXPECT_FALSE(BodyOf(r.received).empty());  // the unread rest did not reset the connection
}

TEST_F(Intake, ALargeAnswerToASlowReaderDoesNotBlockOtherClients) {
    Start(Untimed());
    const std::string large(8 << 20, 'z');
    dispatcher.bodyFill = large;
    // The slow reader has also ended its sending side: that must not cut its answer short. It
    // starts reading only once the other client has its answer.
    Signal read;
    auto slow = PlainClient(Port(), {{0ms, Post("{\"ZEVAFunctionID\":12}")}},
                            {.endSending = true, .readAfter = read});
    ASSERT_TRUE(PumpUntil([&] { return dispatcher.calls.size() == 1; }, 5000));
    dispatcher.bodyFill.clear();
    // Served while the first answer still waits in its queue for a reader.
    auto quick = PlainClient(Port(), {{0ms, Post("{\"ZEVAFunctionID\":13}")}});
    Reply q = Wait(quick);
    EXPECT_EQ(BodyOf(q.received), "{\"got\":21}");
    EXPECT_NE(slow.wait_for(0s), std::future_status::ready);
    read.Raise();
    Reply s = Wait(slow);
    EXPECT_TRUE(s.closedByServer);
    EXPECT_TRUE(BodyOf(s.received) == large);
}

// The port opened at the program's start queues a page's request until the window's intake takes
// it over and answers it.
TEST_F(Intake, ThePortOpenedAtTheStartQueuesRequestsUntilTheIntakeTakesItOver) {
    const int port = zeva::test::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    zeva::test::ScopedEnv env("ZEVA_PLUGIN_PORT", std::to_string(port));
    ASSERT_TRUE(PreopenPluginPort());
    Signal sent;  // connected and sent, with nobody accepting yet
    auto client = PlainClient(port, {{0ms, Post("{\"ZEVAFunctionID\":63}")}}, {.sent = sent});
    ASSERT_TRUE(sent.Raised(10s));
    PluginListenerOptions o = Options();
    o.plainPort = port;
    Start(o);
    EXPECT_EQ(Port(), port);
    Reply r = Wait(client);
    EXPECT_EQ(BodyOf(r.received), "{\"got\":21}");
    EXPECT_TRUE(boxes.Calls().empty());
}

TEST_F(Intake, AMessageLoopInsideTheDispatcherDoesNotCutItsAnswer) {
    Start();
    // Bytes past the request arrive while the dispatcher's loop runs: they must not be reported
    // over and over (the loop would spin) nor end the connection before the answer is whole.
    // (Completed by the quiet time, so the dispatcher runs from the timer, not a read event.)
    Signal inLoop;
    dispatcher.betweenWrites = [&] {
        inLoop.Raise();
        const int socket = dispatcher.calls.back().socket;
        const int readsBefore = router.reads;
        // Until the bytes are there (read by the intake or waiting in the socket), then on a while
        // so that a loop spinning on them would show.
        EXPECT_TRUE(PumpUntil(
            [&] {
                int waiting = 0;
                ::ioctl(socket, FIONREAD, &waiting);
                return waiting > 0 || router.reads > readsBefore;
            },
            10000));
        PumpUntil([] { return false; }, 300);
    };
    auto client = PlainClient(Port(), {{0ms, "{\"ZEVAFunctionID\":16}"}, {0ms, "trailing bytes", inLoop}});
    Reply r = Wait(client);
    EXPECT_TRUE(r.closedByServer);
    EXPECT_EQ(BodyOf(r.received), "{\"got\":21}");
    EXPECT_LT(router.reads, 10);
}

// No deadline runs out here: only the cap can close a connection or make room.
TEST_F(Intake, AtTheCapTheConnectionIdleLongestGivesWay) {
    PluginListenerOptions o = Untimed();
    o.maxConnections = 2;
    Start(o);
    const int fa = NewClientSocket(), fb = NewClientSocket();
    Signal aSent, bSent, more;
    auto a =
        PlainClient(Port(), {{0ms, "GET / HTTP/1.1\r\n"}}, {.holdOpen = 8000ms, .socket = fa, .sent = aSent});
    ASSERT_TRUE(aSent.Raised(10s));
    ASSERT_TRUE(PumpUntil([&] { return UnreadByService(fa) == 0; }, 10000));
    // b comes later and sends more after that, each read by the service before c comes.
    auto b = PlainClient(Port(), {{0ms, "GET / HTTP/1.1\r\n"}, {0ms, "Host: 127.0.0.1\r\n", more}},
                         {.holdOpen = 8000ms, .socket = fb, .sent = bSent});
    ASSERT_TRUE(PumpUntil([&] { return OpenConnections(*listener) == 2; }, 10000));
    more.Raise();
    ASSERT_TRUE(bSent.Raised(10s));
    ASSERT_TRUE(PumpUntil([&] { return UnreadByService(fb) == 0; }, 10000));
    auto c = PlainClient(Port(), {{0ms, Post("{\"ZEVAFunctionID\":14}")}});
    Reply rc = Wait(c);
    EXPECT_TRUE(rc.closedByServer);
    ASSERT_EQ(dispatcher.calls.size(), 1u);
    Reply ra = Wait(a);
    EXPECT_TRUE(ra.closedByServer);  // the idlest was closed...
    EXPECT_TRUE(PumpUntil([&] { return OpenConnections(*listener) == 1; }, 10000));
    EXPECT_NE(b.wait_for(0s), std::future_status::ready);  // ...and b still waits for its request
    listener.reset();
    EXPECT_EQ(Wait(b).received, "");
}

TEST_F(Intake, AnErrorEventLeavesTheListenerServing) {
    Start();
    EXPECT_EQ(listener->OnACP(static_cast<WPARAM>(listener->m_listenSocket),
                              MAKELPARAM(FD_ACCEPT, WSAECONNABORTED)),
              0);
    EXPECT_EQ(listener->OnACP(static_cast<WPARAM>(listener->m_listenSocket), MAKELPARAM(FD_CLOSE, 0)), 1);
    auto client = PlainClient(Port(), {{0ms, Post("{\"ZEVAFunctionID\":15}")}});
    EXPECT_TRUE(Wait(client).closedByServer);
    EXPECT_EQ(dispatcher.calls.size(), 1u);
    // Listeners do not leak into programs the service starts.
    EXPECT_TRUE(::fcntl(listener->m_listenSocket, F_GETFD) & FD_CLOEXEC);
}

TEST_F(Intake, APortInUseShowsTheBindMessageAndTheOtherListenerStillStarts) {
    Start();
    PluginListenerOptions o = Options();
    o.plainPort = Port();  // taken by the first listener
    CPluginListener second(hwnd, dispatcher, o);
    second.StartSocketServer();
    EXPECT_EQ(second.m_listenSocket, -1);
    auto calls = boxes.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "绑定套接字失败！");
    EXPECT_EQ(calls[0].caption, APP_NAME);
    EXPECT_EQ(calls[0].owner, hwnd);
    second.StartSSLServer(Material().good);
    EXPECT_NE(second.GetTlsPort(), 0);
}

TEST(PluginListenerOptions, PortsComeFromTheEnvironmentWhenTheyAreValid) {
    struct Case {
        const char* value;
        int port;
    } cases[] = {{"40001", 40001},
                 {nullptr, SOCKET_SERVER_PORT},
                 {"", SOCKET_SERVER_PORT},
                 {"abc", SOCKET_SERVER_PORT},
                 {"70000", SOCKET_SERVER_PORT},
                 {"0", SOCKET_SERVER_PORT},
                 {"80x", SOCKET_SERVER_PORT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        zeva::test::ScopedEnv env("ZEVA_PLUGIN_PORT",
                                  c.value ? std::optional<std::string>(c.value) : std::nullopt);
        zeva::test::ScopedEnv tls("ZEVA_PLUGIN_TLS_PORT", "40002");
        auto o = PluginListenerOptions::FromEnvironment();
        EXPECT_EQ(o.plainPort, c.port);
        EXPECT_EQ(o.tlsPort, 40002);
    }
}

// ---- TLS ----

class TlsIntake : public Intake {
protected:
    void StartTls(PluginListenerOptions o = Options()) {
        Start(o);
        const PluginTlsSettings& s = Material().good;
        zeva::test::WriteFile(folders.appdata() / "Config" / "plugin-tls.ini",
                              "[SSL]\nSSL_SERVER_CERT_B64=" + s.SSL_SERVER_CERT_B64 +
                                  "\nSSL_SERVER_KEY_B64=" + s.SSL_SERVER_KEY_B64 + "\n");
        std::filesystem::permissions(
            folders.appdata() / "Config" / "plugin-tls.ini",
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        listener->StartSSLServer();
        ASSERT_NE(listener->GetTlsPort(), 0);
    }
};

// Other machines must never reach the token functions: both sockets are bound to the loopback
// address, not to every interface.
TEST_F(TlsIntake, BothListenersAreBoundToTheLoopbackAddressOnly) {
    StartTls();
    for (int fd : {listener->m_listenSocket, listener->m_listenSocketSSL}) {
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len), 0);
        char text[INET_ADDRSTRLEN] = {};
        ASSERT_NE(::inet_ntop(AF_INET, &bound.sin_addr, text, sizeof text), nullptr);
        EXPECT_EQ(bound.sin_family, AF_INET);
        EXPECT_STREQ(text, "127.0.0.1");
    }
}

// The daily log's lines for one request, plain and TLS, are the ones the service has always
// written: the trace of each socket event, on the UI thread, whole lines. A TLS handshake takes a
// varying number of read events, so repeated event traces count once.
TEST_F(TlsIntake, ARequestWritesTheSameLogLinesAsEver) {
    StartTls();
    CLogger::DestroyInstance();
    CLogger* log = CLogger::GetInstance(0);
    const std::string file = log->GetFilePath();
    const std::string tid = std::to_string(::gettid());
    auto enter = [](const char* f) {
        return "Key: ===Enter function CTarnelDlg::" + std::string(f) + ".[PluginListener.cpp:N]";
    };
    auto leave = [](const char* f) {
        return "Key: ===Leave function CTarnelDlg::" + std::string(f) + ".[PluginListener.cpp:N]";
    };
    struct Case {
        bool tls;
        std::vector<std::string> lines;
    } cases[] = {
        {false, {enter("OnACP"), leave("OnACP")}},
        {true, {enter("OnACP"), leave("OnACP"), enter("OnRecvSSL"), leave("OnRecvSSL")}},
    };
    const std::regex line(R"(^\d\d:\d\d:\d\d\|(\d+)\| (.*)$)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tls ? "TLS" : "plain");
        const size_t before = zeva::test::ReadFile(file).size();
        if (c.tls) {
            auto client = TlsClient(listener->GetTlsPort(), Post("{\"ZEVAFunctionID\":63}"));
            EXPECT_EQ(BodyOf(Wait(client).received), "{\"got\":21}");
        } else {
            // Connected and sent before the loop turns, so that the accept finds the whole request.
            Signal sent;
            auto client = PlainClient(Port(), {{0ms, Post("{\"ZEVAFunctionID\":63}")}}, {.sent = sent});
            ASSERT_TRUE(sent.Raised(10s));
            EXPECT_EQ(BodyOf(Wait(client).received), "{\"got\":21}");
        }
        PumpUntil([&] { return OpenConnections(*listener) == 0; }, 5000);
        std::istringstream in(zeva::test::ReadFile(file).substr(before));
        std::vector<std::string> got;
        for (std::string l; std::getline(in, l);) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(l, m, line)) << l;
            EXPECT_EQ(m[1].str(), tid);
            std::string text = std::regex_replace(m[2].str(), std::regex(R"(:\d+\]$)"), ":N]");
            got.push_back(text);
        }
        // One event's trace repeated (more handshake reads) counts once.
        std::vector<std::string> collapsed;
        for (size_t i = 0; i < got.size(); ++i) {
            if (i + 1 < got.size() && collapsed.size() >= 2 && got[i] == collapsed[collapsed.size() - 2] &&
                got[i + 1] == collapsed.back()) {
                ++i;
                continue;
            }
            collapsed.push_back(got[i]);
        }
        EXPECT_EQ(collapsed, c.lines);
    }
    CLogger::DestroyInstance();
}

// Clients queued behind each other are taken in one turn of the loop, and each is still an accept
// event of its own in the log, as if each had had a turn: the same two lines per client.
TEST_F(Intake, ClientsWaitingTogetherEachWriteTheirOwnAcceptLines) {
    Start();
    CLogger::DestroyInstance();
    CLogger* log = CLogger::GetInstance(0);
    const std::string file = log->GetFilePath();
    const size_t before = zeva::test::ReadFile(file).size();
    constexpr int kClients = 6;
    std::vector<std::future<Reply>> clients;
    std::vector<Signal> sent(kClients);  // all connected and sent before the loop turns
    for (int i = 0; i < kClients; ++i)
        clients.push_back(PlainClient(Port(), {{0ms, Post("{\"ZEVAFunctionID\":63}")}}, {.sent = sent[i]}));
    for (const Signal& s : sent)
        ASSERT_TRUE(s.Raised(10s));
    for (auto& client : clients)
        EXPECT_EQ(BodyOf(Wait(client).received), "{\"got\":21}");
    PumpUntil([&] { return OpenConnections(*listener) == 0; }, 5000);
    std::istringstream in(zeva::test::ReadFile(file).substr(before));
    std::vector<std::string> got;
    for (std::string l; std::getline(in, l);)
        got.push_back(std::regex_replace(l, std::regex(R"(^.*\| Key: (.*):\d+\]$)"), "$1]"));
    std::vector<std::string> want;
    for (int i = 0; i < kClients; ++i) {
        want.push_back("===Enter function CTarnelDlg::OnACP.[PluginListener.cpp]");
        want.push_back("===Leave function CTarnelDlg::OnACP.[PluginListener.cpp]");
    }
    EXPECT_EQ(got, want);
    CLogger::DestroyInstance();
}

// Opens `count` connections that send nothing.
std::vector<int> OpenSilent(int port, int count) {
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        int fd = Connect(port);
        EXPECT_GE(fd, 0);
        fds.push_back(fd);
    }
    return fds;
}

// Connections that open and then send nothing (or stall in the TLS handshake) do not keep a normal
// client waiting: it is answered though no deadline runs out to make room.
TEST_F(TlsIntake, SilentConnectionsDoNotDelayOthers) {
    StartTls(Untimed());
    std::vector<int> silent = OpenSilent(Port(), 100);
    std::vector<int> stalled = OpenSilent(listener->GetTlsPort(), 64);
    ASSERT_TRUE(PumpUntil([&] { return OpenConnections(*listener) >= 64; }, 10000));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto plain = PlainClient(Port(), {{0ms, Post("{\"ZEVAFunctionID\":31}")}});
        auto tls = TlsClient(listener->GetTlsPort(), Post("{\"ZEVAFunctionID\":32}"));
        EXPECT_EQ(BodyOf(Wait(plain).received), "{\"got\":21}");
        EXPECT_EQ(BodyOf(Wait(tls).received), "{\"got\":21}");
        if (round == 0)  // and once more with yet more silent ones queued
            for (int fd : OpenSilent(Port(), 40))
                silent.push_back(fd);
    }
    for (int fd : silent)
        ::close(fd);
    for (int fd : stalled)
        ::close(fd);
}

// Past the request deadline every silent connection is closed by the service.
TEST_F(TlsIntake, SilentConnectionsDoNotStayPastTheRequestDeadline) {
    PluginListenerOptions o = Untimed();
    o.requestDeadline = 1500ms;
    StartTls(o);
    std::vector<int> silent = OpenSilent(Port(), 30);
    std::vector<int> stalled = OpenSilent(listener->GetTlsPort(), 30);
    ASSERT_TRUE(PumpUntil([&] { return OpenConnections(*listener) == 60; }, 10000));
    ASSERT_TRUE(PumpUntil([&] { return OpenConnections(*listener) == 0; }, 30000));
    for (int fd : silent) {
        char byte;
        EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), 0);
        ::close(fd);
    }
    for (int fd : stalled) {
        char byte;
        ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        EXPECT_TRUE(n == 0 || (n < 0 && errno != EAGAIN));  // closed or reset, not waiting
        ::close(fd);
    }
}

TEST_F(TlsIntake, TwoConnectionsAtOnceAreEachAnsweredThroughTheirOwnObject) {
    StartTls();
    const std::string r1 = Post("{\"ZEVAFunctionID\":21}"), r2 = Post("{\"ZEVAFunctionID\":2222}");
    // Both handshakes finish before either request is sent; a third connection closes unused.
    Signal firstUp, secondUp, send;
    auto idle = TlsClient(listener->GetTlsPort(), "");
    auto first = TlsClient(listener->GetTlsPort(), r1, {.handshook = firstUp, .sendAfter = send});
    auto second = TlsClient(listener->GetTlsPort(), r2, {.handshook = secondUp, .sendAfter = send});
    EXPECT_TRUE(PumpUntil([&] { return firstUp.Raised() && secondUp.Raised(); }, 10000));
    send.Raise();
    TlsReply i = Wait(idle), a = Wait(first), b = Wait(second);
    EXPECT_TRUE(i.handshake);
    ASSERT_TRUE(a.handshake);
    ASSERT_TRUE(b.handshake);
    EXPECT_EQ(BodyOf(a.received), "{\"got\":21}");
    EXPECT_EQ(BodyOf(b.received), "{\"got\":23}");
    ASSERT_EQ(dispatcher.calls.size(), 2u);
    EXPECT_NE(dispatcher.calls[0].ssl, dispatcher.calls[1].ssl);
    EXPECT_TRUE(dispatcher.calls[0].handshakeDone);
    EXPECT_EQ(dispatcher.calls[0].version, "HTTP/1.1");
    ASSERT_TRUE(PumpUntil([&] { return OpenConnections(*listener) == 0; }, 3000));
}

TEST_F(TlsIntake, ABadOrMissingKeyLeavesTheTlsPortClosedSilently) {
    Start();
    PluginTlsSettings bad = Material().mismatched;
    PluginTlsSettings noKey = Material().good;
    noKey.SSL_SERVER_KEY_B64.clear();
    PluginTlsSettings notBase64 = {"!!!!", Material().good.SSL_SERVER_KEY_B64};
    PluginTlsSettings swapped = {Material().good.SSL_SERVER_KEY_B64, Material().good.SSL_SERVER_CERT_B64};
    for (const PluginTlsSettings& s : {bad, noKey, notBase64, swapped, PluginTlsSettings{}}) {
        listener->StartSSLServer(s);
        EXPECT_EQ(listener->m_listenSocketSSL, -1);
        EXPECT_EQ(listener->m_sslCtx, nullptr);
    }
    EXPECT_TRUE(boxes.Calls().empty());
    auto client = PlainClient(Port(), {{0ms, Post("{\"ZEVAFunctionID\":22}")}});
    EXPECT_TRUE(Wait(client).closedByServer);
    EXPECT_EQ(dispatcher.calls.size(), 1u);
}

TEST_F(TlsIntake, TheSetupScriptMakesAnOwnerOnlyKeyThatServesTls) {
    Start();
    std::string command = std::string("bash '") + ZEVA_SOURCE_DIR + "/scripts/make-plugin-tls.sh' '" +
                          folders.appdata().string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto perms = std::filesystem::status(folders.appdata() / "Config" / "plugin-tls.ini").permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The folder it made is owner-only too, whatever the caller's umask.
    EXPECT_EQ(
        std::filesystem::status(folders.appdata() / "Config").permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_all);
    listener->StartSSLServer();
    ASSERT_NE(listener->GetTlsPort(), 0);
    auto client = TlsClient(listener->GetTlsPort(), Post("{\"ZEVAFunctionID\":24}"));
    TlsReply r = Wait(client);
    EXPECT_TRUE(r.handshake);
    EXPECT_EQ(BodyOf(r.received), "{\"got\":21}");
}

// The real dispatchers behind the intake: the exact answer bytes on both ports.
TEST_F(TlsIntake, TheDispatchersAnswerOnBothPorts) {
    CPluginSessions sessions;
    CPluginDispatcher plain(PluginPort::Plain, sessions), tls(PluginPort::Tls, sessions);
    CPluginPortHandler handler(plain, tls);
    PluginListenerOptions o = Options();
    CPluginListener service(hwnd, handler, o);
    router.listener = &service;
    service.StartSocketServer();
    service.StartSSLServer(Material().good);
    const std::string request = Post("{\"ZEVAFunctionID\":63}");
    const std::string golden =
        "HTTP/1.1 200 OK\r\nServer: ZEVAPluginServer\r\nContent-Type: application/json;charset=UTF-8\r\n"
        "Access-Control-Allow-Credentials: true\r\nAccess-Control-Allow-Origin: *\r\n"
        "Content-Length: 83\r\n\r\n"
        "{\n   \"ErrMsg\" : \"Invalid FunctionID\",\n   \"RetVal\" : \"\",\n   \"ZEVAFunctionID\" : 63\n}\n";
    auto overPlain = PlainClient(service.GetPlainPort(), {{0ms, request}});
    EXPECT_EQ(Wait(overPlain).received, golden);
    auto overTls = TlsClient(service.GetTlsPort(), request);
    EXPECT_EQ(Wait(overTls).received, golden);
    router.listener = nullptr;
}

// The loopback address is every user's: another user's browser page reaches the ports as easily
// as ours. Its connections are closed at once without an answer (no TLS handshake either), the log
// names that user once, and our own clients are served as ever.
TEST_F(TlsIntake, AnotherUsersConnectionsAreClosedWithoutAnAnswer) {
    if (!zeva::test::NoNobodyReason().empty())
        GTEST_SKIP() << zeva::test::NoNobodyReason();
    StartTls();
    CLogger::DestroyInstance();  // a log of this test's folders
    const std::string log = CLogger::GetInstance(0)->GetFilePath();
    const std::string request = Post("{\"ZEVAFunctionID\":63}");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto plain = PlainClient(Port(), {{0ms, request}}, {.socket = zeva::test::SocketOfNobody()});
        auto tls = TlsClient(listener->GetTlsPort(), request, {.socket = zeva::test::SocketOfNobody()});
        Reply p = Wait(plain);
        TlsReply t = Wait(tls);
        ASSERT_TRUE(p.connected);
        EXPECT_EQ(p.received, "");
        EXPECT_TRUE(p.closedByServer || p.endError == ECONNRESET) << p.endError;  // not left waiting
        EXPECT_FALSE(t.handshake);
        EXPECT_EQ(t.received, "");

        auto ours = PlainClient(Port(), {{0ms, request}});
        auto oursTls = TlsClient(listener->GetTlsPort(), request);
        EXPECT_EQ(BodyOf(Wait(ours).received), "{\"got\":21}");
        EXPECT_EQ(BodyOf(Wait(oursTls).received), "{\"got\":21}");
    }
    EXPECT_EQ(dispatcher.calls.size(), 4u);
    ASSERT_TRUE(PumpUntil([&] { return OpenConnections(*listener) == 0; }, 5000));
    EXPECT_EQ(zeva::test::Occurrences(zeva::test::ReadFile(log), "refused the connections of user 65534"),
              1u);
    CLogger::DestroyInstance();
}

// Another user's program connecting and closing again and again, on both ports, as fast as it can:
// each connection is refused without a line of its own (the trace of an accept is for the
// connections the service takes), so the log gets the one line naming that user and can never
// fill up and fall silent for the rest of the day. Our own client is still served, and traced.
TEST_F(TlsIntake, AnotherUsersConnectionsCannotFillTheLog) {
    if (!zeva::test::NoNobodyReason().empty())
        GTEST_SKIP() << zeva::test::NoNobodyReason();
    StartTls();
    CLogger::DestroyInstance();
    const std::string log = CLogger::GetInstance(0)->GetFilePath();
    const size_t before = zeva::test::ReadFile(log).size();
    const pid_t flood = zeva::test::ConnectAndCloseAsNobody({Port(), listener->GetTlsPort()}, 1500);
    ASSERT_GT(flood, 0);
    int status = -1;
    EXPECT_TRUE(PumpUntil([&] { return ::waitpid(flood, &status, WNOHANG) == flood; }, 120000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Queued behind all of them: once it is answered, every one of them has been accepted.
    auto ours = PlainClient(Port(), {{0ms, Post("{\"ZEVAFunctionID\":63}")}});
    auto oursTls = TlsClient(listener->GetTlsPort(), Post("{\"ZEVAFunctionID\":63}"));
    EXPECT_EQ(BodyOf(Wait(ours).received), "{\"got\":21}");
    EXPECT_EQ(BodyOf(Wait(oursTls).received), "{\"got\":21}");
    ASSERT_TRUE(PumpUntil([&] { return OpenConnections(*listener) == 0; }, 5000));
    const std::string added = zeva::test::ReadFile(log).substr(before);
    // The line naming the user (when a connection was still open at its accept), and our two
    // clients' traces: the accept of each, and the TLS one's read events.
    EXPECT_LE(zeva::test::Occurrences(added, "refused the connections of user 65534"), 1u);
    EXPECT_EQ(zeva::test::Occurrences(added, "Enter function CTarnelDlg::OnACP"), 2u) << added;
    EXPECT_LE(zeva::test::Occurrences(added, "\n") - zeva::test::Occurrences(added, " function CTarnelDlg::"),
              1u)
        << added;
    EXPECT_EQ(dispatcher.calls.size(), 2u);
    CLogger::DestroyInstance();
}

// A connection whose socket is gone by the time it is accepted (nobody can read an answer), or
// whose owner the kernel cannot tell, is refused like another user's: closed without an answer or
// a handshake, nothing handed to the dispatcher. A failing lookup is told once, not per connection.
TEST_F(TlsIntake, AConnectionWhoseOwnerIsGoneOrCannotBeToldIsRefused) {
    PeerOwner owner;
    PluginListenerOptions o = Options();
    o.peerOwner = [&owner](const sockaddr_in&, const sockaddr_in&) { return owner; };
    StartTls(o);
    CLogger::DestroyInstance();
    const std::string log = CLogger::GetInstance(0)->GetFilePath();
    const std::string request = Post("{\"ZEVAFunctionID\":63}");
    struct Case {
        const char* name;
        PeerOwner owner;
        size_t logLines;
    } cases[] = {
        {"gone", {PeerOwner::Kind::Gone, 0}, 0},
        {"cannot be told", {PeerOwner::Kind::Unknown, 0}, 1},
        {"another user", {PeerOwner::Kind::User, ::geteuid() + 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner = c.owner;
        const size_t before = zeva::test::ReadFile(log).size();
        for (int i = 0; i < 3; ++i) {
            auto plain = PlainClient(Port(), {{0ms, request}});
            auto tls = TlsClient(listener->GetTlsPort(), request);
            Reply p = Wait(plain);
            EXPECT_EQ(p.received, "");
            EXPECT_TRUE(p.closedByServer || p.endError == ECONNRESET) << p.endError;
            EXPECT_FALSE(Wait(tls).handshake);
        }
        EXPECT_TRUE(dispatcher.calls.empty());
        const std::string added = zeva::test::ReadFile(log).substr(before);
        EXPECT_EQ(zeva::test::Occurrences(added, "\n"), c.logLines) << added;
    }
    // The same connections of our own user are served.
    owner = {PeerOwner::Kind::User, ::geteuid()};
    auto plain = PlainClient(Port(), {{0ms, request}});
    EXPECT_EQ(BodyOf(Wait(plain).received), "{\"got\":21}");
    EXPECT_EQ(dispatcher.calls.size(), 1u);
    CLogger::DestroyInstance();
}

// Sends a request in pieces of 32 KiB, as a browser uploads a large body, then reads the answer
// to its end (over TLS when `tls`).
struct Upload {
    bool sentAll = false;
    std::string received;
};

std::future<Upload> UploadInPieces(int port, bool tls, std::string request) {
    return std::async(std::launch::async, [=] {
        constexpr size_t kPiece = 32 * 1024;
        Upload u;
        int fd = Connect(port);
        if (fd < 0)
            return u;
        SSL_CTX* ctx = tls ? SSL_CTX_new(TLS_client_method()) : nullptr;
        SSL* ssl = tls ? SSL_new(ctx) : nullptr;
        if (ssl)
            SSL_set_fd(ssl, fd);
        if (!ssl || SSL_connect(ssl) == 1) {
            u.sentAll = true;
            for (size_t at = 0; at < request.size() && u.sentAll; at += kPiece) {
                // Paced, so that the answer comes while the upload is still going on.
                std::this_thread::sleep_for(1ms);
                const std::string piece = request.substr(at, kPiece);
                u.sentAll = ssl ? SSL_write(ssl, piece.data(), static_cast<int>(piece.size())) ==
                                      static_cast<int>(piece.size())
                                : zeva::test::SendAll(fd, piece);
            }
            char buf[16384];
            for (;;) {
                const long n = ssl ? SSL_read(ssl, buf, sizeof buf) : ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                u.received.append(buf, static_cast<size_t>(n));
            }
        }
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        ERR_clear_error();
        ::close(fd);
        return u;
    });
}

// A request over the 1 MiB text limit is answered with the envelope error after its first MiB,
// while the peer is still uploading. The service ends its sending side and reads the rest away
// instead of closing on unread bytes (which resets the connection and loses the answer), on both
// ports, every time.
TEST_F(TlsIntake, ARequestOverTheLimitGetsItsWholeErrorAnswerWhileStillUploading) {
    CPluginSessions sessions;
    CPluginDispatcher plain(PluginPort::Plain, sessions), tls(PluginPort::Tls, sessions);
    CPluginPortHandler handler(plain, tls);
    CPluginListener service(hwnd, handler, Options());
    router.listener = &service;
    service.StartSocketServer();
    service.StartSSLServer(Material().good);
    const std::string body =
        "{\n   \"ErrorTip\" : \"format json object with bad json msg.\",\n   \"inMsg\" : 123,\n"
        "   \"result\" : 0\n}\n";
    const std::string golden =
        "HTTP/1.1 200 OK\r\nServer: ZEVAPluginServer\r\nContent-Type: application/json;charset=UTF-8\r\n"
        "Access-Control-Allow-Credentials: true\r\nAccess-Control-Allow-Origin: *\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    const std::string request =
        Post("{\"ZEVAFunctionID\":63,\"pad\":\"" + std::string(1500 * 1000, 'p') + "\"}");
    for (bool overTls : {false, true}) {
        SCOPED_TRACE(overTls ? "TLS" : "plain");
        int whole = 0;
        for (int i = 0; i < 20; ++i) {
            auto client =
                UploadInPieces(overTls ? service.GetTlsPort() : service.GetPlainPort(), overTls, request);
            Upload u = Wait(client);
            EXPECT_TRUE(u.sentAll);
            whole += u.received == golden;
        }
        EXPECT_EQ(whole, 20);
    }
    ASSERT_TRUE(PumpUntil([&] { return OpenConnections(service) == 0; }, 5000));
    router.listener = nullptr;
}

// A peer that may still be sending after its request (here: bytes past its Content-Length) gets
// its answer and then the end of the service's sending side, so it sees the answer is whole
// without closing; what it sends on is read away until it ends its own sending side, and then the
// service closes. No time runs out here: each step is the work of the peer's or the service's end.
TEST_F(Intake, AfterTheAnswerThePeerSeesTheEndAndIsReadAwayUntilItEnds) {
    PluginListenerOptions o = Untimed();
    o.lingerTime = std::chrono::hours(1);
    Start(o);
    Signal answered, end;
    std::atomic<int> clientPort{0};
    auto client = std::async(std::launch::async, [&] {
        Reply r;
        const int fd = Connect(Port());
        if (fd < 0)
            return r;
        r.connected = true;
        sockaddr_in own{};
        socklen_t size = sizeof own;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size);
        clientPort = ntohs(own.sin_port);
        timeval tv{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        zeva::test::SendAll(fd, Post("{\"ZEVAFunctionID\":19}") + "{\"more\":1}");
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
            r.received.append(buf, static_cast<size_t>(n));
        r.closedByServer = n == 0;
        answered.Raise();
        end.Raised(kClientBound);
        zeva::test::SendAll(fd, "still sending");
        ::shutdown(fd, SHUT_WR);
        end.Raised(kClientBound);  // raised: the socket stays open until the service has closed
        ::close(fd);
        return r;
    });
    ASSERT_TRUE(PumpUntil([&] { return answered.Raised(); }, 90000));
    // The answer's end came while the service still held the connection, reading away. (Its
    // socket is looked for among this process's descriptors: once both sides have ended their
    // sending, the system's table no longer lists it, held or not.)
    const std::string serviceEnd = SocketOfService(*listener, clientPort);
    ASSERT_FALSE(serviceEnd.empty());
    end.Raise();
    EXPECT_TRUE(PumpUntil([&] { return !HoldsSocket(serviceEnd); }, 30000));
    Reply r = Wait(client);
    EXPECT_TRUE(r.closedByServer);
    EXPECT_EQ(BodyOf(r.received), "{\"got\":21}");
    ASSERT_EQ(dispatcher.calls.size(), 1u);
}

// What a peer sends after its answer is read away only so far: past the byte limit, or when the
// linger time has passed, whether the peer sends on or stays silent, the connection is closed. No
// other deadline runs out within the test.
TEST_F(Intake, ReadingAwayAfterTheAnswerIsBoundedInBytesAndTime) {
    PluginListenerOptions o = Untimed();
    o.requestLimit = 4096;
    o.lingerLimit = 64 * 1024;
    o.lingerTime = std::chrono::hours(1);
    Start(o);
    // Sends the request (over the limit when `large`), then bytes without end until the service
    // closes the connection or the test stops it; whether the service closed it.
    std::atomic<bool> stop{false};
    auto sendOn = [&](bool large, std::chrono::milliseconds pause) {
        return std::async(std::launch::async, [&stop, large, pause, port = Port()] {
            int fd = Connect(port);
            if (fd < 0)
                return false;
            const std::string first =
                large ? Post("{\"ZEVAFunctionID\":17,\"pad\":\"" + std::string(1 << 20, 'q') + "\"}")
                            .substr(0, 8192)
                      : Post("{\"ZEVAFunctionID\":17}") + "x";
            bool broken = !zeva::test::SendAll(fd, first);
            while (!stop && !broken) {
                std::this_thread::sleep_for(pause);
                broken = !zeva::test::SendAll(fd, std::string(large ? 8192 : 512, 'e'));
            }
            ::close(fd);
            return broken;
        });
    };
    // Bytes without end: the limit closes the connection (the linger time is an hour).
    auto endless = sendOn(true, 0ms);
    EXPECT_TRUE(PumpUntil([&] { return endless.wait_for(0s) == std::future_status::ready; }, 20000));
    stop = true;
    EXPECT_TRUE(endless.get());  // the service closed on the peer that was still sending
    ASSERT_EQ(dispatcher.calls.size(), 1u);

    o.lingerLimit = 1u << 30;
    o.lingerTime = 300ms;
    // A peer sending on slowly, far below the limit: the linger time cuts it off, though bytes
    // keep coming.
    Start(o);
    stop = false;
    auto trickle = sendOn(false, 20ms);
    EXPECT_TRUE(PumpUntil([&] { return trickle.wait_for(0s) == std::future_status::ready; }, 30000));
    stop = true;
    EXPECT_TRUE(trickle.get());
    ASSERT_EQ(dispatcher.calls.size(), 2u);

    // A peer that neither sends more nor ends: the linger time closes it, after its whole answer.
    Start(o);
    const int fd = Connect(Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(zeva::test::SendAll(fd, Post("{\"ZEVAFunctionID\":18}") + "x"));
    ASSERT_TRUE(PumpUntil([&] { return dispatcher.calls.size() == 3; }, 5000));
    EXPECT_TRUE(PumpUntil([&] { return OpenConnections(*listener) == 0; }, 30000));
    std::string received;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        received.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(BodyOf(received), "{\"got\":21}");
    ::close(fd);
}

// Connects over TLS through a socket with a small receive buffer, so that a large answer stays in
// the service's hands; sends `request`, reads the answer's first bytes, then resets the connection
// (a close with a zero linger time) while the service is still writing. The bytes read before.
std::future<size_t> ResetDuringTheAnswer(int port, std::string request) {
    return std::async(std::launch::async, [=] {
        const int fd = NewClientSocket();
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        size_t received = 0;
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        SSL* ssl = SSL_new(ctx);
        if (Connect(port, fd) == fd) {
            SSL_set_fd(ssl, fd);
            if (SSL_connect(ssl) == 1 && SSL_write(ssl, request.data(), static_cast<int>(request.size())) ==
                                             static_cast<int>(request.size())) {
                char buf[16384];
                for (int n; received < 64 * 1024 && (n = SSL_read(ssl, buf, sizeof buf)) > 0;)
                    received += static_cast<size_t>(n);
            }
            const linger reset{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(fd);
        }
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        ERR_clear_error();
        return received;
    });
}

// A page whose connection is reset while its large HTTPS answer is still being written. The TLS
// layer writes to the socket with write(), not send() with MSG_NOSIGNAL: the first write after a
// reset fails with ECONNRESET, and any write after that (once the error has been taken, by a read
// say) raises SIGPIPE, which ends the process unless it is ignored as the program's start does
// (IgnoreBrokenPipes). This process starts from the signal's default, so only that step stands
// between such a write and the end of the process.
TEST_F(TlsIntake, AResetDuringALargeTlsAnswerDoesNotEndTheProcess) {
    std::signal(SIGPIPE, SIG_DFL);
    IgnoreBrokenPipes();
    StartTls(Untimed());
    {
        // A write as the TLS layer makes it, to a connection whose peer has reset it and whose
        // error has been read: it fails, and the process goes on.
        uint16_t port = 0;
        const int server = zeva::test::ListenLoopback(&port);
        ASSERT_GE(server, 0);
        const int own = zeva::test::ConnectLoopback(port);
        ASSERT_GE(own, 0);
        const int accepted = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(accepted, 0);
        const linger reset{1, 0};
        ::setsockopt(own, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(own);
        char byte;
        EXPECT_TRUE(PumpUntil(
            [&] { return ::recv(accepted, &byte, 1, MSG_DONTWAIT) < 0 && errno == ECONNRESET; }, 10000));
        EXPECT_EQ(::write(accepted, "x", 1), -1);
        EXPECT_EQ(errno, EPIPE);
        ::close(accepted);
        ::close(server);
    }
    dispatcher.bodyFill = std::string(8 << 20, 'z');
    const std::string request = Post("{\"ZEVAFunctionID\":63}");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto reset = ResetDuringTheAnswer(listener->GetTlsPort(), request);
        const size_t read = Wait(reset);
        EXPECT_GT(read, 0u);
        EXPECT_LT(read, dispatcher.bodyFill.size());
        ASSERT_TRUE(PumpUntil([&] { return OpenConnections(*listener) == 0; }, 30000));
    }
    dispatcher.bodyFill.clear();
    auto after = TlsClient(listener->GetTlsPort(), request);
    EXPECT_EQ(BodyOf(Wait(after).received), "{\"got\":21}");
}

TEST_F(TlsIntake, APlainClientOnTheTlsPortIsDroppedWithoutAnAnswer) {
    StartTls();
    auto client = PlainClient(listener->GetTlsPort(), {{0ms, Post("{\"ZEVAFunctionID\":23}")}});
    Reply r = Wait(client);
    EXPECT_TRUE(dispatcher.calls.empty());
    EXPECT_EQ(r.received.find("200 OK"), std::string::npos);
    ASSERT_TRUE(PumpUntil([&] { return OpenConnections(*listener) == 0; }, 3000));
}

}  // namespace

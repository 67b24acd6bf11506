// A load client for the plug-in service (or anything serving the same answer): each of N clients
// opens a connection, sends one request, reads the answer to the end of the stream, closes, and
// starts over, for a fixed time. Prints the rate of complete answers and the error count.
//
//   plugin_load_client --port P [--tls] [--clients N] [--seconds S]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The Content-Length of 21 is the body's byte count: 18 up to and including the colon, two digits
// and the closing brace. A changed body needs a changed length.
constexpr char kRequest[] =
    "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: 21\r\n\r\n"
    "{\"ZEVAFunctionID\":63}";
constexpr char kAnswerEnd[] = "\"ZEVAFunctionID\" : 63\n}\n";

// The caller owns the returned descriptor and must close it; on -1 nothing is left open.
int Connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A read that gets nothing for 10 s fails, which ends the read loops below, so a silent server
    // cannot hold a thread for good.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Checks both ends of the reply, so one cut off before its tail fails. The size test comes before
// the subtraction, which would wrap around for a shorter reply.
bool Answered(const std::string& got) {
    return got.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && got.size() >= std::strlen(kAnswerEnd) &&
           got.compare(got.size() - std::strlen(kAnswerEnd), std::string::npos, kAnswerEnd) == 0;
}

bool OnePlain(int port) {
    int fd = Connect(port);
    if (fd < 0)
        return false;
    // sizeof counts the terminating zero, which is not sent. MSG_NOSIGNAL turns a peer that has
    // gone into a failed round instead of a fatal signal.
    bool ok =
        ::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kRequest - 1);
    // No length is parsed: the answer ends when the server closes, so one that kept the connection
    // open would cost each round the receive timeout.
    std::string got;
    char buf[4096];
    ssize_t n;
    while (ok && (n = ::recv(fd, buf, sizeof buf, 0)) > 0)
        got.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return ok && Answered(got);
}

bool OneTls(SSL_CTX* ctx, int port) {
    int fd = Connect(port);
    if (fd < 0)
        return false;
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    bool ok = SSL_connect(ssl) == 1 && SSL_write(ssl, kRequest, sizeof kRequest - 1) == sizeof kRequest - 1;
    std::string got;
    char buf[4096];
    int n;
    while (ok && (n = SSL_read(ssl, buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    // SSL_set_fd leaves the descriptor with the caller, so freeing the session does not close it.
    SSL_free(ssl);
    ERR_clear_error();
    ::close(fd);
    return ok && Answered(got);
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0, clients = 1;
    double seconds = 5;
    bool tls = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port" && i + 1 < argc)
            port = std::atoi(argv[++i]);
        else if (a == "--clients" && i + 1 < argc)
            clients = std::atoi(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (a == "--tls")
            tls = true;
        else {
            std::fprintf(stderr, "usage: %s --port P [--tls] [--clients N] [--seconds S]\n", argv[0]);
            return 2;
        }
    }
    // atoi and atof give 0 for text that is no number, so this catches such values as well as a
    // missing port.
    if (port <= 0 || clients <= 0 || seconds <= 0) {
        std::fprintf(stderr, "usage: %s --port P [--tls] [--clients N] [--seconds S]\n", argv[0]);
        return 2;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // Every connection makes a full handshake, as a page's first call does.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    std::atomic<long> done{0}, failed{0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            while (std::chrono::steady_clock::now() < end) {
                bool ok = tls ? OneTls(ctx, port) : OnePlain(port);
                (ok ? done : failed).fetch_add(1);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // The deadline is tested only between rounds, so threads can run past it; the rate uses the
    // real time. With 1000 answers and a last round ending at 5.5 s, a 5 s run prints 181.8, not
    // 200.0.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.1f %ld\n", static_cast<double>(done.load()) / elapsed, failed.load());
    SSL_CTX_free(ctx);
    return 0;
}

/*
 * Accepts loopback connections and answers each from one snapshot of the token layer. Run sets up
 * the listener, starting over after a pause when that fails, and passes every accepted connection
 * to Serve, then closes it. Serve reads, parses and answers, and simply returns on bad input, so
 * the peer sees a close without an answer. Waiting for input goes through WaitReadable, which
 * keeps checking the stop event.
 */
#include "tokens/UKeyTypeThread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "foundation/MsgPacket.h"

namespace {

constexpr size_t kBufferSize = 4096;
constexpr int kBacklog = 16;
// How often a wait looks at the stop event, and how long a socket that cannot be set up is left
// before the next try.
constexpr int kStopCheckMs = 100;
constexpr uint32_t kRetryMs = 1000;
// A peer that connects and sends nothing must not hold the one-at-a-time service for long.
constexpr int kReceiveTimeoutMs = 5000;

}  // namespace

CUKeyTypeThread::CUKeyTypeThread(ITokenLayer& tokens, uint16_t port) : m_tokens(tokens), m_port(port) {}

CUKeyTypeThread::~CUKeyTypeThread() {
    // The thread must end here, while the members that Run and Serve use still exist.
    StopAndWait();
}

bool CUKeyTypeThread::WaitReadable(int fd, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The deadline is checked after each slice, so a wait of 1000 ms takes about ten polls of 100
    // ms and a stop is noticed within one slice.
    while (!m_stopEvent.Wait(0)) {
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, kStopCheckMs);
        // Errors and hang-ups count as readable too; the accept or recv that follows reports them.
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    }
    return false;
}

int CUKeyTypeThread::Run() {
    while (!m_stopEvent.Wait(0)) {
        // Non-blocking, because a client may vanish between poll and accept4, which would then
        // block and miss a stop.
        int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listener < 0) {
            m_stopEvent.Wait(kRetryMs);
            continue;
        }
        // Lets bind succeed while old connections on this port are still in TIME_WAIT.
        int on = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(m_port);
        socklen_t len = sizeof addr;
        // getsockname overwrites addr with the real address, which turns a requested port 0 into
        // the port the system chose.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener, kBacklog) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ::close(listener);
            m_stopEvent.Wait(kRetryMs);
            continue;
        }
        m_boundPort.store(ntohs(addr.sin_port));
        while (!m_stopEvent.Wait(0)) {
            if (!WaitReadable(listener, kRetryMs))
                continue;
            // The accepted socket is itself blocking, so Serve passes MSG_DONTWAIT on each recv
            // and send.
            int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                // Out of descriptors and the like: give the system a moment rather than spin.
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                    m_stopEvent.Wait(kStopCheckMs);
                continue;
            }
            Serve(connection);
            ::close(connection);
        }
        m_boundPort.store(0);
        ::close(listener);
    }
    return 0;
}

void CUKeyTypeThread::Serve(int connection) {
    if (!WaitReadable(connection, kReceiveTimeoutMs))
        return;
    std::vector<char> request(kBufferSize, 0);
    ssize_t got;
    do {
        got = ::recv(connection, request.data(), request.size(), MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    // Zero means the peer closed without sending anything.
    if (got <= 0)
        return;
    CMsgPacket in;
    if (in.Parse(request.data(), static_cast<size_t>(got)) != CMsgPacket::kOk)
        return;
    if (in.GetType() != kRequestType)
        return;

    const TokenSnapshot info = m_tokens.Snapshot();
    CMsgPacket out;
    out.SetType(kRequestType);
    // The certificate only decides the return code; it is not sent.
    if (!info.SignCert.empty()) {
        out.AddString("RetCode", "0");
        out.AddString("Provider", info.DllPath);
        out.AddString("CSP", info.Csp);
    } else {
        out.AddString("RetCode", "1");
    }
    std::vector<char> answer(kBufferSize, 0);
    // Goes in as the buffer's capacity; afterwards it is the number of bytes to send.
    size_t size = answer.size();
    if (out.Serialize(answer.data(), size) != CMsgPacket::kOk)
        return;
    size_t sent = 0;
    while (sent < size) {
        // A send may take only part of the answer, so the loop goes on from `sent`. The timeout
        // applies to each wait, not to the whole answer.
        pollfd p{connection, POLLOUT, 0};
        if (::poll(&p, 1, kReceiveTimeoutMs) <= 0)
            return;
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the process.
        ssize_t n = ::send(connection, answer.data() + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

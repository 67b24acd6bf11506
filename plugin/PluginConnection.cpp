#include "plugin/PluginConnection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "platform/window/SocketSelect.h"

namespace {

constexpr std::size_t kReadChunk = 16384;
constexpr std::size_t kWriteChunk = 1 << 20;
// What is read away at close, at most.
constexpr int kDrainReads = 256;
// Reads of one Discard call: a fast sender gets the loop back between them.
constexpr int kDiscardReadsPerCall = 16;

}  // namespace

CPluginConnection::CPluginConnection(int fd, SSL* ssl, Clock::time_point now)
    : openedAt(now), lastActive(now), m_fd(fd), m_ssl(ssl) {}

CPluginConnection::~CPluginConnection() {
    if (m_ssl) {
        if (answering && !m_sendingEnded)
            SSL_shutdown(m_ssl);  // tells the peer the answer is whole; its reply is not awaited
        SSL_free(m_ssl);
        ERR_clear_error();
    }
    // A peer that has ended its sending side, or that sent just its request, has nothing left to
    // read away. Any other may have sent more after its request (it is read away, or the close
    // would reset the connection and the peer could lose its answer).
    if (!peerEnded && !sentJustTheRequest && !lingering) {
        char sink[4096];
        for (int i = 0; i<kDrainReads&& ::recv(m_fd, sink, sizeof sink, MSG_DONTWAIT)> 0; ++i) {
        }
    }
    zeva::platform::CloseSocket(m_fd);
}

CPluginConnection::ReadOutcome CPluginConnection::ReadAvailable(std::size_t limit, bool* grew) {
    *grew = false;
    char chunk[kReadChunk];
    while (text.size() < limit) {
        const std::size_t want = std::min(sizeof chunk, limit - text.size());
        std::size_t got = 0;
        if (m_ssl) {
            int n = SSL_read(m_ssl, chunk, static_cast<int>(want));
            if (n <= 0) {
                int err = SSL_get_error(m_ssl, n);
                ERR_clear_error();
                if (err == SSL_ERROR_ZERO_RETURN)
                    return ReadOutcome::PeerEnded;
                if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
                    // Every record the socket held is read (a handshake step may still be due).
                    readAll = err == SSL_ERROR_WANT_READ;
                    return ReadOutcome::Open;
                }
                return ReadOutcome::Failed;
            }
            got = static_cast<std::size_t>(n);
        } else {
            ssize_t n = ::recv(m_fd, chunk, want, 0);
            if (n == 0)
                return ReadOutcome::PeerEnded;
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    return ReadOutcome::Open;
                return ReadOutcome::Failed;
            }
            got = static_cast<std::size_t>(n);
        }
        text.append(chunk, got);
        *grew = true;
        // A short plain read took everything the socket held: asking again would only say so.
        readAll = !m_ssl && got < want;
        if (readAll)
            return ReadOutcome::Open;
    }
    return ReadOutcome::Open;
}

CPluginConnection::WriteOutcome CPluginConnection::Flush() {
    m_wantsRead = false;
    while (m_outPos < m_out.size()) {
        const std::size_t want = std::min(m_out.size() - m_outPos, kWriteChunk);
        if (m_ssl) {
            int n = SSL_write(m_ssl, m_out.data() + m_outPos, static_cast<int>(want));
            if (n <= 0) {
                int err = SSL_get_error(m_ssl, n);
                ERR_clear_error();
                if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) {
                    m_wantsRead = err == SSL_ERROR_WANT_READ;
                    return WriteOutcome::Blocked;
                }
                return WriteOutcome::Failed;
            }
            m_outPos += static_cast<std::size_t>(n);
        } else {
            ssize_t n = ::send(m_fd, m_out.data() + m_outPos, want, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    return WriteOutcome::Blocked;
                return WriteOutcome::Failed;
            }
            m_outPos += static_cast<std::size_t>(n);
        }
        lastActive = Clock::now();
    }
    return WriteOutcome::Done;
}

bool CPluginConnection::EndSending() {
    if (m_ssl) {
        SSL_shutdown(m_ssl);
        ERR_clear_error();
    }
    m_sendingEnded = true;
    return ::shutdown(m_fd, SHUT_WR) == 0;
}

bool CPluginConnection::Discard(std::size_t limit) {
    // Raw bytes, TLS records included: nothing the peer sends now is read as a request.
    char sink[kReadChunk];
    for (int i = 0; i < kDiscardReadsPerCall && m_discarded < limit; ++i) {
        const ssize_t n = ::recv(m_fd, sink, std::min(sizeof sink, limit - m_discarded), 0);
        if (n > 0) {
            m_discarded += static_cast<std::size_t>(n);
            lastActive = Clock::now();
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
    return m_discarded < limit;
}

void CPluginConnection::Write(const char* data, std::size_t size) {
    if (data && size)
        m_out.append(data, size);
}

// One accepted connection of the plug-in service: its socket (and TLS object), the request bytes
// received so far, and the answer bytes not yet written. It only moves bytes; when a request is
// whole and when the connection ends is the listener's business (PluginFraming.h, PluginListener.h).
#pragma once

#include <openssl/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

// Where a dispatcher writes the one answer of a request (header, then body). The intake keeps the
// bytes and sends them as the connection can take them.
class CPluginAnswerSink {
public:
    virtual ~CPluginAnswerSink() = default;
    virtual void Write(const char* data, std::size_t size) = 0;
    // The "Origin" header of the request being answered (empty: none): the sessions it opens are
    // counted against that page.
    virtual std::string_view RequestOrigin() const { return {}; }
};

class CPluginConnection : public CPluginAnswerSink {
public:
    using Clock = std::chrono::steady_clock;

    // Takes the socket (non-blocking) and, for a TLS connection, its TLS object.
    CPluginConnection(int fd, SSL* ssl, Clock::time_point now);
    // Ends the TLS session (with a close notice once the answer was sent, unless EndSending sent
    // it), reads away what the peer sent unasked (unread bytes would make the kernel reset the
    // connection and the peer could lose its answer), and closes the socket.
    ~CPluginConnection() override;
    CPluginConnection(const CPluginConnection&) = delete;
    CPluginConnection& operator=(const CPluginConnection&) = delete;

    enum class ReadOutcome {
        Open,       // read what was waiting (possibly nothing, or only a handshake step)
        PeerEnded,  // the peer ended its sending side
        Failed,     // a broken connection, handshake or record: it never recovers
    };
    // Appends what is waiting, up to `limit` bytes of request in all. `grew` says whether bytes came.
    ReadOutcome ReadAvailable(std::size_t limit, bool* grew);

    enum class WriteOutcome { Done, Blocked, Failed };
    // Writes as much of the answer as the socket takes. Blocked: wait for a write event (and, when
    // WantsRead, for a read event: TLS may need the peer's bytes first).
    WriteOutcome Flush();
    bool WantsRead() const { return m_wantsRead; }

    // After the answer: sends the TLS close notice and ends this side's sending, so that the peer
    // reads the answer to its end while it may still be sending. False when the socket is broken.
    bool EndSending();
    // Reads away (unread, unkept) what the peer sent, up to `limit` bytes since the answer, a
    // bounded amount per call. True while the peer may send more; false once it has ended its
    // sending side, the connection broke or the limit is reached.
    bool Discard(std::size_t limit);

    void Write(const char* data, std::size_t size) override;
    std::string_view RequestOrigin() const override { return origin; }

    int Fd() const { return m_fd; }
    SSL* Ssl() const { return m_ssl; }
    bool IsTls() const { return m_ssl != nullptr; }

    std::string text;    // the request so far, as received
    std::string origin;  // the "Origin" header of the request handed over
    bool peerEnded = false;
    // The last read took all the socket held (a short plain read, or TLS found no more records).
    bool readAll = false;
    // The peer sent one request of its declared length and nothing after it: nothing is left to
    // read away at close.
    bool sentJustTheRequest = false;
    bool answering = false;  // the request was handed over; the answer is being written
    bool inHandler = false;  // the dispatcher runs: close later, not now
    bool closeWanted = false;
    bool quietArmed = false;  // data came and nothing says how long the request is
    bool lingering = false;   // answered; what the peer still sends is read away (Discard)
    Clock::time_point openedAt;
    Clock::time_point lastActive;  // last bytes moved, either way
    Clock::time_point quietAt{};
    Clock::time_point lingerUntil{};

private:
    int m_fd;
    SSL* m_ssl;
    bool m_wantsRead = false;
    bool m_sendingEnded = false;
    std::size_t m_discarded = 0;
    std::string m_out;  // the answer
    std::size_t m_outPos = 0;
};

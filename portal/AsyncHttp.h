// CAsyncHTTP: the base of every worker that talks to the platform server, and the reply readers.
//
// One worker carries one request per pass on its own thread: SetServer, the cookie to send,
// Connect, Post or Get, the reply, Close. Requests are HTTP/1.0 over libcurl; bodies go out in GBK
// and replies of Post come back converted to the program's code page (the notice page, fetched
// with Get, is stored byte for byte). One cookie store serves every worker of the process.
//
// Every transfer is bounded: a connect limit, a no-progress limit and a total limit, a size limit
// for the reply body, and an abort that the owner's destructor triggers when the stop wait has run
// out (StopAndAbort).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "foundation/Thread.h"

typedef void CURL;

// Size limits of what the platform server sends. It speaks plain HTTP, so anyone on the path can
// answer for it: a reply over its limit is abandoned at once (nothing more is read), logged with
// one line and counts as a failed call, and whatever the last good reply gave stays.
//
// Lists and key=value replies: a list of 10,000 services in the platform's form is about 4 MiB,
// already far more than a page shows; twice that is room enough.
inline constexpr size_t kMaxPlatformReplyBytes = 8u << 20;
// The notice page: a short HTML page shown in the right-hand area, stored whole before it is shown.
inline constexpr size_t kMaxNoticePageBytes = 1u << 20;
// A service icon: the largest picture a tile shows is 50 x 50 pixels, a few KiB as a PNG; even an
// uncompressed bitmap of a whole 90-pixel tile is under 32 KiB.
inline constexpr size_t kMaxServiceIconBytes = 256u << 10;

class CAsyncHTTP : public CThread {
public:
    // Limits of one transfer, in milliseconds.
    struct Timeouts {
        long connectMs = 10000;
        long noProgressMs = 20000;  // no byte moved for this long ends the transfer
        long totalMs = 60000;
    };
    static Timeouts GetDefaultTimeouts();
    // Changes the limits of every later transfer of the process (tests shorten them).
    static void SetDefaultTimeouts(const Timeouts& timeouts);

    // Empties the process-wide cookie store.
    static void ClearCookieStore();

    CAsyncHTTP();
    ~CAsyncHTTP() override;

    void SetServer(const std::string& host, int port);
    bool Connect();
    // Form-encoded POST of `body` (program code page) to `path`. True when a reply was read
    // completely; `status` is 0 when no status could be read. `data` gets the body converted to
    // the program's code page.
    [[nodiscard]] bool Post(const std::string& path, const std::string& body, uint16_t& status,
                            std::string& data);
    // Plain GET; `data` gets the body as it arrived.
    [[nodiscard]] bool Get(const std::string& path, uint16_t& status, std::string& data);
    // The most bytes of a reply body the later requests of this worker keep (0:
    // kMaxPlatformReplyBytes again).
    void SetReplyLimit(size_t bytes) { m_replyLimit = bytes ? bytes : kMaxPlatformReplyBytes; }
    void Close();

    // Reads key=value&key=value into m_replyFields (emptied first). Items without "=" and empty
    // items are skipped; the first occurrence of a key wins.
    void ParseReply(const std::string& data);
    [[nodiscard]] bool GetField(const std::string& key, std::string& value) const;
    // Copies the value with its terminating zero into buffer when it fits. 0 absent (length
    // unchanged), 1 copied, -1 too long (length = the value's size, nothing copied).
    int GetField(const std::string& key, char* buffer, int& length) const;

    // The reply's first Set-Cookie up to its first ";" (kept across replies without one).
    std::string m_receivedCookie;
    // Cookie to put into the store before the next POST; empty means none.
    std::string m_cookie;
    std::string m_host;
    uint16_t m_port = 0;
    std::map<std::string, std::string> m_replyFields;

    // Stop with the usual wait; when the body still runs then, aborts its transfer and waits for
    // it to return. Every worker's destructor calls it first.
    void StopAndAbort();

private:
    bool Perform(const std::string& method, const std::string& path, const std::string& body,
                 uint16_t& status, std::string& data);
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static int OnProgress(void* self, long long, long long, long long, long long);

    CURL* m_curl = nullptr;
    std::atomic<bool> m_abort{false};
    // Per transfer.
    std::string m_body;
    std::string m_firstSetCookie;
    bool m_sawSetCookie = false;
    bool m_stoppedInRead = false;
    bool m_overLimit = false;
    size_t m_replyLimit = kMaxPlatformReplyBytes;
};

// The second reader of the key=value format: an item without "=" is its own key and value, and an
// empty item gives the empty key.
class CHttpReply {
public:
    // False for an empty text (map unchanged).
    bool Parse(const std::string& text);
    // The value, or "" (the key is then added with "").
    std::string GetValue(const std::string& key);
    const std::map<std::string, std::string>& Fields() const { return m_fields; }

private:
    std::map<std::string, std::string> m_fields;
};

// A decimal reading of a reply field: leading digits count; an absent key or a text without
// leading digits reads as 0.
int ReadResultCode(const std::string& text);

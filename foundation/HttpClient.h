// CHttpClient: one synchronous HTTP transfer at a time over a libcurl easy handle.
//
// Callers make a client as a local object, use it for a few transfers and destroy it. Every
// transfer has a limit in whole seconds for the complete exchange, runs without signals, and
// speaks only http and https (also after a redirect). Nothing of a request or its answer is
// logged. Operations report failure by returning false and never throw.
//
// Every transfer also has a size limit for the reply body: a reply that grows past it is abandoned
// at once (nothing more is read), counts as a failed transfer and is logged with one line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

typedef void CURL;

class CHttpClient {
public:
    CHttpClient();
    ~CHttpClient();
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    // Initialises libcurl for the process. The program's main calls it before it starts any
    // thread; later calls (every client's constructor makes one) do nothing.
    static bool GlobalInit();

    // method is "get", "post", "put" or "delete" (exactly, lower case); any other method
    // returns false without a transfer. True only when the transfer completed with status 200.
    [[nodiscard]] bool Request(const std::string& url, const std::string& body, const std::string& method,
                               std::string& response, int seconds);
    // As Request, with "Content-Type:application/json;charset=UTF-8".
    [[nodiscard]] bool RequestJson(const std::string& url, const std::string& body, const std::string& method,
                                   std::string& response, int seconds);
    [[nodiscard]] bool Get(const std::string& url, std::string& response, int seconds);
    [[nodiscard]] bool Post(const std::string& url, const std::string& body, std::string& response,
                            int seconds);
    [[nodiscard]] bool Put(const std::string& url, const std::string& body, std::string& response,
                           int seconds);
    [[nodiscard]] bool Delete(const std::string& url, std::string& response, int seconds);
    [[nodiscard]] bool PostJson(const std::string& url, const std::string& body, std::string& response,
                                int seconds);

    // Peer and host verified against caFile (a program path text; null: the default trust
    // store). True when the transfer completed and its status could be read, whatever the status.
    [[nodiscard]] bool RequestHttps(const std::string& url, const std::string& body,
                                    const std::string& method, std::string& response, int seconds,
                                    const char* caFile);
    [[nodiscard]] bool GetHttps(const std::string& url, std::string& response, int seconds,
                                const char* caFile);
    [[nodiscard]] bool PostHttps(const std::string& url, const std::string& body, std::string& response,
                                 int seconds, const char* caFile);

    // GETs url (following redirects) into a temporary file beside filePath (a program path
    // text) and puts it in place of filePath only when the transfer completed with a 2xx status,
    // so a failed download never destroys the last good file. True when the file was replaced.
    bool Download(const std::string& url, const std::string& filePath, int seconds);

    // A GET whose body is thrown away: true when the transfer completed, whatever the status.
    // Touches neither the last error nor the status.
    [[nodiscard]] bool Probe(const std::string& url, int seconds);

    // Appends text to out, percent-encoding control bytes, space, DEL, every byte from 0x80 on,
    // the characters % < > { } | \ " ^ ` and the caller's extra characters.
    static void UrlEncode(std::string_view text, std::string_view extra, std::string& out);

    // The reply limit of a new client. Everything the program asks for with this client is a
    // short text, a JSON reply or a small file; 8 MiB is far above any of them and still keeps a
    // server (or anyone answering for it on the path) from filling memory or disk.
    static constexpr size_t kMaxReplyBytes = 8u << 20;
    // The most bytes of a reply body the later transfers keep (0: kMaxReplyBytes again).
    void SetReplyLimit(size_t bytes) { m_replyLimit = bytes ? bytes : kMaxReplyBytes; }

    // Called about once a second and whenever data moves during each later transfer, on the
    // transfer's thread; when it returns true the transfer ends at once as failed. An owner's stop
    // reaches a worker's transfer this way. An empty function removes the check.
    void SetAbortCheck(std::function<bool()> check) { m_abortCheck = std::move(check); }

    const std::string& GetLastError() const { return m_lastError; }
    int GetStatus() const { return m_status; }

private:
    bool Perform(const std::string& url, const std::string& body, const std::string& method,
                 std::string& response, int seconds, bool json);
    void ResetHandle(const std::string& url, int seconds);
    bool StartTextTransfer(const std::string& url, std::string& response, int seconds);
    bool SetMethod(const std::string& method, const std::string& body);
    static int OnProgress(void* self, long long, long long, long long, long long);
    // Where a reply body goes, and how much of it may come.
    struct Sink {
        std::string* text = nullptr;
        FILE* file = nullptr;
        size_t limit = 0;
        size_t received = 0;
        bool over = false;  // the reply went past the limit and was abandoned
    };
    static size_t OnWrite(char* data, size_t size, size_t count, void* sink);
    // After a transfer: notes (and logs once) a reply over the limit; the code to go on with.
    int FinishSink(int rc, const std::string& url);

    std::string m_lastError;
    Sink m_sink;
    size_t m_replyLimit = kMaxReplyBytes;
    CURL* m_curl = nullptr;
    int m_status = 0;
    int m_includeHeaders = 0;
    std::function<bool()> m_abortCheck;
};

// Appends value as upper-case hexadecimal, zero-padded to width ("%0*X").
void AppendHex(std::string& out, unsigned long value, int width);
std::string AppendHex(unsigned long value, int width);

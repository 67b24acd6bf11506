/*
 * Runs HTTP transfers through one reusable libcurl easy handle and delivers each reply body to a
 * caller's string, to a file, or nowhere. A transfer first wipes the handle with ResetHandle, then
 * sets its own options, performs, and reads the status; options set before the reset would be
 * lost. Reply bytes that are kept pass through OnWrite, which counts them in m_sink against the
 * limit, and FinishSink must then see the result code before anyone acts on it. Handle, sink, last
 * error and status are shared by all transfers of a client, so one client serves one transfer at a
 * time.
 */
#include "foundation/HttpClient.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/Logger.h"
#include "platform/paths/FileSafety.h"
#include "platform/paths/Paths.h"

namespace fs = std::filesystem;

namespace {

// Only the web's own protocols: a URL or a redirect must never reach file://, ftp:// or the
// other schemes libcurl knows.
constexpr const char* kAllowedProtocols = "http,https";

// Download leaves this text in m_lastError when the target path cannot be resolved or its
// temporary file cannot be opened.
const char* kFileOpenFailed = "文件打开失败";
const char* kReplyTooLong = "reply over its size limit";

// Frees a header list on every way out of the function that holds it, early returns included.
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;

// Reporting the full byte count tells libcurl that the data was consumed; a smaller number would
// end the transfer as failed.
size_t Discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// A new, empty file beside `target`, created with the mode an ordinary create would give it.
// The name is hidden and unique, so that a reader never takes it for the finished file.
FILE* OpenTempBeside(const fs::path& target, fs::path& tempPath) {
    const int fd = zeva::platform::CreateTempBeside(target, 0666, &tempPath);
    if (fd < 0)
        return nullptr;
    // On success the stream owns the descriptor, so fclose alone closes it. On failure the
    // descriptor is still ours, and both it and the empty file must go.
    FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        ::close(fd);
        ::unlink(tempPath.c_str());
    }
    return file;
}

}  // namespace

// call_once makes simultaneous first callers wait for a single curl_global_init. Its result is
// kept, so a later call reports the outcome of that first one.
bool CHttpClient::GlobalInit() {
    static std::once_flag once;
    static CURLcode result = CURLE_FAILED_INIT;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result == CURLE_OK;
}

// The handle may be null after this. The constructor reports nothing; the transfers check m_curl
// themselves and return false.
CHttpClient::CHttpClient() {
    GlobalInit();
    m_curl = curl_easy_init();
}

CHttpClient::~CHttpClient() {
    if (m_curl)
        curl_easy_cleanup(m_curl);
}

// The reset drops every option of the previous transfer, including pointers to a body or header
// list that may be gone by now, but keeps open connections for reuse. m_curl must not be null
// here.
void CHttpClient::ResetHandle(const std::string& url, int seconds) {
    curl_easy_reset(m_curl);
    curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
    // Without this, libcurl may use signals for its timeouts, which does not suit a program with
    // several threads.
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, static_cast<long>(seconds));
    curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
    curl_easy_setopt(m_curl, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
    // A declared length over the limit ends the transfer before its body; the running count in
    // OnWrite catches a reply without one.
    curl_easy_setopt(m_curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_replyLimit));
    // The byte count and the over flag start afresh for each transfer. Callers set the text or
    // file of the sink after this call, since it clears both.
    m_sink = Sink{};
    m_sink.limit = m_replyLimit;
    // libcurl calls the progress function only when NOPROGRESS is 0, so a client without a check
    // pays nothing for it.
    if (m_abortCheck) {
        curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, &CHttpClient::OnProgress);
        curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 0L);
    }
}

// A result other than 0 makes libcurl abandon the transfer, which then fails like any other broken
// one.
int CHttpClient::OnProgress(void* self, long long, long long, long long, long long) {
    const auto* client = static_cast<const CHttpClient*>(self);
    return client->m_abortCheck && client->m_abortCheck() ? 1 : 0;
}

// Expects a handle fresh from ResetHandle. The body is used for "post" and "put" only; "get" and
// "delete" ignore it.
bool CHttpClient::SetMethod(const std::string& method, const std::string& body) {
    if (method == "get") {
        curl_easy_setopt(m_curl, CURLOPT_HTTPGET, 1L);
    } else if (method == "post") {
        curl_easy_setopt(m_curl, CURLOPT_POST, 1L);
        // The explicit size lets a body with zero bytes inside go out whole; libcurl would
        // otherwise stop at the first one. POSTFIELDS keeps only the pointer, so body must stay
        // unchanged until the transfer has ended.
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, body.c_str());
    } else if (method == "put") {
        // POSTFIELDS below makes this a POST with a body; the custom request only swaps the verb
        // that is sent.
        curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, body.c_str());
    } else if (method == "delete") {
        curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, "DELETE");
    } else {
        return false;
    }
    return true;
}

// Readies the handle for a transfer whose reply body is collected in `response`.
bool CHttpClient::StartTextTransfer(const std::string& url, std::string& response, int seconds) {
    // The response is emptied before the URL and body are read, so it must not be the same string
    // object as either of them. It is also empty when the call fails for want of a handle.
    response.clear();
    response.reserve(16384);
    if (!m_curl) {
        m_lastError = curl_easy_strerror(CURLE_FAILED_INIT);
        return false;
    }
    ResetHandle(url, seconds);
    m_sink.text = &response;
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &CHttpClient::OnWrite);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &m_sink);
    return true;
}

// Common path of the plain and JSON requests. On a broken transfer the response is emptied; with a
// status other than 200 the result is false too, but the reply body stays in response and
// GetStatus gives the code. Redirects are not followed, so a 302 counts as such a failure.
bool CHttpClient::Perform(const std::string& url, const std::string& body, const std::string& method,
                          std::string& response, int seconds, bool json) {
    if (!StartTextTransfer(url, response, seconds))
        return false;
    curl_easy_setopt(m_curl, CURLOPT_HEADER, static_cast<long>(m_includeHeaders));

    // libcurl does not copy the list, so it has to outlive curl_easy_perform. The handle's stale
    // pointer is dropped by the next ResetHandle.
    SlistPtr headers;
    if (json) {
        headers.reset(curl_slist_append(nullptr, "Content-Type:application/json;charset=UTF-8"));
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, headers.get());
    }
    if (!SetMethod(method, body))
        return false;

    CURLcode rc = static_cast<CURLcode>(FinishSink(curl_easy_perform(m_curl), url));
    if (rc != CURLE_OK) {
        // When the limit was passed, FinishSink has already stored its own message, which
        // libcurl's general text must not replace.
        if (!m_sink.over)
            m_lastError = curl_easy_strerror(rc);
        response.clear();
        return false;
    }
    long status = 0;
    rc = curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_OK)
        m_status = static_cast<int>(status);
    if (rc == CURLE_OK && status == 200)
        return true;
    m_lastError = curl_easy_strerror(rc);
    return false;
}

bool CHttpClient::Request(const std::string& url, const std::string& body, const std::string& method,
                          std::string& response, int seconds) {
    return Perform(url, body, method, response, seconds, false);
}

bool CHttpClient::RequestJson(const std::string& url, const std::string& body, const std::string& method,
                              std::string& response, int seconds) {
    return Perform(url, body, method, response, seconds, true);
}

bool CHttpClient::Get(const std::string& url, std::string& response, int seconds) {
    return Request(url, std::string(), "get", response, seconds);
}

bool CHttpClient::Post(const std::string& url, const std::string& body, std::string& response, int seconds) {
    return Request(url, body, "post", response, seconds);
}

bool CHttpClient::Put(const std::string& url, const std::string& body, std::string& response, int seconds) {
    return Request(url, body, "put", response, seconds);
}

bool CHttpClient::Delete(const std::string& url, std::string& response, int seconds) {
    return Request(url, std::string(), "delete", response, seconds);
}

bool CHttpClient::PostJson(const std::string& url, const std::string& body, std::string& response,
                           int seconds) {
    return RequestJson(url, body, "post", response, seconds);
}

// Unlike Perform, this returns true for any status, so a 404 page arrives in response and the
// caller has to look at GetStatus.
bool CHttpClient::RequestHttps(const std::string& url, const std::string& body, const std::string& method,
                               std::string& response, int seconds, const char* caFile) {
    if (!StartTextTransfer(url, response, seconds))
        return false;
    if (!SetMethod(method, body))
        return false;

    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate's name matches the host of the URL.
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, 2L);
    std::string caPath;
    if (caFile) {
        // A caFile that cannot be resolved fails the request instead of falling back to the
        // default trust store.
        std::optional<fs::path> native = zeva::platform::NativePath(caFile);
        if (!native) {
            m_lastError = curl_easy_strerror(CURLE_SSL_CACERT_BADFILE);
            return false;
        }
        caPath = native->string();
        curl_easy_setopt(m_curl, CURLOPT_CAINFO, caPath.c_str());
    }

    CURLcode rc = static_cast<CURLcode>(FinishSink(curl_easy_perform(m_curl), url));
    if (rc != CURLE_OK) {
        if (!m_sink.over)
            m_lastError = curl_easy_strerror(rc);
        response.clear();
        return false;
    }
    long status = 0;
    rc = curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK) {
        m_lastError = curl_easy_strerror(rc);
        return false;
    }
    m_status = static_cast<int>(status);
    return true;
}

bool CHttpClient::GetHttps(const std::string& url, std::string& response, int seconds, const char* caFile) {
    return RequestHttps(url, std::string(), "get", response, seconds, caFile);
}

bool CHttpClient::PostHttps(const std::string& url, const std::string& body, std::string& response,
                            int seconds, const char* caFile) {
    return RequestHttps(url, body, "post", response, seconds, caFile);
}

// The order matters: write to the temporary file, close it, check the status, and only then
// rename. Each failure after the file was opened removes it, so no temporary file is left for the
// caller to deal with.
bool CHttpClient::Download(const std::string& url, const std::string& filePath, int seconds) {
    m_status = 0;
    std::optional<fs::path> target = zeva::platform::NativePath(filePath);
    fs::path tempPath;
    FILE* file = target ? OpenTempBeside(*target, tempPath) : nullptr;
    if (!file) {
        m_lastError = kFileOpenFailed;
        return false;
    }
    if (!m_curl) {
        std::fclose(file);
        ::unlink(tempPath.c_str());
        m_lastError = curl_easy_strerror(CURLE_FAILED_INIT);
        return false;
    }

    ResetHandle(url, seconds);
    m_sink.file = file;
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &CHttpClient::OnWrite);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &m_sink);
    // Of the transfers here only this one follows redirects; the status judged below is that of
    // the last answer.
    curl_easy_setopt(m_curl, CURLOPT_FOLLOWLOCATION, 1L);

    CURLcode rc = static_cast<CURLcode>(FinishSink(curl_easy_perform(m_curl), url));
    // A file that cannot be flushed is as incomplete as a transfer that broke off.
    if (std::fclose(file) != 0 && rc == CURLE_OK)
        rc = CURLE_WRITE_ERROR;
    long status = 0;
    if (rc == CURLE_OK)
        rc = curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_OK) {
        // Stored before the range check, so after a 404 the caller gets false, the old file and
        // the status 404.
        m_status = static_cast<int>(status);
        // An error page is not the file that was asked for: keep the last good one.
        if (status < 200 || status > 299)
            rc = CURLE_HTTP_RETURNED_ERROR;
    }
    if (rc != CURLE_OK) {
        if (!m_sink.over)
            m_lastError = curl_easy_strerror(rc);
        ::unlink(tempPath.c_str());
        return false;
    }
    // Both names lie in the same folder, so the rename swaps the file in one step and a reader
    // sees either the old content or the complete new one.
    if (::rename(tempPath.c_str(), target->c_str()) != 0) {
        m_lastError = std::strerror(errno);
        ::unlink(tempPath.c_str());
        return false;
    }
    return true;
}

bool CHttpClient::Probe(const std::string& url, int seconds) {
    if (!m_curl)
        return false;
    // ResetHandle applies the client's reply limit, so it has to come before the 0 below, which
    // switches libcurl's size check off. Discard does not count into m_sink, so no limit applies
    // to the body.
    ResetHandle(url, seconds);
    // The body is thrown away as it comes and the time limit bounds it: any answer shows the
    // server is there, whatever its length.
    curl_easy_setopt(m_curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(m_curl, CURLOPT_HTTPGET, 1L);
    return curl_easy_perform(m_curl) == CURLE_OK;
}

size_t CHttpClient::OnWrite(char* data, size_t size, size_t count, void* target) {
    auto* sink = static_cast<Sink*>(target);
    const size_t n = size * count;
    // Compares with the room left instead of adding up, so the sum cannot wrap around. With a
    // limit of 100 and 90 received, 10 more bytes are accepted and 11 are refused; the refused
    // block is dropped whole.
    if (n > sink->limit - std::min(sink->limit, sink->received)) {
        sink->over = true;
        return 0;  // libcurl ends the transfer as failed; nothing more is read
    }
    sink->received += n;
    if (sink->file) {
        // A short write (a full disk) must end the transfer, or a cut file would count as complete.
        return std::fwrite(data, 1, n, sink->file);
    }
    // An exception must not travel through libcurl's C code.
    try {
        sink->text->append(data, n);
    } catch (...) {
        return 0;  // out of memory: libcurl ends the transfer as failed
    }
    return n;
}

// Turns both forms of an oversized reply, the count in OnWrite and libcurl's refusal of a declared
// length, into one state: over set, message stored, result not CURLE_OK. Other results pass
// through unchanged.
int CHttpClient::FinishSink(int rc, const std::string& url) {
    if (!m_sink.over && rc != CURLE_FILESIZE_EXCEEDED)
        return rc;
    m_sink.over = true;  // also when libcurl refused a declared length before any body came
    m_lastError = kReplyTooLong;
    // The address without its query: where the reply came from, never what was asked.
    CLogger::GetInstance()->Warning("HTTP: the reply of %s was longer than %zu bytes and was abandoned",
                                    url.substr(0, url.find('?')).c_str(), m_sink.limit);
    return rc == CURLE_OK ? CURLE_WRITE_ERROR : rc;
}

// Letters, digits and - . _ ~ are never escaped, even when listed in extra. Separators such as "/"
// and "&" pass unless extra names them: "a/b&c" with extra "&" gives "a/b%26c". Since "%" is
// always escaped, text that is already encoded gets encoded again, "%20" becoming "%2520".
void CHttpClient::UrlEncode(std::string_view text, std::string_view extra, std::string& out) {
    static constexpr std::string_view kAlwaysEscaped = "%<>{}|\\\"^`";
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 on are negative and would fail the range tests; as
        // unsigned, 0xC3 is 195 and becomes "%C3".
        auto byte = static_cast<unsigned char>(ch);
        bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                     (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        bool escape =
            !plain && (byte <= 32 || byte >= 127 || kAlwaysEscaped.find(ch) != std::string_view::npos ||
                       extra.find(ch) != std::string_view::npos);
        if (escape) {
            out += '%';
            AppendHex(out, byte, 2);
        } else {
            out += ch;
        }
    }
}

// The first snprintf only measures, the second writes. Width is a minimum and cuts nothing: at
// width 2, 10 gives "0A" and 511 gives "1FF".
void AppendHex(std::string& out, unsigned long value, int width) {
    int len = std::snprintf(nullptr, 0, "%0*lX", width, value);
    if (len <= 0)
        return;
    std::string text(static_cast<size_t>(len) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%0*lX", width, value);
    // Removes the terminating zero that snprintf needed room for, so it does not end up inside
    // out.
    text.pop_back();
    out += text;
}

std::string AppendHex(unsigned long value, int width) {
    std::string out;
    AppendHex(out, value, width);
    return out;
}

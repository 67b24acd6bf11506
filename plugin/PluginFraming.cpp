#include "plugin/PluginFraming.h"

#include <cstdint>
#include <optional>

#include "platform/text/AsciiText.h"

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kContentLength = "content-length:";
// A method name longer than this is no HTTP request.
constexpr std::size_t kLongestMethod = 16;

// True while the text can still be the start of an HTTP request line ("POST /..."): a method of
// capital letters followed by a blank, or the first letters of one.
bool MayBeRequestLine(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && i < kLongestMethod && text[i] >= 'A' && text[i] <= 'Z')
        ++i;
    return i > 0 && (i == text.size() || text[i] == ' ');
}

// The first header line of `headers` (the request up to its blank line) whose name is `name`
// (colon included, any case), with blanks before its value removed; none when no line names it.
std::optional<std::string_view> HeaderValue(std::string_view headers, std::string_view name) {
    std::size_t pos = headers.find("\r\n");
    while (pos != std::string_view::npos) {
        std::string_view line = headers.substr(pos + 2);
        const std::size_t next = line.find("\r\n");
        line = line.substr(0, next);
        if (zeva::platform::StartsWithNoCase(line, name)) {
            std::string_view v = line.substr(name.size());
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
                v.remove_prefix(1);
            return v;
        }
        pos = next == std::string_view::npos ? next : pos + 2 + next;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::size_t> DeclaredRequestLength(std::string_view received) {
    const std::size_t end = received.find(kHeaderEnd);
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::optional<std::string_view> v = HeaderValue(received.substr(0, end), kContentLength);
    if (!v)
        return std::nullopt;
    std::size_t n = 0, digits = 0;
    for (char ch : *v) {
        if (ch < '0' || ch > '9')
            break;
        if (n > (SIZE_MAX - 9) / 10 - end - kHeaderEnd.size())
            return std::nullopt;  // longer than any limit: read up to the limit
        n = n * 10 + static_cast<std::size_t>(ch - '0');
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    return end + kHeaderEnd.size() + n;
}

RequestProgress AssessRequest(std::string_view received, bool peerEnded, std::size_t limit) {
    if (peerEnded || received.size() >= limit)
        return RequestProgress::Complete;
    if (std::optional<std::size_t> declared = DeclaredRequestLength(received))
        return received.size() >= *declared ? RequestProgress::Complete : RequestProgress::Waiting;
    const bool headersEnded = received.find(kHeaderEnd) != std::string_view::npos;
    if (!headersEnded && MayBeRequestLine(received))
        return RequestProgress::Waiting;
    return RequestProgress::QuietEnds;
}

std::string_view RequestOrigin(std::string_view received) {
    const std::size_t end = received.find(kHeaderEnd);
    if (end == std::string_view::npos)
        return {};
    std::string_view v = HeaderValue(received.substr(0, end), "Origin:").value_or(std::string_view());
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
    return v;
}

std::string_view RequestBytes(std::string_view received) {
    std::optional<std::size_t> declared = DeclaredRequestLength(received);
    if (declared && received.size() > *declared)
        received = received.substr(0, *declared);
    return received;
}

std::optional<std::string_view> HandOverText(std::string_view request) {
    request = request.substr(0, request.find('\0'));
    const std::size_t key = request.find(PLUGIN_FUNCTION_KEY);
    if (key == std::string_view::npos)
        return std::nullopt;
    return request.substr(key >= 2 ? key - 2 : 0);
}

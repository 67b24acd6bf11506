#include "plugin/PluginSite.h"

#include <arpa/inet.h>
#include <libpsl.h>

#include <algorithm>

namespace {

const psl_ctx_t* PublicSuffixes() {
    // The newer of the library's own list and the system's (Debian's publicsuffix package); kept
    // for the whole run, and only read from then on, so any thread may use it.
    static const psl_ctx_t* const list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return list;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch; });
    return out;
}

bool IsIpv4(const std::string& host) {
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

}  // namespace

std::string SiteOfOrigin(std::string_view origin) {
    const std::size_t separator = origin.find("://");
    if (origin.empty() || separator == std::string_view::npos || separator == 0)
        return std::string(origin);
    const std::string scheme = Lower(origin.substr(0, separator));
    std::string_view rest = origin.substr(separator + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (rest.find('@') != std::string_view::npos)
        return std::string(origin);  // no origin carries user information
    std::string host;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return std::string(origin);
        return scheme + "://" + Lower(rest.substr(0, close + 1));  // an IPv6 address
    }
    const std::size_t colon = rest.find(':');
    if (colon != std::string_view::npos &&
        rest.substr(colon + 1).find_first_not_of("0123456789") != std::string_view::npos)
        return std::string(origin);  // a port is digits, and a name holds no colon
    host = Lower(rest.substr(0, colon));
    // Letters, digits, '-', '_', '.' and the bytes of a name in UTF-8; a text with anything else is
    // no host name and stands for itself.
    const bool nameBytes = std::all_of(host.begin(), host.end(), [](char ch) {
        const auto b = static_cast<unsigned char>(ch);
        return b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
               b == '.';
    });
    if (!nameBytes)
        return std::string(origin);
    while (!host.empty() && host.back() == '.')
        host.pop_back();  // the fully qualified form of the same name
    if (host.empty())
        return std::string(origin);
    if (IsIpv4(host) || host.find('.') == std::string::npos)
        return scheme + "://" + host;
    const psl_ctx_t* list = PublicSuffixes();
    const char* registrable = list ? psl_registrable_domain(list, host.c_str()) : nullptr;
    // No registrable part: the host is a public suffix itself ("github.io"), a site of its own.
    return scheme + "://" + (registrable ? std::string(registrable) : host);
}

// The request-completeness rules of the plug-in intake on arbitrary bytes: the input is what a
// connection received, its first byte saying whether the peer ended its sending side. Checks that
// the request is a prefix of what came, that the hand-over is a piece of it holding the key, and
// that a whole request stays whole as more bytes follow, and that the site of the request's Origin
// is its own site.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plugin/PluginFraming.h"
#include "plugin/PluginSite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const bool peerEnded = data[0] & 1;
    std::string_view received(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t limit = 4096;
    RequestProgress progress = AssessRequest(received, peerEnded, limit);
    std::string_view request = RequestBytes(received);
    if (request.data() != received.data() || request.size() > received.size())
        std::abort();
    if (std::optional<std::string_view> text = HandOverText(request)) {
        if (text->data() < request.data() || text->data() + text->size() > request.data() + request.size())
            std::abort();
        if (text->find(PLUGIN_FUNCTION_KEY) > 2 || text->find('\0') != std::string_view::npos)
            std::abort();
    }
    const std::string site = SiteOfOrigin(RequestOrigin(request));
    if (SiteOfOrigin(site) != site)
        std::abort();
    // More bytes never make a whole request incomplete again.
    if (progress == RequestProgress::Complete && !peerEnded && received.size() < limit) {
        if (AssessRequest(std::string(received) + "tail", false, limit) != RequestProgress::Complete)
            std::abort();
    }
    return 0;
}

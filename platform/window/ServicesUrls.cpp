/*
 * Hands http and https addresses to the desktop's opener, started as a separate process without a
 * shell. OpenUrl checks the address before whichever opener is set sees it, and XdgOpener checks
 * again because Urls() can be called directly. True from XdgOpener means that the process was
 * started, not that a page was shown.
 */
#include "platform/window/Services.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>
#include <thread>

#include "platform/text/AsciiText.h"

extern char** environ;

namespace zeva::platform {
namespace {

class XdgOpener : public UrlOpener {
public:
    bool Open(const std::string& url) override {
        if (!IsWebAddress(url)) {
            return false;
        }
        static const char kOpener[] = "/usr/bin/xdg-open";
        if (::access(kOpener, X_OK) != 0) {
            return false;
        }
        std::string arg0 = "xdg-open";
        std::string arg1 = url;
        char* argv[] = {arg0.data(), arg1.data(), nullptr};
        pid_t pid = 0;
        if (::posix_spawn(&pid, kOpener, nullptr, nullptr, argv, environ) != 0) {
            return false;
        }
        // Waiting on a detached thread lets Open return at once and still reaps the child, which
        // would otherwise stay a zombie.
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return true;
    }
};

XdgOpener g_xdg;
std::atomic<UrlOpener*> g_urls{nullptr};

}  // namespace

bool IsWebAddress(const std::string& url) {
    // The scheme alone is no address.
    auto startsNoCase = [&](std::string_view prefix) {
        return url.size() > prefix.size() && StartsWithNoCase(url, prefix);
    };
    if (!startsNoCase("http://") && !startsNoCase("https://")) {
        return false;
    }
    // Read as unsigned, bytes from 0x80 up pass, so UTF-8 text is accepted; as negative chars they
    // would fall under 0x20.
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

UrlOpener& Urls() {
    UrlOpener* u = g_urls.load();
    return u ? *u : g_xdg;
}
void SetUrlOpener(UrlOpener* opener) {
    g_urls = opener;
}
bool OpenUrl(const std::string& url) {
    return IsWebAddress(url) && Urls().Open(url);
}

}  // namespace zeva::platform

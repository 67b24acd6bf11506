/*
 * Keeps a process-wide list of the recording backends alive and installs the factory that makes
 * them. Constructing RecordingWebBrowsers sets that factory; each backend then adds itself to the
 * list, so a test can find it through Made and read what it was asked to show.
 */
#include "tests/support/RecordingWebBrowser.h"

#include <algorithm>
#include <mutex>

namespace zeva::platform::dui {
namespace {

std::mutex g_mutex;
// Raw pointers without ownership: a backend leaves the list as it is destroyed, so a pointer from
// Made is good only while its browser control lives.
std::vector<RecordingWebBrowserBackend*> g_made;

}  // namespace

RecordingWebBrowserBackend::RecordingWebBrowserBackend() : widget_(new QWidget) {
    std::lock_guard lock(g_mutex);
    g_made.push_back(this);
}

RecordingWebBrowserBackend::~RecordingWebBrowserBackend() {
    {
        std::lock_guard lock(g_mutex);
        g_made.erase(std::remove(g_made.begin(), g_made.end(), this), g_made.end());
    }
    // If a Qt parent has already deleted the widget, the QPointer is null and this does nothing.
    delete widget_.data();
}

QWidget* RecordingWebBrowserBackend::Widget() {
    return widget_;
}

void RecordingWebBrowserBackend::Navigate(const std::string& url) {
    navigations.push_back(url);
    if (autoComplete) {
        Complete();
    }
}

void RecordingWebBrowserBackend::Complete() {
    if (onLoaded && !navigations.empty()) {
        onLoaded(navigations.back());
    }
}

std::vector<RecordingWebBrowserBackend*> RecordingWebBrowserBackend::Made() {
    std::lock_guard lock(g_mutex);
    return g_made;
}

RecordingWebBrowsers::RecordingWebBrowsers() {
    SetWebBrowserBackendFactory([] { return std::make_unique<RecordingWebBrowserBackend>(); });
}

RecordingWebBrowsers::~RecordingWebBrowsers() {
    SetWebBrowserBackendFactory(nullptr);
}

}  // namespace zeva::platform::dui

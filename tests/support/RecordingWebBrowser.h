// A browser backend that records navigations; a page "finishes" when Complete() is called, or at
// once with autoComplete. RecordingWebBrowsers puts it in place for its lifetime, as every fake of
// tests/support does.
#pragma once

#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

#include "platform/dui/WebBrowser.h"

namespace zeva::platform::dui {

class RecordingWebBrowserBackend : public WebBrowserBackend {
public:
    RecordingWebBrowserBackend();
    ~RecordingWebBrowserBackend() override;
    QWidget* Widget() override;
    void SetOptions(const WebViewOptions& options) override { this->options = options; }
    void Navigate(const std::string& url) override;
    void Complete();  // finishes the last navigation
    void StyleBody(const PageBodyStyle& style) override { bodyStyles.push_back(style); }
    std::vector<std::string> navigations;
    std::vector<PageBodyStyle> bodyStyles;  // each restyling of the page shown
    WebViewOptions options;
    bool autoComplete = false;

    // The backends made since the last call, for tests.
    static std::vector<RecordingWebBrowserBackend*> Made();

private:
    QPointer<QWidget> widget_;
};

// While it lives, every browser control made gets a recording backend.
class RecordingWebBrowsers {
public:
    RecordingWebBrowsers();
    ~RecordingWebBrowsers();
    RecordingWebBrowsers(const RecordingWebBrowsers&) = delete;
    RecordingWebBrowsers& operator=(const RecordingWebBrowsers&) = delete;
};

}  // namespace zeva::platform::dui

// The web browser control: a page view behind a backend. The program installs a real HTML view
// (platform/webview); without one a control shows an empty area and its pages never finish
// loading. Tests install a recording backend (tests/support/RecordingWebBrowser.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dui/UIControls.h"

class QWidget;

namespace zeva::platform::dui {

// The document host's information, as the browser's event handler fills it.
constexpr unsigned DOCHOSTUIFLAG_DIALOG = 0x1;
constexpr unsigned DOCHOSTUIFLAG_DISABLE_HELP_MENU = 0x2;
constexpr unsigned DOCHOSTUIFLAG_NO3DBORDER = 0x4;
constexpr unsigned DOCHOSTUIFLAG_SCROLL_NO = 0x8;
constexpr unsigned DOCHOSTUIFLAG_THEME = 0x40000;
constexpr unsigned DOCHOSTUIFLAG_NO3DOUTERBORDER = 0x200000;

struct DOCHOSTUIINFO {
    unsigned cbSize = 0;
    unsigned dwFlags = 0;
    unsigned dwDoubleClick = 0;
};

class CWebBrowserEventHandler {
public:
    virtual ~CWebBrowserEventHandler() = default;
    virtual void NavigateComplete2(const std::string& url) {}
    virtual long GetHostInfo(DOCHOSTUIINFO* info) { return 0; }
};

// What the view is allowed to do, from the host flags.
struct WebViewOptions {
    bool scrollBars = true;
    bool contextMenu = true;
    bool localFileAccess = false;  // pages never read local files
};

// How a loaded page's body is restyled: its "scroll" switched off, and style properties (names of
// letters and "-", values of letters, digits, " ", "#", "%", "." and "-"; others are left out).
struct PageBodyStyle {
    bool noScroll = false;
    std::vector<std::pair<std::string, std::string>> css;
};

class WebBrowserBackend {
public:
    virtual ~WebBrowserBackend() = default;
    virtual QWidget* Widget() = 0;
    virtual void SetOptions(const WebViewOptions& options) = 0;
    virtual void Navigate(const std::string& url) = 0;
    // Restyles the body of the page now shown (called after it has loaded).
    virtual void StyleBody(const PageBodyStyle& style) {}
    // Called by the backend when a page has finished loading.
    std::function<void(const std::string& url)> onLoaded;
};

using WebBrowserBackendFactory = std::function<std::unique_ptr<WebBrowserBackend>()>;
void SetWebBrowserBackendFactory(WebBrowserBackendFactory factory);  // empty restores the default
// False while new controls get no page view (the default).
bool HasWebBrowserBackendFactory();

// Readies a top-level window, before it is first shown, for the page views its controls will make.
// A page view draws through a texture: a window not made for that is destroyed and made again when
// its first view appears, and whatever knew the old window (the boxes it owns, the window manager's
// placing) is left with one that no longer exists. Installed with the page view; nothing without.
using WebBrowserWindowPreparer = std::function<void(QWidget* window)>;
void SetWebBrowserWindowPreparer(WebBrowserWindowPreparer preparer);  // empty: none
// Calls the preparer once for `window` while the window has not been created yet.
void PrepareWindowForWebBrowsers(QWidget* window);

// The page view (and with it the browser engine and its processes) is made when the control is
// first shown: a program that starts hidden in the tray runs no engine until its window appears.
// Until then the control keeps the address it was last asked to show and navigates there once the
// view exists.
class CWebBrowserUI : public CControlUI {
public:
    CWebBrowserUI();
    ~CWebBrowserUI() override;
    std::string GetClass() const override { return "WebBrowserUI"; }
    void SetWebBrowserEventHandler(CWebBrowserEventHandler* handler);
    void Navigate2(const std::string& url);
    // Restyles the body of the page now shown; the event handler calls it once a page has loaded.
    void StyleBody(const PageBodyStyle& style);
    void SetAttribute(const std::string& name, const std::string& value) override;
    // The page view, made now when the control has not been shown yet.
    WebBrowserBackend* Backend();
    const WebViewOptions& Options() const { return m_options; }

private:
    class ShowWatch;
    void ApplyHostInfo();
    std::unique_ptr<WebBrowserBackend> m_backend;
    std::unique_ptr<ShowWatch> m_showWatch;
    std::string m_pendingUrl;  // the address asked for before the view exists
    CWebBrowserEventHandler* m_handler = nullptr;
    WebViewOptions m_options;
};

CControlUI* MakeWebBrowser();

}  // namespace zeva::platform::dui

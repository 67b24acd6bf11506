#include "platform/dui/WebBrowser.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <mutex>

namespace zeva::platform::dui {
namespace {

std::mutex g_mutex;
WebBrowserBackendFactory g_factory;

// What a control shows while no page view is installed: an empty area.
class BlankWebBrowserBackend : public WebBrowserBackend {
public:
    BlankWebBrowserBackend() : widget_(new QWidget) {}
    ~BlankWebBrowserBackend() override { delete widget_.data(); }
    QWidget* Widget() override { return widget_; }
    void SetOptions(const WebViewOptions&) override {}
    void Navigate(const std::string&) override {}

private:
    QPointer<QWidget> widget_;
};

}  // namespace

void SetWebBrowserBackendFactory(WebBrowserBackendFactory factory) {
    std::lock_guard lock(g_mutex);
    g_factory = std::move(factory);
}

bool HasWebBrowserBackendFactory() {
    std::lock_guard lock(g_mutex);
    return static_cast<bool>(g_factory);
}

CWebBrowserUI::CWebBrowserUI() {
    WebBrowserBackendFactory factory;
    {
        std::lock_guard lock(g_mutex);
        factory = g_factory;
    }
    m_backend = factory ? factory() : nullptr;
    if (!m_backend) {
        m_backend = std::make_unique<BlankWebBrowserBackend>();
    }
    auto* layout = new QVBoxLayout(Widget());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_backend->Widget());
    m_backend->onLoaded = [this](const std::string& url) {
        if (m_handler) {
            m_handler->NavigateComplete2(url);
        }
    };
    m_backend->SetOptions(m_options);
}

CWebBrowserUI::~CWebBrowserUI() {
    // The backend's widget lives inside ours; take it out before either goes.
    if (m_backend) {
        if (QWidget* w = m_backend->Widget()) {
            w->setParent(nullptr);
        }
        m_backend.reset();
    }
}

void CWebBrowserUI::SetWebBrowserEventHandler(CWebBrowserEventHandler* handler) {
    m_handler = handler;
    ApplyHostInfo();
}

void CWebBrowserUI::ApplyHostInfo() {
    DOCHOSTUIINFO info;
    info.cbSize = sizeof info;
    if (m_handler) {
        m_handler->GetHostInfo(&info);
    }
    m_options.scrollBars = !(info.dwFlags & DOCHOSTUIFLAG_SCROLL_NO);
    m_options.contextMenu = !(info.dwFlags & (DOCHOSTUIFLAG_DISABLE_HELP_MENU | DOCHOSTUIFLAG_DIALOG));
    m_options.localFileAccess = false;
    m_backend->SetOptions(m_options);
}

void CWebBrowserUI::Navigate2(const std::string& url) {
    m_backend->Navigate(url);
}

void CWebBrowserUI::StyleBody(const PageBodyStyle& style) {
    m_backend->StyleBody(style);
}

void CWebBrowserUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "homepage") {
        Navigate2(value);
    }
    CControlUI::SetAttribute(name, value);
}

CControlUI* MakeWebBrowser() {
    return new CWebBrowserUI;
}

}  // namespace zeva::platform::dui

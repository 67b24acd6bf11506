/*
 * Hosts a page view inside a control and puts off making it until the control's first show event
 * or a direct call to Backend(). Until then, options and the requested address collect in the
 * control; Backend() then takes the factory installed at that moment, applies the options and
 * navigates. Later calls go straight to the view, and its load reports travel back to the event
 * handler. A factory installed afterwards does not change a control that already has its view.
 */
#include "platform/dui/WebBrowser.h"

#include <QEvent>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <mutex>

namespace zeva::platform::dui {
namespace {

// Guards the two callbacks below. They are copied under the lock and called after its release: the
// mutex is not recursive, so a callback that used one of the setters here would otherwise
// deadlock.
std::mutex g_mutex;
WebBrowserBackendFactory g_factory;
WebBrowserWindowPreparer g_preparer;

// What a control shows while no page view is installed: an empty area.
class BlankWebBrowserBackend : public WebBrowserBackend {
public:
    BlankWebBrowserBackend() : widget_(new QWidget) {}
    ~BlankWebBrowserBackend() override { delete widget_.data(); }
    QWidget* Widget() override { return widget_; }
    void SetOptions(const WebViewOptions&) override {}
    void Navigate(const std::string&) override {}

private:
    // The control's layout gives this widget a Qt parent that may delete it first; the pointer
    // then turns null and the destructor's delete does nothing.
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

void SetWebBrowserWindowPreparer(WebBrowserWindowPreparer preparer) {
    std::lock_guard lock(g_mutex);
    g_preparer = std::move(preparer);
}

void PrepareWindowForWebBrowsers(QWidget* window) {
    if (!window || window->testAttribute(Qt::WA_WState_Created))
        return;
    WebBrowserWindowPreparer preparer;
    {
        std::lock_guard lock(g_mutex);
        preparer = g_preparer;
    }
    if (preparer)
        preparer(window);
}

// Makes the control's page view on its first show event.
class CWebBrowserUI::ShowWatch : public QObject {
public:
    explicit ShowWatch(CWebBrowserUI& owner) : owner_(owner) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show)
            owner_.Backend();
        // False lets the event go on to the widget, which must still handle its own show.
        return false;
    }

private:
    CWebBrowserUI& owner_;
};

CWebBrowserUI::CWebBrowserUI() : m_showWatch(std::make_unique<ShowWatch>(*this)) {
    auto* layout = new QVBoxLayout(Widget());
    layout->setContentsMargins(0, 0, 0, 0);
    Widget()->installEventFilter(m_showWatch.get());
}

WebBrowserBackend* CWebBrowserUI::Backend() {
    if (m_backend)
        return m_backend.get();
    Widget()->removeEventFilter(m_showWatch.get());
    WebBrowserBackendFactory factory;
    {
        std::lock_guard lock(g_mutex);
        factory = g_factory;
    }
    m_backend = factory ? factory() : nullptr;
    if (!m_backend) {
        m_backend = std::make_unique<BlankWebBrowserBackend>();
    }
    Widget()->layout()->addWidget(m_backend->Widget());
    // Reads m_handler at each load, so a handler set or replaced after the view was made still
    // gets the call.
    m_backend->onLoaded = [this](const std::string& url) {
        if (m_handler) {
            m_handler->NavigateComplete2(url);
        }
    };
    m_backend->SetOptions(m_options);
    if (!m_pendingUrl.empty()) {
        std::string url;
        // Empties the pending address before navigating, so it is used once.
        url.swap(m_pendingUrl);
        m_backend->Navigate(url);
    }
    return m_backend.get();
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

// Rebuilds the options from the handler's flags. With no handler the flags stay 0, which leaves
// scroll bars and context menu on; flags of 0x9 (0x8 and 0x1) turn both off.
void CWebBrowserUI::ApplyHostInfo() {
    DOCHOSTUIINFO info;
    info.cbSize = sizeof info;
    if (m_handler) {
        m_handler->GetHostInfo(&info);
    }
    m_options.scrollBars = !(info.dwFlags & DOCHOSTUIFLAG_SCROLL_NO);
    m_options.contextMenu = !(info.dwFlags & (DOCHOSTUIFLAG_DISABLE_HELP_MENU | DOCHOSTUIFLAG_DIALOG));
    m_options.localFileAccess = false;
    if (m_backend)
        m_backend->SetOptions(m_options);
}

// Before the view exists only the last address is kept, and an empty one cancels the pending
// navigation.
void CWebBrowserUI::Navigate2(const std::string& url) {
    if (m_backend)
        m_backend->Navigate(url);
    else
        m_pendingUrl = url;
}

void CWebBrowserUI::StyleBody(const PageBodyStyle& style) {
    // Called for a loaded page, which only a made view has.
    if (m_backend)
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

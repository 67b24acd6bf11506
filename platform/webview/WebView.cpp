#include "platform/webview/WebView.h"

#include <QCoreApplication>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <unistd.h>
#include <cstdlib>

namespace zeva::platform {
namespace {

class WebEngineBackend : public dui::WebBrowserBackend {
public:
    WebEngineBackend() : view_(new QWebEngineView) {
        QObject::connect(view_, &QWebEngineView::loadFinished, view_, [this](bool) {
            if (onLoaded) {
                onLoaded(view_->url().toString().toStdString());
            }
        });
        Apply();
    }
    ~WebEngineBackend() override { delete view_.data(); }
    QWidget* Widget() override { return view_; }
    void SetOptions(const dui::WebViewOptions& options) override {
        options_ = options;
        Apply();
    }
    void Navigate(const std::string& url) override {
        if (view_) {
            view_->load(QUrl(QString::fromUtf8(url.c_str())));
        }
    }

private:
    void Apply() {
        if (!view_) {
            return;
        }
        QWebEngineSettings* s = view_->settings();
        // Local pages (the notice page is a downloaded file) must not read other local files.
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, options_.localFileAccess);
        s->setAttribute(QWebEngineSettings::ShowScrollBars, options_.scrollBars);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        view_->setContextMenuPolicy(options_.contextMenu ? Qt::DefaultContextMenu : Qt::NoContextMenu);
    }
    QPointer<QWebEngineView> view_;
    dui::WebViewOptions options_;
};

}  // namespace

void PrepareWebEngine() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Chromium's sandbox cannot start for root; the program is not meant to run as root, but
    // headless test machines do.
    if (::geteuid() == 0) {
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    }
}

std::unique_ptr<dui::WebBrowserBackend> MakeWebEngineBackend() {
    return std::make_unique<WebEngineBackend>();
}

void InstallWebEngineBrowser() {
    dui::SetWebBrowserBackendFactory(MakeWebEngineBackend);
}

}  // namespace zeva::platform

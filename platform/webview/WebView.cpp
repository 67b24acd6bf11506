/*
 * Puts a Qt web view behind the browser control's back-end interface. The view is made with the
 * back end and handed out as a plain widget; the options are kept in the object and written to the
 * view, and a page's body is styled by a script run inside it. The view is held by a pointer that
 * turns null when Qt deletes it, after which loading, styling and setting options do nothing to
 * it.
 */
#include "platform/webview/WebView.h"

#include <QtWebEngineCore/qtwebenginecoreglobal.h>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace zeva::platform {
namespace {

class WebEngineBackend : public dui::WebBrowserBackend {
public:
    WebEngineBackend() : view_(new QWebEngineView) {
        // The load's result is ignored, so a failed load is reported too. The view is also the
        // connection's context, so the connection ends with it.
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
            // A local file is given by its path; anything else is an address.
            QString text = QString::fromUtf8(url.c_str());
            view_->load(text.startsWith('/') ? QUrl::fromLocalFile(text) : QUrl(text));
        }
    }

    void StyleBody(const dui::PageBodyStyle& style) override {
        if (!view_) {
            return;
        }
        // Only names and values of the safe characters reach the script: nothing here can end
        // the quoted texts or add statements.
        auto only = [](const std::string& s, const char* extra) {
            // An empty text fails. As a value "10px 5%" passes, but "rgb(1,2,3)" does not, for its
            // brackets and commas. The cast keeps bytes above 127 from reaching isalnum as
            // negative numbers, which it does not allow.
            return !s.empty() && std::all_of(s.begin(), s.end(), [extra](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || std::strchr(extra, c);
            });
        };
        std::string js = "(function(){var b=document.body;if(!b)return;";
        if (style.noScroll) {
            js += "b.setAttribute('scroll','no');";
        }
        for (const auto& [name, value] : style.css) {
            if (only(name, "-") && only(value, " #%.-")) {
                js += "b.style.setProperty('" + name + "','" + value + "');";
            }
        }
        js += "})();";
        // The script runs asynchronously and styles only the document loaded then; a new page has
        // a new body and needs the call again.
        view_->page()->runJavaScript(QString::fromStdString(js));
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

std::unique_ptr<dui::WebBrowserBackend> MakeWebEngineBackend() {
    return std::make_unique<WebEngineBackend>();
}

std::string WebEngineVersion() {
    return std::string("Chromium ") + qWebEngineChromiumVersion() + " (Qt WebEngine " + qWebEngineVersion() +
           ")";
}

}  // namespace zeva::platform

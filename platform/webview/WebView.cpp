#include "platform/webview/WebView.h"

#include <QtWebEngineCore/qtwebenginecoreglobal.h>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// Whether the user asked for the engine's own diagnostics (ZEVA_WEBENGINE_LOG=1).
bool EngineLogWanted() {
    const char* v = std::getenv("ZEVA_WEBENGINE_LOG");
    return v && *v && std::strcmp(v, "0") != 0;
}

// Adds a switch to the engine's command line, which the engine reads when it starts (with the
// first page view). Switches the user set in QTWEBENGINE_CHROMIUM_FLAGS stay and come first.
void AddEngineSwitch(const char* name) {
    std::string flags;
    if (const char* v = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"))
        flags = v;
    if (flags.find(name) != std::string::npos)
        return;
    flags += flags.empty() ? "" : " ";
    flags += name;
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
}

QtMessageHandler g_nextHandler = nullptr;

// The engine's compositor says once per view that it has no GL back end where the window system
// has none (Qt's offscreen platform); the pages render in software all the same.
void QuietEngineHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && text.trimmed() == QLatin1String("No suitable graphics backend found"))
        return;
    if (g_nextHandler)
        g_nextHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

}  // namespace

void PrepareWebEngine() {
    // Qt's own order for an engine in a widgets program: the shared GL contexts before the
    // application object.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Chromium's sandbox cannot start for root; the program is not meant to run as root, but
    // headless test machines do. The switch, unlike Qt's variable, starts the engine without a
    // line about it.
    if (::geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX"))
        AddEngineSwitch("--no-sandbox");
    if (EngineLogWanted())
        return;
    // The engine's own diagnostics stay out of the user's terminal: Chromium's log (fatal errors
    // only) and Qt's summary of the engine's set-up. QT_LOGGING_RULES still overrides the latter.
    AddEngineSwitch("--log-level=3");
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    g_nextHandler = qInstallMessageHandler(QuietEngineHandler);
}

std::unique_ptr<dui::WebBrowserBackend> MakeWebEngineBackend() {
    return std::make_unique<WebEngineBackend>();
}

std::string WebEngineVersion() {
    return std::string("Chromium ") + qWebEngineChromiumVersion() + " (Qt WebEngine " + qWebEngineVersion() +
           ")";
}

void InstallWebEngineBrowser() {
    // Where the window system gives no GL context (the shared one failed), the engine is told to
    // render without GPU before it starts, rather than find out and warn.
    QOpenGLContext* shared = QOpenGLContext::globalShareContext();
    if (!shared || !shared->isValid())
        AddEngineSwitch("--disable-gpu");
    dui::SetWebBrowserBackendFactory(MakeWebEngineBackend);
}

}  // namespace zeva::platform

#include "platform/webview/WebEngineSetup.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QString>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

// QtGui's own global share context, which QOpenGLContext::globalShareContext() reads; Qt sets it
// at start only when the shared-contexts attribute is there before the application object.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace zeva::platform {
namespace {

// Whether the user asked for the engine's own diagnostics (ZEVA_WEBENGINE_LOG=1).
bool EngineLogWanted() {
    const char* v = std::getenv("ZEVA_WEBENGINE_LOG");
    return v && *v && std::strcmp(v, "0") != 0;
}

QtMessageHandler g_nextHandler = nullptr;
QOpenGLContext* g_ownSharedContext = nullptr;  // the shared context this process made itself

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

void AddEngineSwitch(const char* name) {
    std::string flags;
    if (const char* v = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"))
        flags = v;
    // The same switch, whatever its value, is the user's to set; a longer one that begins alike
    // ("--disable-gpu-compositing") is another switch.
    auto nameOf = [](std::string_view s) { return s.substr(0, s.find('=')); };
    const std::string_view wanted = nameOf(name);
    for (std::size_t at = 0; at < flags.size();) {
        const std::size_t end = std::min(flags.find(' ', at), flags.size());
        if (nameOf(std::string_view(flags).substr(at, end - at)) == wanted)
            return;
        at = end + 1;
    }
    flags += flags.empty() ? "" : " ";
    flags += name;
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
}

void PrepareEngineSwitches() {
    // Chromium's sandbox cannot start for root; the program is not meant to run as root, but
    // headless test machines do. The switch, unlike Qt's variable, starts the engine without a
    // line about it.
    if (::geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX"))
        AddEngineSwitch("--no-sandbox");
    // Every page is the program's own or its platform's: one renderer process serves them all
    // rather than one each (about 20 MB each).
    AddEngineSwitch("--renderer-process-limit=1");
    if (EngineLogWanted())
        return;
    // The engine's own diagnostics stay out of the user's terminal: Chromium's log (fatal errors
    // only) and Qt's summary of the engine's set-up. QT_LOGGING_RULES still overrides the latter.
    AddEngineSwitch("--log-level=3");
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    g_nextHandler = qInstallMessageHandler(QuietEngineHandler);
}

void ShareGlContextsForEngine() {
    QOpenGLContext* shared = qt_gl_global_share_context();
    if (!shared && QCoreApplication::instance()) {
        // Made as Qt makes it at start, and ended with the application object after the engine
        // (whose own end is registered later and so runs first). Its being there is what the
        // engine's library checks when it is loaded after the application object.
        // (The shared-contexts attribute is left alone: set now, Qt says it is too late, and the
        // engine reads only the context.)
        shared = new QOpenGLContext;
        shared->setFormat(QSurfaceFormat::defaultFormat());
        shared->create();
        qt_gl_set_global_share_context(shared);
        g_ownSharedContext = shared;
        qAddPostRoutine([] {
            if (qt_gl_global_share_context() == g_ownSharedContext)
                qt_gl_set_global_share_context(nullptr);
            delete g_ownSharedContext;
            g_ownSharedContext = nullptr;
        });
    }
    if (!shared || !shared->isValid())
        AddEngineSwitch("--disable-gpu");
}

}  // namespace zeva::platform

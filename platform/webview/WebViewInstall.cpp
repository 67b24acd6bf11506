// The engine linked into the process (the page-view tests): set up before the application object
// as Qt expects it. The program itself loads the engine later (WebEngineModule.h).
#include <QCoreApplication>

#include "platform/webview/WebEngineSetup.h"
#include "platform/webview/WebView.h"

namespace zeva::platform {

void PrepareWebEngine() {
    // Qt's own order for an engine linked into a widgets program: the shared GL contexts before
    // the application object.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    PrepareEngineSwitches();
}

void InstallWebEngineBrowser() {
    ShareGlContextsForEngine();
    dui::SetWebBrowserBackendFactory(MakeWebEngineBackend);
}

}  // namespace zeva::platform

// The entry of the page-view module (libzeva_webview.so), which the program loads when its first
// page view is made (WebEngineModule.h). Only this entry is visible outside the module.
#include <QQuickWidget>
#include <QQuickWindow>

#include "platform/webview/WebEngineModule.h"
#include "platform/webview/WebView.h"

extern "C" __attribute__((visibility("default"))) const ZevaWebViewModule* zeva_webview_module() {
    static const ZevaWebViewModule module = [] {
        // What the engine's library does at load when the application object does not exist yet:
        // its views draw through Qt Quick with OpenGL. No Quick window exists before this point.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        static const std::string version = zeva::platform::WebEngineVersion();
        ZevaWebViewModule m;
        m.version = version.c_str();
        m.makeBackend = [] { return zeva::platform::MakeWebEngineBackend().release(); };
        // The views draw through a Qt Quick widget. One of the same kind, hidden and never drawn,
        // inside the window when it is made lets the window be made for such views from the
        // start, so the first view does not make the window again. It stays with the window.
        m.prepareWindow = [](QWidget* window) {
            auto* marker = new QQuickWidget(window);
            marker->setObjectName("pageViewMarker");
            marker->setGeometry(0, 0, 0, 0);
            marker->hide();
        };
        return m;
    }();
    return &module;
}

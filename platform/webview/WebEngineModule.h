// The page view as a module the program loads on demand (libzeva_webview.so beside the program):
// a hidden start maps neither the browser engine nor the GL drivers it brings, and starts none of
// its processes. The module is loaded when the first page view is made, that is when the window is
// first shown.
#pragma once

#include <functional>
#include <string>

#include "platform/dui/WebBrowser.h"

// What the module's one entry, zeva_webview_module(), gives.
struct ZevaWebViewModule {
    const char* version = nullptr;  // "Chromium <version> (Qt WebEngine <version>)"
    zeva::platform::dui::WebBrowserBackend* (*makeBackend)() = nullptr;
    // Readies a top-level window, not created yet, for the views (WebBrowserWindowPreparer).
    void (*prepareWindow)(QWidget* window) = nullptr;
};

namespace zeva::platform {

// The engine's switches and quiet terminal; call before the application object exists.
void PrepareWebEngineModule();

// Makes every new browser control load the module (once) and take its page view from it, and every
// window that will hold one be made for it before it is first shown.
// `loaded` is told the engine's version when the module has been loaded. Where the module cannot
// be loaded, controls stay empty areas and one line says why on stderr.
void InstallWebEngineModule(std::function<void(const std::string& engineVersion)> loaded);

// Loads the module now, as the first page view does (the engine itself starts with the first view);
// false where it cannot be loaded.
bool LoadWebEngineModule();

}  // namespace zeva::platform

#include "platform/webview/WebEngineModule.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>

#include "platform/paths/Paths.h"
#include "platform/webview/WebEngineSetup.h"

namespace zeva::platform {
namespace {

const ZevaWebViewModule* g_module = nullptr;
bool g_tried = false;
std::function<void(const std::string&)> g_loaded;

// Loads the module on the UI thread, the first time a page view is made.
const ZevaWebViewModule* LoadModule() {
    if (g_tried)
        return g_module;
    g_tried = true;
    // The shared GL context must exist before the engine's library is loaded: the library checks
    // for it then, and its views share it.
    ShareGlContextsForEngine();
    // The module beside the running executable, whatever folder the program's data is moved to;
    // never a bare name, which dlopen would look up in the library path.
    const std::filesystem::path exe = ProgramFile();
    if (exe.empty()) {
        std::fprintf(stderr, "zeva-molt: no page view: the program's own path is unreadable\n");
        return nullptr;
    }
    const std::string path = (exe.parent_path() / "libzeva_webview.so").string();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "zeva-molt: no page view: %s\n", dlerror());
        return nullptr;
    }
    using Entry = const ZevaWebViewModule* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, "zeva_webview_module"));
    if (!entry) {
        std::fprintf(stderr, "zeva-molt: no page view: %s has no entry\n", path.c_str());
        return nullptr;
    }
    // The module stays loaded until the process ends: the engine's threads and exit steps live in it.
    g_module = entry();
    if (g_loaded && g_module->version)
        g_loaded(g_module->version);
    return g_module;
}

}  // namespace

void PrepareWebEngineModule() {
    PrepareEngineSwitches();
}

void InstallWebEngineModule(std::function<void(const std::string&)> loaded) {
    g_loaded = std::move(loaded);
    dui::SetWebBrowserBackendFactory([]() -> std::unique_ptr<dui::WebBrowserBackend> {
        const ZevaWebViewModule* module = LoadModule();
        if (!module || !module->makeBackend)
            return nullptr;
        return std::unique_ptr<dui::WebBrowserBackend>(module->makeBackend());
    });
    dui::SetWebBrowserWindowPreparer([](QWidget* window) {
        const ZevaWebViewModule* module = LoadModule();
        if (module && module->prepareWindow)
            module->prepareWindow(window);
    });
}

bool LoadWebEngineModule() {
    return LoadModule() != nullptr;
}

}  // namespace zeva::platform

// The real HTML view behind the web browser control (Qt WebEngine).
//
// Pages may not read local files, whatever their origin; the host flags switch scroll bars and
// the context menu off. Call PrepareWebEngine() before the application object exists (the
// program does it first thing), then InstallWebEngineBrowser() to make every new browser control
// use it.
#pragma once

#include <memory>
#include <string>

#include "platform/dui/WebBrowser.h"

namespace zeva::platform {

void PrepareWebEngine();
void InstallWebEngineBrowser();
std::unique_ptr<dui::WebBrowserBackend> MakeWebEngineBackend();
// The engine behind the page views: "Chromium <version> (Qt WebEngine <version>)".
std::string WebEngineVersion();

}  // namespace zeva::platform

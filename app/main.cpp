// The program: the window back end, the shared context, then the application object, which runs
// the main window until the exit command.
#include <malloc.h>

#include <csignal>
#include <string>
#include <vector>

#include "app/Pages.h"
#include "foundation/AppSettings.h"
#include "foundation/HttpClient.h"
#include "platform/components/Components.h"
#if ZEVA_WEB_VIEW
#include "platform/webview/WebEngineModule.h"
#endif
#include "platform/window/Message.h"
#include "plugin/PluginListener.h"
#include "shell/AppContext.h"
#include "shell/FirstStart.h"
#include "shell/TarnelApp.h"
#include "shell/desktop/DesktopServices.h"

int main(int argc, char** argv) {
    // The program stays resident all day. Large blocks (decoded pictures, the page engine's and
    // the software renderer's buffers) are mapped on their own and go back to the system when
    // freed; glibc's default raises that limit after the first such block is freed, and from then
    // on they come from the heap, whose freed pages stay with the process.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // libcurl's process-wide set-up is not safe once other threads run: do it first.
    CHttpClient::GlobalInit();
    // A peer that goes away while the plug-in service writes must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    // What an installation leaves for each user, before anything reads the settings: the settings
    // object keeps the file it first read as the one it saves to, and on a first start that must be
    // the user's copy, not the packaged one in the read-only program folder.
    zeva::shell::PrepareUserFolders();
    // The plug-in service's plain port opens before anything slow (the window back end, the
    // pages): pages look for it from the session's first moments. The main window takes it over.
    if (CAppSettings* settings = CAppSettings::GetInstance(); settings && settings->GetSocketServer())
        PreopenPluginPort();
#if ZEVA_WEB_VIEW
    // The page view's switches before the window back end exists; its engine is loaded only when
    // the window is first shown.
    zeva::platform::PrepareWebEngineModule();
#endif
    // The window back end first, so that a message box of the start-up can appear.
    zeva::platform::EnsureApplication();
    // Every real desktop service: certificate dialog, page view, dialogs in Chinese, tray, ...
    InstallDesktopServices();
    // The outside components that the shell and the plug-in service create by class id.
    zeva::platform::components::RegisterStandIns();
    zeva::platform::components::LoadDefaultConfig();

    {
        CAppContext context;
        CTarnelApp app(context, std::vector<std::string>(argv + 1, argv + argc), &CreatePage);
        app.InitInstance();
        // The framework's own end runs the exit steps once more; they do nothing the second time.
        app.ExitInstance();
    }
    // The page view's engine stops its threads with the window back end, before the exit.
    zeva::platform::EndApplication();
    return 0;
}

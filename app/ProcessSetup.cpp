#include "app/ProcessSetup.h"

#include <malloc.h>

#include <QGuiApplication>
#include <QIcon>
#include <string>

#include "foundation/AppSettings.h"
#include "foundation/HttpClient.h"
#include "foundation/Logger.h"
#include "foundation/Util.h"
#include "platform/components/Components.h"
#include "platform/paths/FileSafety.h"
#include "platform/paths/Paths.h"
#include "platform/usb/UsbDevices.h"
#if ZEVA_WEB_VIEW
#include "platform/webview/WebEngineModule.h"
#endif
#include "platform/window/ExitSignals.h"
#include "platform/window/Message.h"
#include "platform/window/Services.h"
#include "plugin/PluginListener.h"
#include "shell/FirstStart.h"
#include "shell/TarnelApp.h"
#include "shell/desktop/DesktopServices.h"

void SetUpProcess() {
    // A session's end, Ctrl-C or a closed terminal at any moment of the start-up (a box included)
    // must end the program through its exit steps, never abruptly: the signals are held from here
    // and handed to the application once it exists.
    zeva::platform::HoldExitSignals();
    // A peer that goes away while the plug-in service writes must not end the program.
    IgnoreBrokenPipes();
    // A crash writes its report, and the log lines a thread still holds before it.
    zeva::platform::InstallCrashHandler(CRASH_DUMP_FILE);
    zeva::platform::SetCrashHook(&CLogger::FlushHeldLinesForCrash);
    // The program stays resident all day. Large blocks (decoded pictures, the page engine's and
    // the software renderer's buffers) are mapped on their own and go back to the system when
    // freed; glibc's default raises that limit after the first such block is freed, and from then
    // on they come from the heap, whose freed pages stay with the process.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // libcurl's process-wide set-up is not safe once other threads run: do it before any.
    CHttpClient::GlobalInit();
    // A USB device left out for its sysfs attributes is told once, in the daily log.
    zeva::platform::SetSysfsReport([](const std::string& line) { ZEVA_LOG_ERROR("%s", line.c_str()); });
    // What an installation leaves for each user, before anything reads the settings: the settings
    // object keeps the file it first read as the one it saves to, and on a first start that must be
    // the user's copy, not the packaged one in the read-only program folder.
    zeva::shell::PrepareUserFolders();
    // The plug-in service's plain port opens before anything slow (the window back end, the
    // pages): pages look for it from the session's first moments. The main window takes it over;
    // when it cannot be opened here, the main window reports that when it starts the service.
    if (CAppSettings* settings = CAppSettings::GetInstance(); settings && settings->GetSocketServer())
        PreopenPluginPort();
#if ZEVA_WEB_VIEW
    // The page view's switches before the window back end exists; its engine is loaded only when
    // the window is first shown.
    zeva::platform::PrepareWebEngineModule();
#endif
    // The window back end, so that a message box of the start-up can appear.
    zeva::platform::EnsureApplication();
    // Every window of the program carries its icon, the boxes of the start-up before the main
    // window included: set once for the whole application.
    if (auto icon = zeva::platform::NativePath(CUtil::GetModuleFolder() + "skin\\default\\logo.png"))
        QGuiApplication::setWindowIcon(QIcon(QString::fromStdString(icon->string())));
    // Every real desktop service: certificate dialog, page view, dialogs in Chinese, tray, ...
    InstallDesktopServices();
    // The outside components that the shell and the plug-in service create by class id.
    zeva::platform::components::RegisterStandIns();
    zeva::platform::components::LoadDefaultConfig();
    // A registry, store, settings or key file read as missing is told once, in the daily log. Set
    // last, once the settings the log depends on are read: lines told before it are held for it.
    zeva::platform::SetIgnoredFileReport([](const std::string& line) { ZEVA_LOG_ERROR("%s", line.c_str()); });
}

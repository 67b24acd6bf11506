#include "shell/TarnelApp.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "foundation/AppSettings.h"
#include "foundation/Constants.h"
#include "foundation/Logger.h"
#include "platform/devmon/UsbMonitor.h"
#include "platform/paths/Paths.h"
#include "platform/window/ExitSignals.h"
#include "platform/window/Services.h"
#include "shell/AppContext.h"
#include "shell/TarnelDlg.h"
#include "shell/dialogs/Dialogs.h"

using namespace zeva::platform;
namespace fs = std::filesystem;

CTarnelApp::CTarnelApp(CAppContext& context, std::vector<std::string> args, PageFactory pages)
    : m_context(context), m_args(std::move(args)), m_pages(std::move(pages)) {}

CTarnelApp::~CTarnelApp() = default;

bool CTarnelApp::IsHiddenStart(const std::vector<std::string>& args) {
    // The command line's file name is its first argument that is no switch.
    for (const std::string& a : args) {
        if (!a.empty() && (a[0] == '-' || a[0] == '/'))
            continue;
        return a == "hidden";
    }
    return false;
}

bool CTarnelApp::InitInstance() {
    ResumeGuiTasks();  // a UI loop begins (again, in tests that run the start-up more than once)
    m_context.SetStartHidden(IsHiddenStart(m_args));

    if (!m_instance) {
        // Another user could hold the lock, answer on the socket or swap the files in a runtime
        // folder others may write; a folder of this process alone would let a second instance
        // start beside the first.
        std::optional<std::string> refused = TempFolderProblem();
        const fs::path folder = refused ? fs::path() : TempFolder();
        if (!refused && folder.empty())
            refused = "no private runtime folder can be made";
        std::unique_ptr<SingleInstance> instance;
        SingleInstance::Start start = SingleInstance::Start::Refused;
        if (!refused) {
            instance = std::make_unique<SingleInstance>(folder.string(), SINGLE_INSTANCE_NAME);
            CAppContext* context = &m_context;
            std::string why;
            start = instance->Acquire(
                [context] {
                    HWND main = context->MainWnd();
                    PostMessage(main, WM_SYSCOMMAND, SC_RESTORE, 0);
                    Desktop().SetForegroundWindow(main);
                },
                &why);
            if (start == SingleInstance::Start::Refused)
                refused = why;
        }
        if (refused) {
            ZEVA_LOG_ERROR("not started: %s", refused->c_str());
            std::fprintf(stderr, "zeva-molt: not started: %s\n", refused->c_str());
            std::fflush(nullptr);
            std::_Exit(1);
        }
        if (start == SingleInstance::Start::Second) {
            // The running instance restores its window; this process ends without its exit steps.
            std::fflush(nullptr);
            std::_Exit(0);
        }
        m_instance = std::move(instance);
    }

    if (!CAppSettings::GetInstance()) {
        MessageBox(0, "配置文件信息被破坏, 请重新安装客户端软件!", APP_NAME, MB_ICONERROR | MB_OK);
        return false;
    }
    // An exit request that came before the main window: no window is opened.
    if (m_exitRequested)
        return true;

    m_context.CreateDataDirs();
    {
        CTarnelDlg dlg(m_context, m_pages);
        // The main window runs its about and options windows without knowing their classes.
        CAppContext* context = &m_context;
        dlg.m_runAboutWindow = [context](HWND parent) { RunAboutWindow(*context, parent); };
        dlg.m_runConfigWindow = [](HWND parent) { RunConfigWindow(parent); };
        m_context.SetMainWnd(dlg.GetSafeHwnd());
        dlg.Create();
        // Arrivals and removals reach the main window as device-change messages.
        m_monitor = std::make_unique<UsbMonitor>();
        m_monitor->Start();
        dlg.DoModal();
        // From here a second signal ends the process at once.
        ReleaseExitSignals();
        if (m_monitor)
            m_monitor->Stop();
        ExitInstance();
        m_context.SetMainWnd(0);
    }
    return true;
}

void CTarnelApp::RequestExit() {
    m_exitRequested = true;
    // A desktop session's end, Ctrl-C or a closed terminal ends the program as the tray's exit
    // command does: log-out, workers stopped, the token's certificates and the lock removed.
    if (const HWND main = m_context.MainWnd()) {
        PostMessage(main, WM_COMMAND, ID_TRAY_EXIT, 0);
        return;
    }
    // Before the main window (a start-up box may be up): the start-up ends without one.
    EndModalRuns();
}

int CTarnelApp::ExitInstance() {
    // The UI loop has ended: a worker waiting on a message box must not keep its stop waiting.
    EndGuiTasks();
    // Every platform worker stops before the settings go: a worker still running would read
    // them while they are released.
    m_context.StopWorkers();
    CAppSettings::DestroyInstance();
    return 0;
}

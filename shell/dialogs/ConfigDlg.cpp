#include "shell/dialogs/ConfigDlg.h"

#include "foundation/AppSettings.h"
#include "foundation/Logger.h"
#include "platform/paths/Paths.h"
#include "platform/registry/Registry.h"

using namespace zeva::platform;
using namespace zeva::platform::dui;

namespace {

void LogError(const std::string& what) {
    if (CLogger* log = CLogger::GetInstance())
        log->Error("Options not saved: %s", what.c_str());
}

}  // namespace

CConfigDlg::CConfigDlg()
    : m_programFile(ProgramFile().string()),
      m_routes{{"click", "btn_close", [this](TNotifyUI&) { Close(2); }},
               {"click", "btn_cancel", [this](TNotifyUI&) { Close(2); }},
               {"click", "btn_ok", [this](TNotifyUI&) { Save(); }}} {}

void CConfigDlg::InitWindow() {
    m_pAutoRun = dynamic_cast<COptionUI*>(m_PaintManager.FindControl("opt_autorun"));
    m_pAutoUpdate = dynamic_cast<COptionUI*>(m_PaintManager.FindControl("opt_autoupdate"));
    CAppSettings* settings = CAppSettings::GetInstance();
    if (settings && m_pAutoRun && m_pAutoUpdate) {
        // What the session will start at log-in, whatever the flag says: the entry may have been
        // removed by the desktop's own tools, or never made for a settings copy older than it.
        m_pAutoRun->Selected(AutostartStarts(m_programFile));
        m_pAutoUpdate->Selected(settings->GetAutoUpdate().load());
    }
}

void CConfigDlg::Notify(TNotifyUI& msg) {
    RouteNotify(m_routes, msg);
}

bool CConfigDlg::SaveAutoRun(bool on) {
    Registry reg;
    std::string why;
    if (!on) {
        // The value goes with its autostart entry; an absent value is what "off" means already,
        // but an entry left without it is removed all the same.
        if (!reg.Update(
                [](RegTransaction& t) {
                    t.DeleteValue(RegRoot::CurrentUser, REG_RUN_KEY, APP_NAME);
                    return true;
                },
                &why)) {
            LogError("auto-run cannot be switched off: " + why);
            return false;
        }
        return true;
    }
    if (m_programFile.empty() || m_programFile.size() > kMaxProgramPath) {
        LogError("the program path does not fit the auto-run value");
        return false;
    }
    // The word "hidden" starts the program in the tray. Written even when unchanged, so that a
    // removed autostart entry is made again.
    const RegValue value = RegValue::String(m_programFile + " hidden");
    if (!reg.Update(
            [&](RegTransaction& t) {
                t.SetValue(RegRoot::CurrentUser, REG_RUN_KEY, APP_NAME, value);
                return true;
            },
            &why)) {
        LogError("auto-run cannot be switched on: " + why);
        return false;
    }
    return true;
}

void CConfigDlg::Save() {
    CAppSettings* settings = CAppSettings::GetInstance();
    if (!settings) {
        Close(1);
        return;
    }
    // The flags follow the choice even when a file cannot be written; the box, once the auto-run
    // could not follow, shows what the session will start.
    if (m_pAutoRun) {
        const bool chosen = m_pAutoRun->IsSelected();
        if (!SaveAutoRun(chosen))
            m_pAutoRun->Selected(AutostartStarts(m_programFile));
        if (!settings->SetAutoRun(chosen))
            LogError("AutoRun cannot be written to the settings file");
    }
    if (m_pAutoUpdate && !settings->SetAutoUpdate(m_pAutoUpdate->IsSelected()))
        LogError("AutoUpdate cannot be written to the settings file");
    Close(1);
}

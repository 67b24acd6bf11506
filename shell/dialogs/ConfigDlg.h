// CConfigDlg: the options window: auto-run at log-in and automatic updates. The auto-run box shows
// whether the desktop's autostart entry exists and starts this program. Nothing is stored until
// OK; OK writes the auto-run value with its autostart entry (made again when it was removed, or
// removed) and both settings.
#pragma once

#include <string>

#include "foundation/Constants.h"
#include "platform/dui/NotifyRoutes.h"
#include "platform/dui/UIManager.h"

// Where the auto-run command line is kept: HKEY_CURRENT_USER, value APP_NAME.
inline constexpr char REG_RUN_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The longest program path the auto-run value takes; a longer one is not written at all, since a
// cut path would name another file.
inline constexpr size_t kMaxProgramPath = 259;

class CConfigDlg : public zeva::platform::dui::WindowImplBase {
public:
    CConfigDlg();

    std::string GetWindowClassName() const override { return CONFIG_WND_CLASS; }
    std::string GetSkinFolder() override { return "skin\\default"; }
    std::string GetSkinFile() override { return CONFIG_SKIN; }
    void InitWindow() override;
    void Notify(zeva::platform::dui::TNotifyUI& msg) override;
    void Save();

    // The program file written into the auto-run value; the running program's unless a test
    // gives another.
    std::string m_programFile;

private:
    // Writes the auto-run value with its autostart entry; false, logged with the reason, when
    // either cannot be written.
    [[nodiscard]] bool SaveAutoRun(bool on);

    zeva::platform::dui::COptionUI* m_pAutoRun = nullptr;
    zeva::platform::dui::COptionUI* m_pAutoUpdate = nullptr;
    const zeva::platform::dui::NotifyRoutes m_routes;
};

// CAboutDlg: the about window, with the installed version.
#pragma once

#include <string>

#include "foundation/Constants.h"
#include "platform/dui/NotifyRoutes.h"
#include "platform/dui/UIManager.h"

// Ties the about window to its window class name and skin, and holds the click routes that Notify
// consults. The context is kept by reference, so it must outlive the dialog.
class CAppContext;

class CAboutDlg : public zeva::platform::dui::WindowImplBase {
public:
    explicit CAboutDlg(CAppContext& context);

    std::string GetWindowClassName() const override { return ABOUT_WND_CLASS; }
    std::string GetSkinFolder() override { return "skin\\default"; }
    std::string GetSkinFile() override { return ABOUT_SKIN; }
    void InitWindow() override;
    void Notify(zeva::platform::dui::TNotifyUI& msg) override;

private:
    CAppContext& m_context;
    // The handlers capture this, so the table is valid only for the object that built it.
    const zeva::platform::dui::NotifyRoutes m_routes;
};

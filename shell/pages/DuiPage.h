// CDuiPage: a page of the main window that is a DirectUI window built from a skin of
// "skin\default", made as a child of the page's host.
#pragma once

#include <string>

#include "platform/dui/UIManager.h"
#include "shell/Page.h"

class CDuiPage : public CPage, public zeva::platform::dui::WindowImplBase {
public:
    // Builds the skin (InitWindow runs then) and puts the window into `host`, filling it.
    void Attach(QWidget* host, zeva::platform::HWND mainWnd) override;
    std::string GetSkinFolder() override { return "skin\\default"; }

protected:
    zeva::platform::HWND m_mainWnd = 0;
};

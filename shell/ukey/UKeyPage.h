// The UKey manager as a page of the main window.
#pragma once

#include "shell/Page.h"
#include "shell/ukey/UKeyMgrDlg.h"

class CUKeyPage : public CPage {
public:
    // The window is placed at the host's top left, 650 x 474, and shown with the host.
    void Attach(QWidget* host, zeva::platform::HWND mainWnd) override;
    // Where the key watcher sends 2029 and the main window 2030.
    zeva::platform::HWND Window() const override { return m_dlg.GetHWND(); }
    CUKeyMgrDlg& Dialog() { return m_dlg; }

    static constexpr int kWidth = 650;
    static constexpr int kHeight = 474;

private:
    CUKeyMgrDlg m_dlg;
};

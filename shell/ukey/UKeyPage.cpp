#include "shell/ukey/UKeyPage.h"

void CUKeyPage::Attach(QWidget* host, zeva::platform::HWND) {
    // The main window's handle arrives with each token message; the page keeps none.
    m_dlg.CreateInWidget(host, "", zeva::platform::dui::UI_WNDSTYLE_CHILD, 0, 0, 0, kWidth, kHeight);
    m_dlg.ShowWindow(true);
}

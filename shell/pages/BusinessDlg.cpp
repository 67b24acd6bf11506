#include "shell/pages/BusinessDlg.h"

void CBusinessDlg::Attach(QWidget* host, zeva::platform::HWND mainWnd) {
    m_host = host;
    m_mainWnd = mainWnd;
}

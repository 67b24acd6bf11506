#include "shell/pages/UserServiceDlg.h"

#include "foundation/Constants.h"
#include "foundation/Util.h"
#include "shell/AppContext.h"

void CUserServiceDlg::Attach(QWidget* host, zeva::platform::HWND) {
    m_host = host;
}

void CUserServiceDlg::OnShown() {
    std::string url = m_context.Channels().FindCopy(PAGE_ID_5000).CHANNELURL;
    if (!m_context.IsConnected() || url.empty())
        url = CUtil::GetAppDataFolder() + SERVICE_PAGE;
    Navigate(url);
}

void CUserServiceDlg::Navigate(const std::string& url) {
    m_address = url;
}

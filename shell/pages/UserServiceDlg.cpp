#include "shell/pages/UserServiceDlg.h"

#include <QWidget>

#include "foundation/Util.h"
#include "platform/window/Services.h"
#include "shell/AppContext.h"
#include "shell/pages/BrowserAddress.h"

using namespace zeva::platform;
using namespace zeva::platform::dui;

CUserServiceDlg::CUserServiceDlg(CAppContext& context)
    : m_context(context),
      m_routes{{"click", "btn_close", [this](TNotifyUI&) { CloseUnlessChild(2); }},
               {"click", "btn_ok", [this](TNotifyUI&) { CloseUnlessChild(1); }}} {}

CUserServiceDlg::~CUserServiceDlg() {
    if (m_pBrowser)
        m_pBrowser->SetWebBrowserEventHandler(nullptr);
}

void CUserServiceDlg::InitWindow() {
    m_pBrowser = dynamic_cast<CWebBrowserUI*>(m_PaintManager.FindControl("wb_service_browser"));
    if (m_pBrowser) {
        m_pBrowser->SetWebBrowserEventHandler(this);
        m_pBrowser->Navigate2("about:blank");
    }
}

void CUserServiceDlg::Notify(TNotifyUI& msg) {
    RouteNotify(m_routes, msg);
}

void CUserServiceDlg::CloseUnlessChild(int result) {
    // Inside the main window the page is part of it: closing it would leave an empty hole.
    if (QWidget* w = GetWidget(); w && w->parentWidget())
        return;
    Close(result);
}

void CUserServiceDlg::OnShown() {
    std::string url = m_context.Channels().FindCopy(PAGE_ID_5000).CHANNELURL;
    // Only a web address from the platform is shown; any other scheme could reach local files or
    // run script in the page's context.
    if (!m_context.IsConnected() || !IsWebAddress(url))
        url = CUtil::GetAppDataFolder() + SERVICE_PAGE;
    Navigate(url);
}

void CUserServiceDlg::Navigate(const std::string& url) {
    m_address = url;
    if (m_pBrowser)
        m_pBrowser->Navigate2(BrowserAddress(url));
}

long CUserServiceDlg::GetHostInfo(DOCHOSTUIINFO* info) {
    if (info) {
        info->cbSize = sizeof(DOCHOSTUIINFO);
        info->dwFlags |= DOCHOSTUIFLAG_DIALOG | DOCHOSTUIFLAG_DISABLE_HELP_MENU | DOCHOSTUIFLAG_NO3DBORDER |
                         DOCHOSTUIFLAG_THEME | DOCHOSTUIFLAG_NO3DOUTERBORDER;
        info->dwDoubleClick = 0;
    }
    return 0;
}

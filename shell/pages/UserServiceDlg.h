// CUserServiceDlg: page 4, the user-service page: the platform's page of channel "5000", or the
// offline page when the platform cannot give it.
#pragma once

#include <string>

#include "foundation/Constants.h"
#include "platform/dui/NotifyRoutes.h"
#include "platform/dui/WebBrowser.h"
#include "shell/pages/DuiPage.h"

class CAppContext;

class CUserServiceDlg : public CDuiPage, public zeva::platform::dui::CWebBrowserEventHandler {
public:
    explicit CUserServiceDlg(CAppContext& context);
    ~CUserServiceDlg() override;

    std::string GetWindowClassName() const override { return SERVICE_WND_CLASS; }
    std::string GetSkinFile() override { return SERVICE_SKIN; }
    void InitWindow() override;
    void Notify(zeva::platform::dui::TNotifyUI& msg) override;
    // Goes to the channel's address, or to the offline page while the platform is away or gave
    // no web address; anew every time the page is shown.
    void OnShown() override;

    void Navigate(const std::string& url);
    // Where the page was last sent; empty before the first showing.
    const std::string& Address() const { return m_address; }

    long GetHostInfo(zeva::platform::dui::DOCHOSTUIINFO* info) override;
    zeva::platform::dui::CWebBrowserUI* Browser() const { return m_pBrowser; }

private:
    void CloseUnlessChild(int result);

    CAppContext& m_context;
    zeva::platform::dui::CWebBrowserUI* m_pBrowser = nullptr;
    std::string m_address;
    const zeva::platform::dui::NotifyRoutes m_routes;
};

// CUserServiceDlg: page 4, the user-service page: the platform's page of channel "5000", or the
// offline page when the platform cannot give it.
#pragma once

#include <string>

#include "shell/Page.h"

class CAppContext;

class CUserServiceDlg : public CPage {
public:
    explicit CUserServiceDlg(CAppContext& context) : m_context(context) {}

    void Attach(QWidget* host, zeva::platform::HWND mainWnd) override;
    // Goes to the channel's address, or to the offline page while the platform is away or gave
    // no address.
    void OnShown() override;

    void Navigate(const std::string& url);
    // Where the page was last sent; empty before the first showing.
    const std::string& Address() const { return m_address; }

private:
    CAppContext& m_context;
    QWidget* m_host = nullptr;
    std::string m_address;
};

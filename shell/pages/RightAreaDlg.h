// CRightAreaDlg: the right-hand area beside every page: the platform's notice page and the
// recommended applications.
#pragma once

#include <string>

#include "shell/Page.h"

class CAppContext;

class CRightAreaDlg : public CPage {
public:
    explicit CRightAreaDlg(CAppContext& context) : m_context(context) {}

    void Attach(QWidget* host, zeva::platform::HWND mainWnd) override;
    // The notice page, once the platform client has stored it, is shown here.
    void OnPlatformData(zeva::platform::WPARAM kind) override;

    void Navigate(const std::string& url);
    // Where the notice browser was last sent; empty before the notice page is stored.
    const std::string& Address() const { return m_address; }

private:
    CAppContext& m_context;
    QWidget* m_host = nullptr;
    std::string m_address;
};

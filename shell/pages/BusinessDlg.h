// CBusinessDlg: a business page, the service tiles of one platform channel (page 2 for channel
// "3000", page 3 for "4000").
#pragma once

#include <string>

#include "shell/Page.h"

class CAppContext;

class CBusinessDlg : public CPage {
public:
    CBusinessDlg(CAppContext& context, std::string channelId)
        : m_context(context), m_channelId(std::move(channelId)) {}

    void Attach(QWidget* host, zeva::platform::HWND mainWnd) override;

    const std::string& ChannelId() const { return m_channelId; }

private:
    CAppContext& m_context;
    std::string m_channelId;
    QWidget* m_host = nullptr;
    zeva::platform::HWND m_mainWnd = 0;
};

// CBusinessDlg: a business page, the service tiles of one platform channel (page 2 for channel
// "3000", page 3 for "4000"). A click on a tile reports the service to the platform server and
// opens it.
#pragma once

#include <string>

#include "foundation/Constants.h"
#include "platform/dui/NotifyRoutes.h"
#include "shell/pages/DuiPage.h"
#include "shell/pages/ServiceTiles.h"

class CAppContext;

class CBusinessDlg : public CDuiPage {
public:
    CBusinessDlg(CAppContext& context, std::string channelId);
    ~CBusinessDlg() override;

    std::string GetWindowClassName() const override { return BUSINESS_WND_CLASS; }
    std::string GetSkinFile() override { return BUSINESS_SKIN; }
    void InitWindow() override;
    void Notify(zeva::platform::dui::TNotifyUI& msg) override;
    // The service list arrived (8): only the page of channel "3000" asks for one, so only it
    // fills; it empties instead while the platform server is away.
    void OnPlatformData(zeva::platform::WPARAM kind) override;
    // Tiles of a platform that went away are emptied at once.
    void OnNetStateChanged() override;

    // Rebuilds the tiles from the page's channel, in list order, a batch at a time (CTileFiller).
    void FillApps();
    void ClearApps();

    const std::string& ChannelId() const { return m_channelId; }

private:
    void OnTileClick(zeva::platform::dui::TNotifyUI& msg);

    CAppContext& m_context;
    std::string m_channelId;
    zeva::platform::dui::CTileLayoutUI* m_pAppList = nullptr;
    CTileFiller m_filler;
    const zeva::platform::dui::NotifyRoutes m_routes;
};

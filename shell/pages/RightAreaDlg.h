// CRightAreaDlg: the right-hand area beside every page: the platform's notice page and the
// recommended applications as tiles.
#pragma once

#include <string>
#include <vector>

#include "foundation/Constants.h"
#include "platform/dui/NotifyRoutes.h"
#include "platform/dui/WebBrowser.h"
#include "portal/Channels.h"
#include "shell/pages/DuiPage.h"
#include "shell/pages/ServiceTiles.h"

class CAppContext;

class CRightAreaDlg : public CDuiPage, public zeva::platform::dui::CWebBrowserEventHandler {
public:
    explicit CRightAreaDlg(CAppContext& context);
    ~CRightAreaDlg() override;

    std::string GetWindowClassName() const override { return RIGHT_AREA_WND_CLASS; }
    std::string GetSkinFile() override { return RIGHT_AREA_SKIN; }
    void InitWindow() override;
    void Notify(zeva::platform::dui::TNotifyUI& msg) override;
    // The notice page (6), once stored, is shown; the recommended applications (7) fill the tiles,
    // or empty them while the platform server is away.
    void OnPlatformData(zeva::platform::WPARAM kind) override;
    // Tiles of a platform that went away are emptied at once.
    void OnNetStateChanged() override;

    // Rebuilds the tiles, a batch at a time (CTileFiller).
    void AddRecommendApps(const std::vector<ServiceInfo>& services);
    void ClearRecommendApps();
    void Navigate(const std::string& url);
    // Where the notice browser was last sent; empty before the notice page is stored.
    const std::string& Address() const { return m_address; }

    // The notice page is shown without scroll bars or border.
    void NavigateComplete2(const std::string& url) override;
    long GetHostInfo(zeva::platform::dui::DOCHOSTUIINFO* info) override;

    zeva::platform::dui::CWebBrowserUI* Browser() const { return m_pBrowser; }

private:
    void OnTileClick(zeva::platform::dui::TNotifyUI& msg);

    CAppContext& m_context;
    zeva::platform::dui::CWebBrowserUI* m_pBrowser = nullptr;
    zeva::platform::dui::CTileLayoutUI* m_pRecommendList = nullptr;
    CTileFiller m_filler;
    std::string m_address;
    const zeva::platform::dui::NotifyRoutes m_routes;
};

/*
 * Shows one channel's services as tiles and opens the one clicked. A service-list message fills
 * the tiles while connected, and a lost connection clears them. The channel is looked up again at
 * each fill and click, so a click is answered from the current list, not from the one the tiles
 * were built from.
 */
#include "shell/pages/BusinessDlg.h"

#include "portal/PortalMessages.h"
#include "shell/AppContext.h"
#include "shell/pages/ServiceTiles.h"

using namespace zeva::platform;
using namespace zeva::platform::dui;

CBusinessDlg::CBusinessDlg(CAppContext& context, std::string channelId)
    : m_context(context),
      m_channelId(std::move(channelId)),
      m_filler(kBusinessTile, "business page tiles"),
      // Every click on this page comes from a tile.
      m_routes{{"click", "", [this](TNotifyUI& msg) { OnTileClick(msg); }}} {}

CBusinessDlg::~CBusinessDlg() = default;

void CBusinessDlg::InitWindow() {
    m_pAppList = dynamic_cast<CTileLayoutUI*>(m_PaintManager.FindControl("tl_applist"));
    ScrollTiles(m_pAppList);
}

void CBusinessDlg::Notify(TNotifyUI& msg) {
    RouteNotify(m_routes, msg);
}

void CBusinessDlg::OnPlatformData(WPARAM kind) {
    if (kind != PLATFORM_DATA_SERVICES || m_channelId != PAGE_ID_3000)
        return;
    if (m_context.IsConnected())
        FillApps();
    else
        ClearApps();
}

void CBusinessDlg::OnNetStateChanged() {
    // Coming back online fills nothing here; the tiles wait for the next service-list message or a
    // direct FillApps call.
    if (!m_context.IsConnected())
        ClearApps();
}

void CBusinessDlg::FillApps() {
    if (!m_pAppList)
        return;
    ChannelInfo channel = m_context.Channels().FindCopy(m_channelId);
    m_filler.Fill(m_pAppList, channel.m_services);
}

void CBusinessDlg::ClearApps() {
    m_filler.Clear(m_pAppList);
}

void CBusinessDlg::OnTileClick(TNotifyUI& msg) {
    if (!msg.pSender)
        return;
    // The copy stays in a local because the service pointer found in it is used until OpenService
    // returns.
    ChannelInfo channel = m_context.Channels().FindCopy(m_channelId);
    const ServiceInfo* service = channel.FindService(msg.pSender->GetName());
    // A tile whose service has since left the channel is ignored.
    if (!service)
        return;
    OpenService(m_context, *service, false, m_mainWnd);
}

#include "shell/pages/BusinessDlg.h"

#include "portal/PortalMessages.h"
#include "shell/AppContext.h"
#include "shell/pages/ServiceTiles.h"

using namespace zeva::platform;
using namespace zeva::platform::dui;

CBusinessDlg::CBusinessDlg(CAppContext& context, std::string channelId)
    : m_context(context),
      m_channelId(std::move(channelId)),
      // Every click on this page comes from a tile.
      m_routes{{"click", "", [this](TNotifyUI& msg) { OnTileClick(msg); }}} {}

CBusinessDlg::~CBusinessDlg() = default;

void CBusinessDlg::InitWindow() {
    m_pAppList = dynamic_cast<CTileLayoutUI*>(m_PaintManager.FindControl("tl_applist"));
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
    if (!m_context.IsConnected())
        ClearApps();
}

void CBusinessDlg::FillApps() {
    if (!m_pAppList)
        return;
    m_pAppList->RemoveAll();
    ChannelInfo channel = m_context.Channels().FindCopy(m_channelId);
    for (const ServiceInfo& service : channel.m_services)
        m_pAppList->Add(MakeServiceTile(service, kBusinessTile));
}

void CBusinessDlg::ClearApps() {
    if (m_pAppList)
        m_pAppList->RemoveAll();
}

void CBusinessDlg::OnTileClick(TNotifyUI& msg) {
    if (!msg.pSender)
        return;
    ChannelInfo channel = m_context.Channels().FindCopy(m_channelId);
    const ServiceInfo* service = channel.FindService(msg.pSender->GetName());
    if (!service)
        return;
    OpenService(m_context, *service, false, m_mainWnd);
}

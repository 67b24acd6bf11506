/*
 * Shows the platform's notice page in a browser control and the recommended services as tiles.
 * Platform data arrives through OnPlatformData, which either sends the browser to the stored
 * notice or hands a copy of the channel's services to the tile filler. A click finds its service
 * again in the channel by the tile's name and passes it to OpenService. The channel data is read
 * under its lock and copied, so that tiles are built and services opened after the lock is
 * released.
 */
#include "shell/pages/RightAreaDlg.h"

#include "foundation/FileUtil.h"
#include "foundation/Util.h"
#include "portal/PortalMessages.h"
#include "shell/AppContext.h"
#include "shell/pages/BrowserAddress.h"
#include "shell/pages/ServiceTiles.h"

using namespace zeva::platform;
using namespace zeva::platform::dui;

namespace {

// The notice page that the platform client stores in the program's temporary folder.
constexpr char NOTICE_FILE[] = "notice.html";

}  // namespace

CRightAreaDlg::CRightAreaDlg(CAppContext& context)
    : m_context(context),
      m_filler(kRecommendTile, "recommended application tiles"),
      // Every click in this area comes from a tile.
      m_routes{{"click", "", [this](TNotifyUI& msg) { OnTileClick(msg); }}} {}

CRightAreaDlg::~CRightAreaDlg() {
    // The browser holds this object as its event handler, so it is detached before the object
    // goes.
    if (m_pBrowser)
        m_pBrowser->SetWebBrowserEventHandler(nullptr);
}

void CRightAreaDlg::InitWindow() {
    // A control that is absent from the skin, or of another type, gives null; the methods that use
    // either pointer allow for that.
    m_pBrowser = dynamic_cast<CWebBrowserUI*>(m_PaintManager.FindControl("wb_notice_browser"));
    if (m_pBrowser)
        m_pBrowser->SetWebBrowserEventHandler(this);
    m_pRecommendList = dynamic_cast<CTileLayoutUI*>(m_PaintManager.FindControl("tl_recommendlist"));
    ScrollTiles(m_pRecommendList);
}

void CRightAreaDlg::Notify(TNotifyUI& msg) {
    RouteNotify(m_routes, msg);
}

void CRightAreaDlg::OnPlatformData(WPARAM kind) {
    if (kind == PLATFORM_DATA_NOTICE) {
        std::string file = CUtil::GetTempFolder() + NOTICE_FILE;
        if (FileExists(file))
            Navigate(file);
    } else if (kind == PLATFORM_DATA_RECOMMEND) {
        if (m_context.IsConnected()) {
            std::vector<ServiceInfo> services;
            {
                // The inner block ends the lock before AddRecommendApps builds its first batch of
                // tiles.
                auto lock = m_context.Channels().Lock();
                services = m_context.RecommendChannel().m_services;
            }
            AddRecommendApps(services);
        } else {
            ClearRecommendApps();
        }
    }
}

void CRightAreaDlg::OnNetStateChanged() {
    // A regained connection does nothing here: the tiles wait for the next recommendation data.
    if (!m_context.IsConnected())
        ClearRecommendApps();
}

void CRightAreaDlg::AddRecommendApps(const std::vector<ServiceInfo>& services) {
    if (!m_pRecommendList)
        return;
    m_filler.Fill(m_pRecommendList, services);
}

void CRightAreaDlg::ClearRecommendApps() {
    m_filler.Clear(m_pRecommendList);
}

void CRightAreaDlg::Navigate(const std::string& url) {
    // Recorded even without a browser control, so Address() tells the last request and not what
    // was loaded.
    m_address = url;
    if (m_pBrowser)
        m_pBrowser->Navigate2(BrowserAddress(url));
}

void CRightAreaDlg::NavigateComplete2(const std::string&) {
    if (!m_pBrowser)
        return;
    // Set again after each completed navigation, as the style belongs to the loaded document's
    // body and a new document comes without it.
    PageBodyStyle style;
    style.noScroll = true;
    style.css = {{"overflow", "hidden"}, {"border", "none"}};
    m_pBrowser->StyleBody(style);
}

long CRightAreaDlg::GetHostInfo(DOCHOSTUIINFO* info) {
    if (info) {
        info->cbSize = sizeof(DOCHOSTUIINFO);
        // The flags are added to those already set in the structure, not put in their place.
        info->dwFlags |= DOCHOSTUIFLAG_DIALOG | DOCHOSTUIFLAG_DISABLE_HELP_MENU | DOCHOSTUIFLAG_NO3DBORDER |
                         DOCHOSTUIFLAG_SCROLL_NO | DOCHOSTUIFLAG_THEME | DOCHOSTUIFLAG_NO3DOUTERBORDER;
        info->dwDoubleClick = 0;
    }
    return 0;
}

void CRightAreaDlg::OnTileClick(TNotifyUI& msg) {
    if (!msg.pSender)
        return;
    ServiceInfo service;
    {
        auto lock = m_context.Channels().Lock();
        // MakeServiceTile names a tile by its service code, which is the key here. The list may
        // have changed since the tile was made; a code no longer found makes the click do nothing.
        const ServiceInfo* found = m_context.RecommendChannel().FindService(msg.pSender->GetName());
        if (!found)
            return;
        // `found` points into the channel's data, so the service is copied while the lock is held.
        // OpenService may show a message box, and the lock must not stay held that long.
        service = *found;
    }
    OpenService(m_context, service, true, m_mainWnd);
}

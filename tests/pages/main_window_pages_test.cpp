// The pages inside the main window, fed by the local platform server: the notice page and the
// recommended applications after connecting, the business tab's tiles when it is shown, and both
// grids emptied when the server goes away.
#include "PagesFixture.h"
#include "portal/PortalMessages.h"
#include "shell/pages/BusinessDlg.h"
#include "shell/pages/RightAreaDlg.h"
#include "tests/support/RecordingWebBrowser.h"

namespace zeva::test {
namespace {

// What the tiles of a channel must show, read from the server's own answer.
std::vector<TileSeen> Expected(const std::string& base, const std::string& channel) {
    ChannelInfo parsed;
    parsed.ParseServiceList(PlatformServer::ServiceListXml(base, channel));
    std::vector<TileSeen> out;
    for (const ServiceInfo& s : parsed.m_services)
        out.push_back({s.SERVICECODE, s.SERVICENAME, s.SERVICEDESC, true});
    return out;
}

class PlatformPages : public ShellTest {
protected:
    RecordingWebBrowsers browsers;
    template <class T>
    T* PageOf(PageId id) {
        return dynamic_cast<T*>(dlg->PageAt(id));
    }
};

TEST_F(PlatformPages, TheServersDataFillsTheRightAreaAndTheBusinessTabUntilItGoesAway) {
    Open([&] { context->m_heartBeat.SetPeriod(300); });
    ASSERT_TRUE(WaitForStartUp());
    ASSERT_TRUE(context->m_connected.load());
    auto* right = PageOf<CRightAreaDlg>(PageId::Right);
    auto* business = PageOf<CBusinessDlg>(PageId::Business);
    ASSERT_NE(right, nullptr);
    ASSERT_NE(business, nullptr);
    ASSERT_NE(RecommendList(*right), nullptr);
    ASSERT_NE(AppList(*business), nullptr);

    // The notice page, once saved, is in the right-hand browser.
    const std::string notice = CUtil::GetTempFolder() + "notice.html";
    EXPECT_TRUE(PumpUntil([&] { return right->Address() == notice; }, 10000));
    auto* backend = dynamic_cast<RecordingWebBrowserBackend*>(right->Browser()->Backend());
    ASSERT_NE(backend, nullptr);
    ASSERT_FALSE(backend->navigations.empty());
    EXPECT_EQ(backend->navigations.back(), NativePath(notice)->string());

    // The recommended applications are channel "1"'s services in order, with their icons.
    const std::vector<TileSeen> recommended = Expected(server.BaseUrl(), CHANNEL_RECOMMEND);
    ASSERT_FALSE(recommended.empty());
    EXPECT_TRUE(PumpUntil([&] { return TilesOf(RecommendList(*right)) == recommended; }, 10000))
        << ::testing::PrintToString(TilesOf(RecommendList(*right)));

    // Showing the business tab asks for channel "3000"'s services and shows them.
    EXPECT_EQ(AppList(*business)->GetCount(), 0);
    PostMessage(dlg->GetSafeHwnd(), WM_COMMAND, IDC_TAB_BUSINESS, 0);
    const std::vector<TileSeen> services = Expected(server.BaseUrl(), PAGE_ID_3000);
    ASSERT_FALSE(services.empty());
    EXPECT_TRUE(PumpUntil([&] { return TilesOf(AppList(*business)) == services; }, 10000))
        << ::testing::PrintToString(TilesOf(AppList(*business)));
    auto* second = PageOf<CBusinessDlg>(PageId::Cert);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(AppList(*second)->GetCount(), 0);

    // The server stops answering: the heartbeat notices, and both grids empty.
    server.Stop();
    EXPECT_TRUE(PumpUntil([&] { return !context->m_connected.load(); }, 10000));
    EXPECT_TRUE(PumpUntil(
        [&] { return RecommendList(*right)->GetCount() == 0 && AppList(*business)->GetCount() == 0; }, 5000));
    // The short heartbeat keeps starting the poller: every worker ends before the context goes.
    dlg.reset();
    context->StopWorkers();
}

}  // namespace
}  // namespace zeva::test

// Shared set-up of the page tests: the shell's fixture (folder map, local platform server, fakes)
// and one page at a time, attached to a plain host widget with its own shared context.
#pragma once

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "platform/dui/UIManager.h"
#include "platform/dui/WebBrowser.h"
#include "tests/shell/ShellFixture.h"
#include "tests/support/RecordingWebBrowser.h"

namespace zeva::test {

using namespace zeva::platform::dui;

class PagesTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        context = std::make_unique<TestAppContext>();
    }
    void TearDown() override {
        page.reset();
        host.reset();
        ShellTest::TearDown();
    }

    // A shared context of its own (no main window) and `made` attached to a 650 x 474 host.
    template <class Page>
    Page& Attach(std::unique_ptr<Page> made) {
        page.reset();
        host = std::make_unique<QWidget>();
        host->resize(650, 474);
        Page& ref = *made;
        page = std::move(made);
        page->Attach(host.get(), 0);
        return ref;
    }

    // Channel `id` with the given services, in the shared context's channel list.
    void PutChannel(const std::string& id, const std::vector<ServiceInfo>& services,
                    const std::string& url = "") {
        context->m_channelList.Parse("<CHANNELLIST><CHANNEL><CHANNELID>" + id + "</CHANNELID><CHANNELURL>" +
                                     url + "</CHANNELURL></CHANNEL></CHANNELLIST>");
        auto lock = context->m_channelList.Lock();
        context->m_channelList.Find(id).m_services = services;
    }
    void PutRecommended(const std::vector<ServiceInfo>& services) {
        auto lock = context->m_channelList.Lock();
        context->m_recommendChannel.m_services = services;
    }
    // An icon where the service-list request stores the one of `code`.
    void PutIcon(const std::string& file) {
        std::optional<fs::path> folder = NativePath(CUtil::GetImageFolder());
        ASSERT_TRUE(folder);
        WriteFile(*folder / file, PlatformServer::IconPng());
    }

    static ServiceInfo Service(const std::string& code, const std::string& name,
                               const std::string& needClient, const std::string& desc,
                               const std::string& url) {
        ServiceInfo s;
        s.SERVICECODE = code;
        s.SERVICENAME = name;
        s.ISNEEDCLIENT = needClient;
        s.SERVICEDESC = desc;
        s.SERVICEURL = url;
        return s;
    }

    static RecordingWebBrowserBackend* Recording(CWebBrowserUI* browser) {
        return browser ? dynamic_cast<RecordingWebBrowserBackend*>(browser->Backend()) : nullptr;
    }

    RecordingWebBrowsers browsers;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<CPage> page;
};

// The tiles of a tile layout: name, caption, tool tip and whether the icon was read.
struct TileSeen {
    std::string code, name, tip;
    bool icon;
    bool operator==(const TileSeen&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const TileSeen& t) {
    return os << "{" << t.code << "," << t.name << "," << t.tip << "," << t.icon << "}";
}
// A page's tile list, found by its control name as the page finds it; null when the skin has none.
inline CTileLayoutUI* TileList(zeva::platform::dui::WindowImplBase& page, const char* name) {
    return dynamic_cast<CTileLayoutUI*>(page.PaintManager().FindControl(name));
}
inline CTileLayoutUI* AppList(zeva::platform::dui::WindowImplBase& page) {
    return TileList(page, "tl_applist");
}
inline CTileLayoutUI* RecommendList(zeva::platform::dui::WindowImplBase& page) {
    return TileList(page, "tl_recommendlist");
}
inline std::vector<TileSeen> TilesOf(CTileLayoutUI* list) {
    std::vector<TileSeen> out;
    for (int i = 0; list && i < list->GetCount(); ++i) {
        auto* tile = dynamic_cast<CButtonUI*>(list->GetItemAt(i));
        if (tile)
            out.push_back({tile->GetName(), tile->GetText(), tile->GetToolTip(), tile->HasForeImage()});
    }
    return out;
}

}  // namespace zeva::test

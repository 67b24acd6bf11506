// The platform client against a hostile platform server: replies far longer than anything the
// protocol carries, and replies that drip in. Each is abandoned, counts as a failed call and
// leaves what the last good reply gave.
#include "PortalFixture.h"

#include <algorithm>

#include "foundation/Logger.h"

using namespace zeva::test;

namespace {

// Fixture for replies that are too long or too slow. It judges the client by what is left behind:
// lines in the log, files in the image and notice folders, and icon requests at the server.
class HostileServer : public PortalTest {
protected:
    void SetUp() override {
        PortalTest::SetUp();
        // The logger is a singleton, so an instance left over from earlier would keep its old
        // path; dropping it after the base set-up lets the next GetInstance start anew.
        CLogger::DestroyInstance();  // the log of this test's folders
    }
    void TearDown() override {
        CLogger::DestroyInstance();
        PortalTest::TearDown();
    }
    fs::path ImageFolder() const { return folders.appdata() / "ZEVA" / "Image"; }
    fs::path Notice() const { return folders.appdata() / "ZEVA" / "Temp" / "notice.html"; }
    // Counts over the whole log file, so callers compare it with a running total for the test, not
    // with the lines of one call.
    static size_t AbandonedLines() {
        return Occurrences(ReadFile(CLogger::GetInstance()->GetFilePath()), "was abandoned");
    }
    // Sorted because directory iteration has no fixed order. The image folder must exist, or the
    // iterator throws.
    std::vector<std::string> ImageFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(ImageFolder()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    size_t IconRequests() const { return server.RequestCount("/zevaCASData/icons/"); }
};

constexpr char kChannels[] = "/zevaCAS/getChannelList";
constexpr char kServices[] = "/zevaCAS/getServiceList";
constexpr char kNotice[] = "/zevaCASData/client/notice/P01/notice.html";

TEST_F(HostileServer, ListsAndPagesOverTheirLimitsAreFailedCallsAndTheLastGoodOnesStay) {
    TestAppContext ctx;
    MainWindowStandIn wnd(ctx);
    // The good replies first.
    WriteFile(Notice(), "old page");
    // No window is passed, so this good list leaves the window's channel count at 0, which the
    // loop below relies on. It must end before the service list starts, because that fills the
    // record of channel 3000.
    ctx.m_getChannelList.Start(0);
    ASSERT_TRUE(PumpUntil([&] { return ctx.m_getChannelList.WaitForEnd(0); }));
    ctx.m_getServiceList.Start(wnd.hwnd(), "3000");
    ASSERT_TRUE(PumpUntil([&] { return wnd.Count(WM_PLATFORM_DATA, PLATFORM_DATA_SERVICES) == 1; }));
    ASSERT_EQ(ctx.m_channelList.Count(), 5u);
    ASSERT_EQ(ctx.m_channelList.FindCopy("3000").m_services.size(), 4u);
    // Baseline after the good list: an abandoned service list must not set off another round of
    // icon downloads.
    const size_t icons = IconRequests();

    // The size rows go far over a limit (300u << 20 is 314572800 bytes) or just one byte over,
    // with the length declared or not. The drip rows set no size and are slow instead.
    struct Case {
        const char* name;
        const char* path;
        size_t bytes;
        bool declared;
        std::chrono::milliseconds drip;
    } cases[] = {
        {"huge channel list", kChannels, 300u << 20, true, 0ms},
        {"huge service list, no length", kServices, 300u << 20, false, 0ms},
        {"service list one byte over", kServices, kMaxPlatformReplyBytes + 1, true, 0ms},
        {"huge notice page", kNotice, 64u << 20, false, 0ms},
        {"notice page one byte over", kNotice, kMaxNoticePageBytes + 1, false, 0ms},
        {"service list dripping in", kServices, 0, false, 20ms},
        {"notice page dripping in", kNotice, 0, false, 20ms},
    };
    size_t abandoned = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetHugeBody(c.path, c.bytes, c.declared);
        server.SetDrip(c.path, c.drip);
        if (c.drip.count())
            CAsyncHTTP::SetDefaultTimeouts({1000, 1000, 1500});
        if (c.path == std::string(kChannels)) {
            ctx.m_getChannelList.Start(wnd.hwnd());
            // Waits for the pass to end, not for a message, since a failed call posts none.
            // WaitForEnd(0) only asks, so the window is served meanwhile.
            ASSERT_TRUE(PumpUntil([&] { return ctx.m_getChannelList.WaitForEnd(0); }));
        } else if (c.path == std::string(kServices)) {
            ctx.m_getServiceList.Start(wnd.hwnd(), "3000");
            ASSERT_TRUE(PumpUntil([&] { return ctx.m_getServiceList.WaitForEnd(0); }));
        } else {
            ctx.m_getPage.Start(wnd.hwnd());
            ASSERT_TRUE(PumpUntil([&] { return ctx.m_getPage.WaitForEnd(0); }));
        }
        zeva::platform::PumpMessages();  // what the ended pass posted
        if (!c.drip.count()) {
            // Each oversized row adds exactly one line, so the total runs from 1 to 5 over the
            // first five rows.
            EXPECT_EQ(AbandonedLines(), ++abandoned);
        }
        EXPECT_EQ(wnd.Count(WM_PLATFORM_DATA, PLATFORM_DATA_CHANNELS), 0u);
        EXPECT_EQ(wnd.Count(WM_PLATFORM_DATA, PLATFORM_DATA_SERVICES), 1u);
        EXPECT_EQ(wnd.Count(WM_PLATFORM_DATA, PLATFORM_DATA_NOTICE), 0u);
        EXPECT_EQ(ctx.m_channelList.Count(), 5u);
        EXPECT_EQ(ctx.m_channelList.FindCopy("3000").m_services.size(), 4u);
        EXPECT_EQ(IconRequests(), icons);
        EXPECT_EQ(ReadFile(Notice()), "old page");
        // Only notice.html may be there: a partly downloaded page left beside it would make this
        // 2.
        EXPECT_EQ(std::distance(fs::directory_iterator(Notice().parent_path()), fs::directory_iterator()), 1);
        // Later rows use the same paths, and the default timeouts are shared by all requests, so
        // each row puts both back.
        server.SetHugeBody(c.path, 0);
        server.SetDrip(c.path, 0ms);
        CAsyncHTTP::SetDefaultTimeouts({2000, 2000, 5000});
    }

    // A notice page of exactly the limit is whole.
    server.SetHugeBody(kNotice, kMaxNoticePageBytes, false);
    ctx.m_getPage.Start(wnd.hwnd());
    ASSERT_TRUE(PumpUntil([&] { return wnd.Count(WM_PLATFORM_DATA, PLATFORM_DATA_NOTICE) == 1; }));
    // Together with the row one byte over, this fixes the limit as inclusive.
    EXPECT_EQ(fs::file_size(Notice()), kMaxNoticePageBytes);
}

// S01 is far over the limit, S02 one byte over and S03 exactly at it; S04 keeps the server's
// ordinary icon. Two abandoned downloads are therefore expected, and the exact folder listing
// would also reveal a partial file.
TEST_F(HostileServer, AnIconOverItsLimitIsNeitherKeptNorHalfWritten) {
    TestAppContext ctx;
    MainWindowStandIn wnd(ctx);
    server.SetHugeBody("/zevaCASData/icons/S01.png", 256u << 20, false);
    server.SetHugeBody("/zevaCASData/icons/S02.png", kMaxServiceIconBytes + 1, true);
    server.SetHugeBody("/zevaCASData/icons/S03.png", kMaxServiceIconBytes, false);
    ctx.m_getServiceList.Start(wnd.hwnd(), "3000");
    ASSERT_TRUE(PumpUntil([&] { return wnd.Count(WM_PLATFORM_DATA, PLATFORM_DATA_SERVICES) == 1; }));
    // The list itself was good: its services stay, and the other icons are stored.
    EXPECT_EQ(ctx.m_channelList.FindCopy("3000").m_services.size(), 4u);
    EXPECT_EQ(ImageFiles(), (std::vector<std::string>{"S03.png", "S04.png"}));
    EXPECT_EQ(fs::file_size(ImageFolder() / "S03.png"), kMaxServiceIconBytes);
    EXPECT_EQ(AbandonedLines(), 2u);
}

TEST_F(HostileServer, IconsAreFetchedOnlyForTheServicesThatGetTiles) {
    TestAppContext ctx;
    MainWindowStandIn wnd(ctx);
    // The server's own 4 services come on top of these, so the list holds kMaxServiceTiles + 104
    // entries, 104 of which get no icon request.
    server.SetExtraServices(static_cast<int>(kMaxServiceTiles) + 100);
    ctx.m_getServiceList.Start(wnd.hwnd(), "3000");
    // The message follows the icon downloads, hence the longer bound and the exact request count
    // below.
    ASSERT_TRUE(PumpUntil([&] { return wnd.Count(WM_PLATFORM_DATA, PLATFORM_DATA_SERVICES) == 1; }, 30000));
    // The whole list is kept; the icons stop at the tiles.
    EXPECT_EQ(ctx.m_channelList.FindCopy("3000").m_services.size(), kMaxServiceTiles + 104);
    EXPECT_EQ(IconRequests(), kMaxServiceTiles);
}

}  // namespace

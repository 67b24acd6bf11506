#include <gtest/gtest.h>

#include <chrono>

#include "foundation/AppSettings.h"
#include "foundation/Util.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using zeva::test::HttpReply;
using zeva::test::LoopbackHttpServer;
using zeva::test::ScopedFolderMap;
using zeva::test::WriteFile;
using Clock = std::chrono::steady_clock;

namespace {

class ServerOnline : public ::testing::Test {
protected:
    void SetUp() override { CAppSettings::DestroyInstance(); }
    void TearDown() override { CAppSettings::DestroyInstance(); }

    // Points the platform interface of a fresh settings file at host:port.
    void UseInterface(const std::string& host, uint16_t port) {
        WriteFile(map_.appdata() / "Config" / "ZEVA-MOLT.ini",
                  "[SERVER]\nINTERFACEIP=" + host + "\nINTERFACEPORT=" + std::to_string(port) + "\n");
        CAppSettings::DestroyInstance();
    }

    ScopedFolderMap map_;
    LoopbackHttpServer server_;
};

TEST_F(ServerOnline, AnyAnswerCountsAndNoConnectionDoesNot) {
    server_.Set("/", HttpReply::Status(404, "no such page"));
    UseInterface("127.0.0.1", server_.Port());
    EXPECT_TRUE(CUtil::IsServerOnline());
    ASSERT_EQ(server_.RequestCount(), 1u);
    EXPECT_EQ(server_.Requests()[0].method, "GET");
    EXPECT_EQ(server_.Requests()[0].target, "/");

    server_.Set("/", HttpReply::Status(500));
    EXPECT_TRUE(CUtil::IsServerOnline());

    UseInterface("127.0.0.1", LoopbackHttpServer::UnusedPort());
    EXPECT_FALSE(CUtil::IsServerOnline());
}

// Without a host nothing is tried: the server on the port never hears of it.
TEST_F(ServerOnline, EmptyHostOrNoSettingsFailAtOnce) {
    UseInterface("", server_.Port());
    EXPECT_FALSE(CUtil::IsServerOnline());

    std::filesystem::remove(map_.appdata() / "Config" / "ZEVA-MOLT.ini");
    CAppSettings::DestroyInstance();
    EXPECT_FALSE(CUtil::IsServerOnline());
    EXPECT_EQ(server_.RequestCount(), 0u);
}

// The first attempt gives up after 1 s; the second waits up to 2 s more.
TEST_F(ServerOnline, ASlowAnswerGetsASecondLongerChance) {
    HttpReply slow = HttpReply::Status(200);
    slow.delay = 1500ms;
    server_.Set("/", slow);
    UseInterface("127.0.0.1", server_.Port());
    EXPECT_TRUE(CUtil::IsServerOnline());
    EXPECT_EQ(server_.RequestCount(), 2u);
}

TEST_F(ServerOnline, ASilentServerIsGivenUpAfterBothLimits) {
    HttpReply stall;
    stall.stall = true;
    server_.Set("/", stall);
    UseInterface("127.0.0.1", server_.Port());
    auto start = Clock::now();
    EXPECT_FALSE(CUtil::IsServerOnline());
    // Both limits were waited out; returning at all against a server that never answers shows
    // that they are limits.
    EXPECT_GE(Clock::now() - start, 2900ms);
    EXPECT_EQ(server_.RequestCount(), 2u);
}

}  // namespace

// The built program over real sockets: its plug-in service on HTTP and HTTPS, and a token plugged
// in while it runs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RunningProgram.h"

namespace zeva::e2e {
namespace {

using Clock = std::chrono::steady_clock;

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(program.Start(&why)) << why;
    }
    void TearDown() override {
        // Whatever a test did, the program is still there to be ended (unless the test ended it).
        if (!ended_) {
            EXPECT_TRUE(program.Running()) << "the program ended by itself:\n" << program.Output();
        }
        program.Stop();
        // The program sent its platform nothing it would never send (answered 400).
        EXPECT_EQ(program.Platform().Refused(), std::vector<std::string>{});
        if (HasFailure())
            std::printf("---- program output ----\n%s\n---- daily log ----\n%s\n", program.Output().c_str(),
                        program.DailyLogTail(80).c_str());
    }

    Reply Ask(std::vector<Part> parts) { return PlainExchange(program.PlainPort(), parts); }

    RunningProgram program;
    bool ended_ = false;
};

const std::string kRequest63 = "{\"ZEVAFunctionID\":63}";
constexpr size_t kTilesShown = 200;  // the program's tile limit

TEST_F(Program, AnswersTheGoldenBytesOverHttpAndHttps) {
    Reply plain = PlainExchange(program.PlainPort(), {{0ms, Post(kRequest63)}});
    EXPECT_EQ(plain.received, kGoldenAnswer63);
    EXPECT_TRUE(plain.closedByServer);

    TlsReply tls = TlsExchange(program.TlsPort(), program.CertificateDer(), {{0ms, Post(kRequest63)}});
    ASSERT_TRUE(tls.verified) << "the HTTPS port must present the installation's certificate for 127.0.0.1";
    EXPECT_EQ(tls.received, kGoldenAnswer63);
    EXPECT_TRUE(tls.closedByServer);
}

// Started as a desktop starts it, with a broken pipe ending a process, the program ignores broken
// pipes before it serves anyone: the TLS layer writes with write(), and a page that goes away while
// its answer is written must not end the program. Started in the tray, so that no page engine (which
// ignores them on its own) is loaded to hide a start-up that forgot to.
TEST(ProgramSignals, IgnoresBrokenPipesThatWouldEndIt) {
    RunningProgram program;
    std::string why;
    ASSERT_TRUE(program.Start(&why, {"hidden"})) << why;
    std::ifstream status("/proc/" + std::to_string(program.Pid()) + "/status");
    std::string line;
    unsigned long long ignored = 0;
    bool found = false;
    while (std::getline(status, line)) {
        if (line.rfind("SigIgn:", 0) == 0) {
            ignored = std::stoull(line.substr(7), nullptr, 16);
            found = true;
        }
    }
    ASSERT_TRUE(found);
    EXPECT_NE(ignored & (1ull << (SIGPIPE - 1)), 0u) << program.Output();
}

// A request of over 3000 bytes in nine parts, each following the last within the quiet time, so the
// whole takes over 300 ms. Cut anywhere, its JSON would not parse and the answer would be the
// format error; whole, it is an ID without a function.
TEST_F(Program, ARequestArrivingInPartsOver300MsIsAnsweredWhole) {
    const std::string body = "{\"ZEVAFunctionID\":63,\"parameterValue1\":\"" + std::string(2900, 'x') + "\"}";
    for (bool contentLength : {true, false}) {
        const std::string request = Post(body, contentLength);
        ASSERT_GE(request.size(), 3000u);
        std::vector<Part> parts;
        const size_t step = request.size() / 9 + 1;
        for (size_t at = 0; at < request.size(); at += step)
            parts.push_back({parts.empty() ? 0ms : 40ms, request.substr(at, step)});
        const auto start = Clock::now();
        Reply r = Ask(parts);
        EXPECT_GE(Clock::now() - start, 300ms);
        EXPECT_EQ(r.received, kGoldenAnswer63) << "with Content-Length: " << contentLength;
        EXPECT_TRUE(r.closedByServer);
    }
}

TEST_F(Program, ABodyArrivingLongAfterItsHeadersIsAnswered) {
    const std::string request = Post(kRequest63);
    const size_t headEnd = request.find("\r\n\r\n") + 4;
    // Over both plain and TLS: the headers first, the body well after the quiet time.
    std::vector<Part> parts{{0ms, request.substr(0, headEnd)}, {600ms, request.substr(headEnd)}};
    EXPECT_EQ(Ask(parts).received, kGoldenAnswer63);
    TlsReply tls = TlsExchange(program.TlsPort(), program.CertificateDer(), parts);
    ASSERT_TRUE(tls.verified);
    EXPECT_EQ(tls.received, kGoldenAnswer63);
}

// A browser's preflight carries no function key: it gets no answer, and the connection is closed
// at once, so that the page's call fails without hanging.
TEST_F(Program, APreflightGetsNoAnswerAndIsClosedAtOnce) {
    const std::string preflight =
        "OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://portal.example\r\n"
        "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: content-type\r\n\r\n";
    // Half a request sent first: the service closes it at its request deadline, which comes before
    // the preflight's own (it was accepted first). The preflight's connection is closed while
    // that one is still open, so not by a deadline.
    HeldConnection earlier(program.PlainPort());
    ASSERT_TRUE(earlier.Send(Post(kRequest63).substr(0, 40)));
    HeldConnection c(program.PlainPort());
    ASSERT_TRUE(c.Connected());
    ASSERT_TRUE(c.Send(preflight));
    Reply r = c.Receive(45s);
    EXPECT_EQ(r.received, "");
    EXPECT_TRUE(r.closedByServer);
    char byte;
    EXPECT_EQ(::recv(earlier.Fd(), &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
    // The service still answers afterwards.
    EXPECT_EQ(Ask({{0ms, Post(kRequest63)}}).received, kGoldenAnswer63);
}

// Clients that stall in the middle of their requests, on either port, hold nobody else up: a
// complete request on each port is answered while they wait, and a stalled one that finishes
// later is answered too.
TEST_F(Program, AStalledClientDoesNotDelayAnother) {
    const std::string request = Post(kRequest63);
    const size_t half = request.size() - 8;

    HeldConnection plainStall(program.PlainPort());
    ASSERT_TRUE(plainStall.Send(request.substr(0, half)));
    HeldConnection noHandshake(program.TlsPort());  // a TLS client that never says hello
    ASSERT_TRUE(noHandshake.Connected());
    // A TLS client that finished its handshake and sent half a request.
    auto tlsStall = std::async(std::launch::async, [&] {
        return TlsExchange(program.TlsPort(), program.CertificateDer(), {{0ms, request.substr(0, half)}}, 3s);
    });
    std::this_thread::sleep_for(300ms);

    EXPECT_EQ(Ask({{0ms, request}}).received, kGoldenAnswer63);
    TlsReply tls = TlsExchange(program.TlsPort(), program.CertificateDer(), {{0ms, request}});
    ASSERT_TRUE(tls.verified);
    EXPECT_EQ(tls.received, kGoldenAnswer63);

    TlsReply stalled = tlsStall.get();
    EXPECT_TRUE(stalled.verified);
    EXPECT_EQ(stalled.received, "");
    EXPECT_FALSE(stalled.closedByServer);

    ASSERT_TRUE(plainStall.Send(request.substr(half)));
    EXPECT_EQ(plainStall.Receive(10s).received, kGoldenAnswer63);
}

// A recommended-application list of 10,000 services: the plug-in service, on the same thread as
// the tiles, keeps answering while they are made; only the tiles' icons are fetched.
TEST(LongServiceList, ThePluginServiceKeepsAnsweringWhileTheTilesAreMade) {
    RunningProgram program;
    program.Platform().SetExtraServices(10000);
    // The list comes once the client below is calling.
    program.Platform().SetDelay("/zevaCAS/getServiceList", 1000ms);
    std::string why;
    ASSERT_TRUE(program.Start(&why)) << why;
    // The tiles are made once the icons are in; the calls go on a second past the line that tells
    // the list was cut to the tiles.
    auto listed = [&] {
        return program.DailyLogTail(200).find("10003 services listed; the first 200 are shown") !=
               std::string::npos;
    };
    std::vector<std::pair<Clock::time_point, Clock::duration>> calls;
    auto end = Clock::now() + 20s;
    bool seen = false;
    while (Clock::now() < end) {
        const auto start = Clock::now();
        EXPECT_EQ(PlainExchange(program.PlainPort(), {{0ms, Post(kRequest63)}}, 5s).received,
                  kGoldenAnswer63);
        calls.emplace_back(start, Clock::now() - start);
        if (!seen && calls.size() % 10 == 0 && listed()) {
            seen = true;
            end = Clock::now() + 1s;
        }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(seen);
    EXPECT_EQ(program.Platform().RequestCount("/zevaCASData/icons/"), kTilesShown);
    auto lists = program.Platform().RequestsTo("/zevaCAS/getServiceList");
    ASSERT_FALSE(lists.empty());
    // Every call above got its answer (each within its bounded wait), and they went on being
    // answered from the list's answer until after the tiles were made: the loop once stood still
    // for more than a minute with such a list. How fast they come is for the benchmarks.
    size_t afterTheList = 0;
    for (const auto& [start, took] : calls)
        afterTheList += start >= lists.front().received + 1000ms ? 1 : 0;
    EXPECT_GT(afterTheList, 0u);
    program.Stop();
}

// A log-in that takes seconds, or never ends, holds nothing up: the connect sequence waits for it
// from the event loop, so a page calling the plug-in service all through the log-in has its calls
// answered while the log-in is still under way. Before, the wait held the UI thread, where the
// service runs, from before the log-in was sent until it ended or the wait's 10 s were up: no
// call could begin and be answered in the 4 s that follow the log-in's request, while the server
// still holds its answer (or never gives one). How fast the answers come is for
// bench/platform/slow_login_bench.
class SlowLogin : public ::testing::TestWithParam<bool> {};

TEST_P(SlowLogin, NeverHoldsThePluginService) {
    const bool stall = GetParam();
    SCOPED_TRACE(stall ? "stalled log-in" : "log-in of 4 s");
    const std::string login = "/zevaCAS/tarnelAuth";
    constexpr auto kLoginUnderWay = 4000ms;  // from its request: the server has not answered yet
    RunningProgram program;
    if (stall)
        program.Platform().SetStall(login, true);
    else
        program.Platform().SetDelay(login, kLoginUnderWay);
    std::string why;
    ASSERT_TRUE(program.Start(&why, {"hidden"})) << why;
    // Until those 4 s are over. The bounds only keep a failing run from hanging.
    std::vector<std::pair<Clock::time_point, Clock::time_point>> calls;  // begun, answered
    auto over = [&] {
        auto logins = program.Platform().RequestsTo(login);
        return !logins.empty() && Clock::now() > logins.front().received + kLoginUnderWay;
    };
    const auto bound = Clock::now() + 60s;
    while (!over() && Clock::now() < bound) {
        const auto begun = Clock::now();
        EXPECT_EQ(PlainExchange(program.PlainPort(), {{0ms, Post(kRequest63)}}, 30s).received,
                  kGoldenAnswer63);
        calls.emplace_back(begun, Clock::now());
        std::this_thread::sleep_for(10ms);
    }
    auto logins = program.Platform().RequestsTo(login);
    ASSERT_FALSE(logins.empty());
    const auto from = logins.front().received, to = from + kLoginUnderWay;
    size_t within = 0;
    for (const auto& [begun, answered] : calls)
        within += begun >= from && answered < to ? 1 : 0;
    EXPECT_GE(within, 2u) << "calls begun and answered while the log-in was under way, of " << calls.size();
    program.Stop();
}

INSTANTIATE_TEST_SUITE_P(Logins, SlowLogin, ::testing::Bool());

// ---- Tokens ----

class Tokens : public Program {
protected:
    // The lines of "zeva-certstore list MY".
    std::string MyStore() {
        std::string out;
        EXPECT_EQ(program.RunTool("zeva-certstore", {"list", "MY"}, &out), 0) << out;
        return out;
    }
    void PlugAlice() {
        std::string out;
        ASSERT_EQ(program.RunTool("zeva-token", {"create", "SKF", "alice", "--holder", "Alice Wang"}, &out),
                  0)
            << out;
        ASSERT_EQ(MyStore(), "");
        ASSERT_EQ(program.RunTool("zeva-token", {"plug", "SKF", "alice"}, &out), 0) << out;
    }
};

// Plugged, pulled out and plugged again while the program runs: each device change restarts the
// watcher, whose pass first clears the authority's hardware-key certificates from "MY" and then
// registers those of the tokens present.
TEST_F(Tokens, APluggedKeyPutsItsCertificatesInTheMyStoreUntilItIsPulledOut) {
    // The tray icon is up under the program's name before any key comes.
    auto tray = program.TrayRecord();
    ASSERT_FALSE(tray.empty());
    EXPECT_EQ(tray.front(), "add\tZEVA-MOLT");

    PlugAlice();
    std::string my;
    auto holds = [&](bool alice) {
        return WaitFor([&] { return ((my = MyStore()).find("Alice Wang") != std::string::npos) == alice; },
                       20s);
    };
    ASSERT_TRUE(holds(true)) << "MY store:\n" << my;
    // Each tied to the token's key provider.
    EXPECT_NE(my.find("\t[Longmai mToken GM3000 CSP V1.1]"), std::string::npos) << my;

    // Each change is left for longer than the once-a-second sysfs poll, so that the test does not
    // rest on the folder watch alone.
    std::this_thread::sleep_for(2s);
    std::string out;
    ASSERT_EQ(program.RunTool("zeva-token", {"unplug", "SKF", "alice"}, &out), 0) << out;
    ASSERT_TRUE(holds(false)) << "MY store:\n" << my;
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(program.RunTool("zeva-token", {"plug", "SKF", "alice"}, &out), 0) << out;
    EXPECT_TRUE(holds(true)) << "MY store:\n" << my;
}

// Plug to certificates in "MY" on the program's own sysfs: the settle wait of the watcher's pass
// plus the token read, the device seen as soon as its entry appears. Printed, not judged: the
// figure depends on the machine.
TEST_F(Tokens, PlugToCertificatesInMyIsMeasured) {
    PlugAlice();
    ASSERT_TRUE(WaitFor([&] { return MyStore() != ""; }, 20s));
    std::vector<long> samples;
    for (int i = 0; i < 3; ++i) {
        std::string out;
        ASSERT_EQ(program.RunTool("zeva-token", {"unplug", "SKF", "alice"}, &out), 0) << out;
        ASSERT_TRUE(WaitFor([&] { return MyStore() == ""; }, 20s));
        // The removal's own pass is over before the next plug.
        std::this_thread::sleep_for(2500ms);
        const auto t0 = Clock::now();
        ASSERT_EQ(program.RunTool("zeva-token", {"plug", "SKF", "alice"}, &out), 0) << out;
        while (MyStore() == "" && Clock::now() - t0 < 20s) {
        }
        samples.push_back(static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count()));
    }
    std::sort(samples.begin(), samples.end());
    std::printf("plug to certificates in MY: %ld ms (median of %zu; %ld to %ld ms)\n", samples[1],
                samples.size(), samples.front(), samples.back());
    RecordProperty("plug_to_my_ms", static_cast<int>(samples[1]));
}

// How a desktop session ends a program (SIGTERM), Ctrl-C (SIGINT) and a closed terminal (SIGHUP):
// each runs the exit steps of the tray's exit command.
class EndingSignal : public Tokens, public ::testing::WithParamInterface<int> {};

TEST_P(EndingSignal, RunsTheExitSteps) {
    const int signal = GetParam();
    SCOPED_TRACE(strsignal(signal));
    PlugAlice();
    ASSERT_TRUE(WaitFor([&] { return MyStore().find("Alice Wang") != std::string::npos; }, 20s));
    ASSERT_TRUE(program.Platform().WaitForRequests("/zevaCAS/tarnelAuth", 1, 20s)) << [&] {
        std::string paths;
        for (const auto& r : program.Platform().Requests())
            paths += r.path + "\n";
        return paths;
    }();
    ASSERT_EQ(program.InstanceFiles().size(), 2u);

    ended_ = true;
    ASSERT_EQ(program.SignalAndWait(signal, 30s), 0) << program.Output();
    EXPECT_EQ(program.Platform().RequestsTo("/zevaCAS/tarnelLogout").size(), 1u);
    EXPECT_EQ(MyStore(), "");
    EXPECT_EQ(program.InstanceFiles(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

// A token library that ends the process inside a traced device call (as a vendor library's fatal
// error, or the page engine's, does): the crash report is written, the lines the watcher held in
// its traced scope reach the log, and no lock or socket stays behind for the next start.
TEST_F(Tokens, ACrashInsideATracedCallWritesTheReportAndTheHeldLines) {
    zeva::test::WriteFile(program.Root() / "root" / "softtoken" / "SKF" / "fail" / "SKF_ExportCertificate",
                          "trap");
    PlugAlice();
    ended_ = true;
    // Signal 0 sends nothing: it only waits for the end and reads the status.
    EXPECT_EQ(program.SignalAndWait(0, 30s), 128 + SIGTRAP) << program.Output();
    EXPECT_NE(zeva::test::ReadFile(program.Root() / "mini.dmp").find("signal 5\n"), std::string::npos);
    EXPECT_EQ(program.InstanceFiles(), std::vector<std::string>{});
    const std::string log = program.DailyLogTail(200);
    const size_t enter = log.rfind("===Enter function CSKFDevice::GetCert.");
    ASSERT_NE(enter, std::string::npos) << log;
    EXPECT_EQ(log.find("===Leave function CSKFDevice::GetCert.", enter), std::string::npos) << log;
}

// A box the start-up opens (the update question, or with automatic updates the box that the updater
// is missing) is closed by a session's end: the exit steps run and the program ends.
class BoxOpenAtTheEnd : public ::testing::TestWithParam<bool> {
protected:
    std::string MyStore() {
        std::string out;
        EXPECT_EQ(program.RunTool("zeva-certstore", {"list", "MY"}, &out), 0) << out;
        return out;
    }
    void TearDown() override {
        program.Stop();
        if (HasFailure())
            std::printf("---- program output ----\n%s\n---- daily log ----\n%s\n", program.Output().c_str(),
                        program.DailyLogTail(80).c_str());
    }
    RunningProgram program;
};

TEST_P(BoxOpenAtTheEnd, ASessionsEndClosesItAndRunsTheExitSteps) {
    const bool autoUpdate = GetParam();
    SCOPED_TRACE(autoUpdate ? "updater missing" : "update question");
    program.Platform().SetNewerVersion(true);
    if (autoUpdate) {
        const fs::path ini = program.Root() / "appdata" / "Config" / "ZEVA-MOLT.ini";
        std::string text = zeva::test::ReadFile(ini);
        const size_t at = text.find("AutoUpdate=false");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 16, "AutoUpdate=true");
        zeva::test::WriteFile(ini, text);
    }
    std::string out;
    ASSERT_EQ(program.RunTool("zeva-token", {"create", "SKF", "alice", "--holder", "Alice Wang"}, &out), 0)
        << out;
    ASSERT_EQ(program.RunTool("zeva-token", {"plug", "SKF", "alice"}, &out), 0) << out;
    std::string why;
    ASSERT_TRUE(program.Start(&why)) << why;
    ASSERT_TRUE(WaitFor([&] { return MyStore().find("Alice Wang") != std::string::npos; }, 20s));
    ASSERT_TRUE(program.Platform().WaitForRequests("/zevaCAS/getVersion", 1, 20s));
    // The start-up's worker logs in once its box is answered: while no log-in comes, the box is up.
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(program.Platform().RequestsTo("/zevaCAS/tarnelAuth").empty());
    ASSERT_TRUE(program.Running()) << program.Output();

    // Ended by the request, not by the box: a box that held the exit would hold it for good. The
    // bound only keeps a failing run from hanging.
    ASSERT_EQ(program.SignalAndWait(SIGTERM, 30s), 0) << program.Output();
    EXPECT_EQ(program.Platform().RequestsTo("/zevaCAS/tarnelLogout").size(), 1u);
    EXPECT_EQ(MyStore(), "");
}

INSTANTIATE_TEST_SUITE_P(StartUpBoxes, BoxOpenAtTheEnd, ::testing::Bool());

// The key-inserted balloon reaches the main window through the UKey manager window, which passes
// the watcher's message on with its text; the removal goes from the main window through the UKey
// manager and back. The key-present flag follows both.
TEST_F(Tokens, APluggedKeyShowsItsBalloon) {
    auto recorded = [&](const std::string& line) {
        return WaitFor(
            [&] {
                for (const std::string& l : program.TrayRecord())
                    if (l == line)
                        return true;
                return false;
            },
            20s);
    };
    auto flag = [&] {
        std::string f = zeva::test::ReadFile(program.Root() / "tmp" / "zvlog" / "inandout.zeva");
        return f.empty() ? -1 : static_cast<int>(f[0]);
    };
    auto inMy = [&](bool alice) {
        return WaitFor([&] { return (MyStore().find("Alice Wang") != std::string::npos) == alice; }, 20s);
    };

    PlugAlice();
    EXPECT_TRUE(recorded("balloon\t证书设备插入\tAlice Wang数字证书导入成功"));
    EXPECT_EQ(flag(), 1);
    EXPECT_TRUE(inMy(true));

    std::this_thread::sleep_for(2s);  // longer than the device poll, as above
    std::string out;
    ASSERT_EQ(program.RunTool("zeva-token", {"unplug", "SKF", "alice"}, &out), 0) << out;
    EXPECT_TRUE(recorded("balloon\t证书设备拔出\t已拔出"));
    EXPECT_TRUE(WaitFor([&] { return flag() == 0; }, 5s));
    EXPECT_TRUE(inMy(false));
}

// ---- The first moments ----

class FirstMoments : public ::testing::Test {
protected:
    void TearDown() override {
        program.Stop();
        if (HasFailure())
            std::printf("---- program output ----\n%s\n---- daily log ----\n%s\n", program.Output().c_str(),
                        program.DailyLogTail(60).c_str());
    }
    // Whether the main window has made its tray icon.
    bool TrayIconMade() const { return fs::exists(program.Root() / "tray.txt"); }
    RunningProgram program;
};

// A page that connects before the main window exists (the plain port opens first thing) waits in
// the port's queue and is answered once the main window's intake takes the port over.
TEST_F(FirstMoments, APageThatConnectsBeforeTheMainWindowIsAnswered) {
    // A test process held off the processor for the whole start-up could miss the moment: a few
    // starts are allowed, and with the port opened only by the window none of them finds it.
    std::optional<HeldConnection> page;
    for (int start = 0; start < 3 && !page; ++start) {
        program.Stop();
        fs::remove(program.Root() / "tray.txt");
        std::string why;
        ASSERT_TRUE(program.Launch(&why)) << why;
        bool windowBefore = false;
        const auto end = Clock::now() + 60s;
        while (!page && !windowBefore && Clock::now() < end && program.Running()) {
            // Looked at before the connection is made: a window that came later cannot count.
            windowBefore = TrayIconMade();
            page.emplace(program.PlainPort());
            if (!page->Connected()) {
                page.reset();
                std::this_thread::sleep_for(2ms);
            }
        }
        if (windowBefore)
            page.reset();
    }
    ASSERT_TRUE(page) << "the plain port did not open before the main window:\n" << program.Output();
    ASSERT_TRUE(page->Send(Post(kRequest63)));
    Reply reply = page->Receive(30s);
    EXPECT_EQ(reply.received, kGoldenAnswer63);
    EXPECT_TRUE(reply.closedByServer);
}

// A session's end in the first moments, before the main window is up, still ends the program
// through its exit steps: no abrupt end by the signal, no lock or socket file left.
TEST_F(FirstMoments, ASessionsEndBeforeTheMainWindowRunsTheExitSteps) {
    std::string why;
    ASSERT_TRUE(program.Launch(&why)) << why;
    // The plain port opens early in the start-up, well before the window: the signal comes then.
    const auto end = Clock::now() + 60s;
    while (Clock::now() < end && program.Running()) {
        HeldConnection probe(program.PlainPort());
        if (probe.Connected())
            break;
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(program.Running()) << program.Output();
    EXPECT_EQ(program.SignalAndWait(SIGTERM, 30s), 0) << program.Output();
    EXPECT_EQ(program.InstanceFiles(), std::vector<std::string>{});
}

// A clean start in the background says nothing on the terminal: the page view's engine starts
// (the window's pages load) without its set-up summary, GL warnings or Chromium's own log.
TEST(QuietStart, AHiddenStartWritesNothingOnTheTerminal) {
    RunningProgram program;
    std::string why;
    ASSERT_TRUE(program.Start(&why, {"hidden"})) << why;
    // The start-up's last steps: the notice page downloaded and the first poll made.
    EXPECT_TRUE(WaitFor(
        [&] {
            return program.Platform().RequestCount("/zevaCASData/client/notice/") > 0 &&
                   program.Platform().RequestCount("/zevaCAS/getEventMsg") > 0;
        },
        30s));
    EXPECT_TRUE(program.Running());
    ASSERT_EQ(program.SignalAndWait(SIGTERM, 30s), 0) << program.Output();
    EXPECT_EQ(program.Output(), "");
}

}  // namespace
}  // namespace zeva::e2e

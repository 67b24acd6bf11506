// The plug-in service while the platform log-in is slow: the built program starts hidden with a
// local platform server that answers the log-in at once (the reference), after 4 s, or never,
// while one client calls the plug-in service every 10 ms. Printed per log-in, for the calls begun
// from the log-in's request until the connect sequence goes on (the channel list is asked for),
// and at least 4 s of them: how many, the median and worst answer time, and how many took over
// 300 ms. Figures only: nothing here passes or fails.
//
//   build/default/bench/slow_login_bench [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "RunningProgram.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using zeva::e2e::RunningProgram;

enum class Login { Prompt, Slow, Stalled };

struct Figures {
    size_t calls = 0;
    size_t over300 = 0;
    size_t failed = 0;
    double medianMs = 0;
    double worstMs = 0;
    double sequenceMs = 0;  // from the log-in's request to the channel list's
};

bool Measure(Login kind, Figures& out) {
    const std::string login = "/zevaCAS/tarnelAuth", channels = "/zevaCAS/getChannelList";
    RunningProgram program;
    if (kind == Login::Slow)
        program.Platform().SetDelay(login, 4000ms);
    if (kind == Login::Stalled)
        program.Platform().SetStall(login, true);
    std::string why;
    if (!program.Start(&why, {"hidden"})) {
        std::fprintf(stderr, "slow_login_bench: %s\n", why.c_str());
        return false;
    }
    const std::string request = zeva::e2e::Post(R"({"ZEVAFunctionID":63})");
    std::vector<std::pair<Clock::time_point, double>> timed;
    const auto bound = Clock::now() + 60s;
    while (Clock::now() < bound) {
        auto logins = program.Platform().RequestsTo(login);
        if (!logins.empty() && !program.Platform().RequestsTo(channels).empty() &&
            Clock::now() >= logins.front().received + 4s)
            break;
        const auto start = Clock::now();
        zeva::e2e::Reply reply = zeva::e2e::PlainExchange(program.PlainPort(), {{0ms, request}}, 30s);
        timed.emplace_back(start, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (reply.received != zeva::e2e::kGoldenAnswer63)
            ++out.failed;
        std::this_thread::sleep_for(10ms);
    }
    auto logins = program.Platform().RequestsTo(login);
    auto listed = program.Platform().RequestsTo(channels);
    program.Stop();
    if (logins.empty() || listed.empty()) {
        std::fprintf(stderr, "slow_login_bench: the program did not log in and go on within a minute\n");
        return false;
    }
    out.sequenceMs =
        std::chrono::duration<double, std::milli>(listed.front().received - logins.front().received).count();
    std::vector<double> times;
    for (const auto& [start, ms] : timed)
        if (start >= logins.front().received)
            times.push_back(ms);
    std::sort(times.begin(), times.end());
    out.calls = times.size();
    out.over300 =
        static_cast<size_t>(std::count_if(times.begin(), times.end(), [](double ms) { return ms > 300; }));
    out.medianMs = times.empty() ? 0 : times[times.size() / 2];
    out.worstMs = times.empty() ? 0 : times.back();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 1;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
    if (!std::getenv("ZEVA_BIN_DIR"))
        ::setenv("ZEVA_BIN_DIR", ZEVA_BENCH_BIN_DIR, 1);

    std::printf(
        "plug-in calls every 10 ms from the log-in's request until the connect sequence goes on "
        "(at least 4 s)\n");
    std::printf("%-20s %7s %10s %9s %8s %7s %13s\n", "log-in", "calls", "median ms", "worst ms", ">300 ms",
                "failed", "sequence ms");
    const struct {
        const char* name;
        Login kind;
    } cases[] = {
        {"at once (reference)", Login::Prompt}, {"after 4 s", Login::Slow}, {"never", Login::Stalled}};
    for (int run = 0; run < runs; ++run) {
        for (const auto& c : cases) {
            Figures f;
            if (!Measure(c.kind, f))
                return 1;
            std::printf("%-20s %7zu %10.1f %9.1f %8zu %7zu %13.0f\n", c.name, f.calls, f.medianMs, f.worstMs,
                        f.over300, f.failed, f.sequenceMs);
        }
    }
    return 0;
}

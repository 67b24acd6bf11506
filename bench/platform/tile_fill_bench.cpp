// The program while its pages fill from a long service list: the built program runs with a local
// platform server whose every service list (the recommended applications and the business page)
// offers N generated services, while one client calls the plug-in service over and over. Printed
// per list: the worst time of a plug-in answer (over the whole run, and from the moment the service
// list is answered: the fill), the median, and the program's resident memory (at start, its peak,
// at the end); "icons" counts the icon downloads the program asked for. A run with the normal list comes
// first as the reference.
//
//   build/default/bench/tile_fill_bench [--services N] [--seconds S]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "RunningProgram.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using zeva::e2e::RunningProgram;

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"), or -1.
long StatusKib(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

size_t IconRequests(const RunningProgram& program) {
    return program.Platform().RequestCount("/zevaCASData/icons/");
}

struct Figures {
    double worstMs = 0;
    double worstFillMs = 0;  // calls started from the first service list's answer on
    double medianMs = 0;
    size_t calls = 0;
    size_t failed = 0;
    long startKib = 0;
    long peakKib = 0;
    long endKib = 0;
    size_t icons = 0;
};

bool Measure(int services, std::chrono::seconds length, Figures& out) {
    RunningProgram program;
    program.Platform().SetExtraServices(services);
    // Hold the service lists back until the client is calling, so the whole fill is measured.
    program.Platform().SetDelay("/zevaCAS/getServiceList", 1500ms);
    std::string why;
    if (!program.Start(&why)) {
        std::fprintf(stderr, "tile_fill_bench: %s\n", why.c_str());
        return false;
    }
    const pid_t pid = program.Pid();
    out.startKib = StatusKib(pid, "VmRSS");
    std::vector<double> times;
    std::vector<std::pair<Clock::time_point, double>> timed;
    const auto end = Clock::now() + length;
    const std::string request = zeva::e2e::Post(R"({"ZEVAFunctionID":63})");
    while (Clock::now() < end) {
        const auto start = Clock::now();
        zeva::e2e::Reply reply = zeva::e2e::PlainExchange(program.PlainPort(), {{0ms, request}}, 5s);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (reply.received.find("\"ZEVAFunctionID\" : 63") == std::string::npos)
            ++out.failed;
        times.push_back(ms);
        timed.emplace_back(start, ms);
        std::this_thread::sleep_for(10ms);
    }
    // The fill starts when the first service list is answered (received plus the delay).
    auto lists = program.Platform().RequestsTo("/zevaCAS/getServiceList");
    if (!lists.empty()) {
        const auto answered = lists.front().received + 1500ms;
        for (const auto& [at, ms] : timed)
            if (at + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double, std::milli>(ms)) >=
                answered)
                out.worstFillMs = std::max(out.worstFillMs, ms);
    }
    out.calls = times.size();
    std::sort(times.begin(), times.end());
    out.worstMs = times.empty() ? 0 : times.back();
    out.medianMs = times.empty() ? 0 : times[times.size() / 2];
    out.peakKib = StatusKib(pid, "VmHWM");
    out.endKib = StatusKib(pid, "VmRSS");
    out.icons = IconRequests(program);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int services = 10000;
    long seconds = 12;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--services") == 0)
            services = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atol(argv[i + 1]);
    }
    if (!std::getenv("ZEVA_BIN_DIR"))
        ::setenv("ZEVA_BIN_DIR", ZEVA_BENCH_BIN_DIR, 1);

    std::printf("the program with a normal list and with %d extra services per list, %lds each\n", services,
                seconds);
    std::printf("%-22s %7s %9s %9s %10s %7s %10s %10s %10s %6s\n", "list", "calls", "worst ms", "fill ms",
                "median ms", "failed", "RSS start", "RSS peak", "RSS end", "icons");
    Figures reference, filled;
    struct Run {
        const char* name;
        int services;
        Figures* figures;
    } runs[] = {{"normal (7 services)", 0, &reference}, {"long", services, &filled}};
    for (const Run& run : runs) {
        if (!Measure(run.services, std::chrono::seconds(seconds), *run.figures))
            return 1;
        const Figures& f = *run.figures;
        std::printf("%-22s %7zu %9.1f %9.1f %10.1f %7zu %7ld MiB %6ld MiB %6ld MiB %6zu\n", run.name, f.calls,
                    f.worstMs, f.worstFillMs, f.medianMs, f.failed, f.startKib / 1024, f.peakKib / 1024,
                    f.endKib / 1024, f.icons);
    }
    std::printf("peak RSS growth over the normal list: %+.1f MiB; at the end: %+.1f MiB\n",
                (filled.peakKib - reference.peakKib) / 1024.0, (filled.endKib - reference.endKib) / 1024.0);
    return 0;
}

// zeva-platform-server: the local platform server on a loopback port, for the demo and for trying
// the program without the authority's server.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PlatformServer.h"

namespace {

// Runs a PlatformServer from the command line until SIGINT or SIGTERM arrives. Each option becomes
// a call to one of the server's knobs before Start, so even the first request meets the full
// set-up. The main thread then only waits for a signal and stops the server. Bad usage exits with
// 2, a failed start with 1.
void Usage() {
    std::fprintf(
        stderr,
        "usage: zeva-platform-server [--port N] [--newer-version] [--event-every N] [--no-cookie]\n"
        "                            [--status PATH=CODE] [--delay PATH=MS] [--stall PATH]\n"
        "                            [--result PATH=CODE] [--log FILE] [--icons FOLDER]\n"
        "                            [--services N] [--huge PATH=BYTES] [--huge-unsized PATH=BYTES]\n"
        "                            [--drip PATH=MS]\n"
        "Serves the platform protocol on 127.0.0.1 (default port 8080) until interrupted.\n");
}

bool SplitPair(const char* arg, std::string& path, long& value) {
    // Splits at the last "=", so the path may contain one itself: "/a?b=1=503" gives "/a?b=1" and
    // 503.
    const char* eq = std::strrchr(arg, '=');
    if (!eq || eq == arg)
        return false;
    path.assign(arg, eq);
    char* end = nullptr;
    value = std::strtol(eq + 1, &end, 10);
    // The whole rest must be a number, so both "/a=" and "/a=5x" fail. The path has already been
    // written by then, so callers use it only on success.
    return end && *end == '\0' && end != eq + 1;
}

}  // namespace

int main(int argc, char** argv) {
    long port = 8080;
    int i = 1;
    for (; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--port") == 0)
            port = std::strtol(argv[i + 1], nullptr, 10);
    // Checked before the cast below, which would turn 65536 into 0, the request for any free port.
    if (port < 0 || port > 65535) {
        Usage();
        return 2;
    }
    zeva::tools::PlatformServer server(static_cast<uint16_t>(port));
    for (i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string path;
        long value = 0;
        // An option that lacks its value matches no branch and ends in the usage text.
        bool hasValue = i + 1 < argc;
        if (arg == "--port" && hasValue) {
            ++i;
        } else if (arg == "--newer-version") {
            server.SetNewerVersion(true);
        } else if (arg == "--no-cookie") {
            server.SetOmitCookie(true);
        } else if (arg == "--icons" && hasValue) {
            server.SetIconFolder(argv[++i]);
        } else if (arg == "--event-every" && hasValue) {
            server.SetEventEvery(std::atoi(argv[++i]));
        } else if (arg == "--log" && hasValue) {
            server.SetLogFile(argv[++i]);
        } else if (arg == "--stall" && hasValue) {
            server.SetStall(argv[++i], true);
        } else if (arg == "--status" && hasValue && SplitPair(argv[i + 1], path, value)) {
            server.SetStatus(path, static_cast<int>(value));
            ++i;
        } else if (arg == "--delay" && hasValue && SplitPair(argv[i + 1], path, value)) {
            server.SetDelay(path, std::chrono::milliseconds(value));
            ++i;
        } else if (arg == "--services" && hasValue) {
            server.SetExtraServices(std::atoi(argv[++i]));
        } else if ((arg == "--huge" || arg == "--huge-unsized") && hasValue &&
                   SplitPair(argv[i + 1], path, value) && value > 0) {
            // The test for a value above 0 matters here, as a negative number would become an
            // enormous size_t.
            server.SetHugeBody(path, static_cast<size_t>(value), arg == "--huge");
            ++i;
        } else if (arg == "--drip" && hasValue && SplitPair(argv[i + 1], path, value)) {
            server.SetDrip(path, std::chrono::milliseconds(value));
            ++i;
        } else if (arg == "--result" && hasValue && SplitPair(argv[i + 1], path, value)) {
            server.SetResultCode(path, static_cast<int>(value));
            ++i;
        } else {
            Usage();
            return 2;
        }
    }

    // Blocked before Start, because sigwait needs the signals blocked in every thread; one
    // delivered elsewhere would end the process without Stop.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's threads inherit the mask

    std::string error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "zeva-platform-server: %s\n", error.c_str());
        return 1;
    }
    std::printf("zeva-platform-server: serving %s\n", server.BaseUrl().c_str());
    // Output to a pipe is buffered, and a script waiting for the address would otherwise not see
    // it while the server runs.
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    server.Stop();
    return 0;
}

// The built program, started for one test: offscreen, every folder in a temporary tree, a local
// platform server of its own, free plug-in ports and a TLS key and certificate made here.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PlatformServer.h"
#include "tests/support/TestSupport.h"

namespace zeva::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RunningProgram {
public:
    // Lays out the folders, starts the platform server and makes the TLS material; the program
    // itself starts with Start.
    RunningProgram();
    ~RunningProgram();  // Stop()
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // Starts the program and waits until both plug-in ports accept. False (with the reason)
    // when the program ended or a port did not open in time.
    bool Start(std::string* why, const std::vector<std::string>& args = {});
    // Starts the program without waiting for anything; false (with the reason) when it cannot.
    bool Launch(std::string* why, const std::vector<std::string>& args = {});
    // Runs the program on this X display (":N") with Qt's X11 platform rather than offscreen;
    // call before Start.
    void UseDisplay(const std::string& display) { display_ = display; }
    // Runs the program and its tools from this folder rather than the build's; call before Start.
    void UseProgramFolder(const fs::path& folder) { bin_ = folder; }
    // The folder the program runs from.
    const fs::path& ProgramFolder() const { return bin_; }
    // Sets (or with nullopt leaves out) one variable of the program's environment for the starts
    // that follow, over what the tree above gives it.
    void SetEnv(const std::string& name, std::optional<std::string> value) {
        envOver_[name] = std::move(value);
    }
    // The environment the program and its tools start with ("NAME=value").
    std::vector<std::string> Environment() const;
    // SIGTERM, then SIGKILL when the program has not ended within a few seconds. Idempotent.
    void Stop();
    // True while the started program has not ended.
    bool Running();
    // Sends `signal` to the program and waits up to `wait` for it to end; its exit code (128 plus
    // the signal's number when a signal ended it), or -1 when it still runs or never ran.
    int SignalAndWait(int signal, std::chrono::milliseconds wait);
    // The platform server the program talks to.
    const zeva::tools::PlatformServer& Platform() const { return platform_; }
    // The same, for scripting its answers before Start.
    zeva::tools::PlatformServer& Platform() { return platform_; }
    // The started program's process id, or -1.
    pid_t Pid() const { return pid_; }

    int PlainPort() const { return plainPort_; }
    int TlsPort() const { return tlsPort_; }
    // The DER form of the plug-in service's certificate; clients trust exactly this one.
    const std::vector<unsigned char>& CertificateDer() const { return certDer_; }
    // The folder tree: appdata/, root/, tmp/, sysfs/, home/.
    const fs::path& Root() const { return dir_.path(); }
    // Lines the tray recorded ("add\t<tip>", "balloon\t<title>\t<text>").
    std::vector<std::string> TrayRecord() const;
    // What the program wrote on its standard output and error.
    std::string Output() const;
    // The last lines of the program's daily logs.
    std::string DailyLogTail(size_t lines) const;
    // The single-instance lock and socket files in its runtime folder, sorted by name.
    std::vector<std::string> InstanceFiles() const;

    // Runs a tool of the program folder with the program's environment; its exit code, and its
    // standard output in `out`.
    int RunTool(const std::string& name, const std::vector<std::string>& args, std::string* out = nullptr);

private:
    zeva::test::TempDir dir_;
    fs::path bin_;
    zeva::tools::PlatformServer platform_;
    int plainPort_ = 0;
    int tlsPort_ = 0;
    std::vector<unsigned char> certDer_;
    pid_t pid_ = -1;
    std::string display_;
    std::map<std::string, std::optional<std::string>> envOver_;
};

// ---- Clients over real sockets ----

struct Reply {
    std::string received;
    bool closedByServer = false;  // the server ended the connection before the wait ran out
};

// Looks every 100 ms until `done` holds or `limit` has passed; whether it held.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);

// One part of a request: sent `after` the previous part.
using Part = std::pair<std::chrono::milliseconds, std::string>;

// Connects to 127.0.0.1:port, sends the parts, then reads until the server closes or `wait` has
// passed since the last part.
Reply PlainExchange(int port, const std::vector<Part>& parts, std::chrono::milliseconds wait = 10s);

// The same over TLS, trusting only `cert` and checking that it names 127.0.0.1. `verified` tells
// whether the handshake and the check succeeded (nothing is sent otherwise).
struct TlsReply : Reply {
    bool verified = false;
};
TlsReply TlsExchange(int port, const std::vector<unsigned char>& cert, const std::vector<Part>& parts,
                     std::chrono::milliseconds wait = 10s);

// A connection that stays open until the object ends.
class HeldConnection {
public:
    explicit HeldConnection(int port);
    ~HeldConnection();
    HeldConnection(const HeldConnection&) = delete;
    HeldConnection& operator=(const HeldConnection&) = delete;
    bool Connected() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    bool Send(const std::string& bytes);
    // Reads until the server closes or `wait` has passed.
    Reply Receive(std::chrono::milliseconds wait);

private:
    int fd_ = -1;
};

// A POST of `body` with the headers a browser's fetch sends; `contentLength` adds that header.
std::string Post(const std::string& body, bool contentLength = true);

// The exact answer to {"ZEVAFunctionID":63}: an ID without a function.
extern const char kGoldenAnswer63[];

}  // namespace zeva::e2e

// Real browsers (Debian's chromium and firefox-esr) run headless against loopback servers of a
// test: a page server that takes the page's findings back, a TLS server with a chosen
// certificate, and the browsers themselves, each in a process group that ends with its object.
#pragma once

#include <json/json.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zeva::e2e {

namespace fs = std::filesystem;

// A name that is not the certificate's: both browsers resolve it to 127.0.0.1 and nothing else.
inline constexpr char kOtherName[] = "zeva-other.test";

// The answer's body to {"ZEVAFunctionID":63} as a page reads it.
extern const char kInvalid63[];

// The page of the plug-in tests: it calls both ports with fetch and with XMLHttpRequest (both
// asynchronous and synchronous), opens and closes a session, and posts what it read (every
// call's text, or "error: ..." when the browser refused it) to "/result".
std::string PluginPage(int plainPort, int tlsPort);

// A page that POSTs {"ZEVAFunctionID":63} with fetch to each named address and posts what each
// call read, by name, to "/result".
std::string FetchEachPage(const std::vector<std::pair<std::string, std::string>>& urls);

// A page that POSTs with fetch, to each port, a request {"ZEVAFunctionID":63,"pad":"ppp..."} of
// `bytes` bytes, and posts what each call read ("plain", "tls") to "/result".
std::string LargeUploadPage(int plainPort, int tlsPort, std::size_t bytes);

// Serves a page at "/" and takes the page's result at "/result", on a free loopback port.
class PageServer {
public:
    explicit PageServer(std::string page);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;
    int Port() const { return port_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // The page's result, once posted within `wait`.
    std::optional<std::string> Result(std::chrono::seconds wait);

private:
    void Run();

    std::string page_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::string> result_;
};

// A loopback port held bound and never listening: every connection to it is refused at once.
// Firefox's proxy points here, so that nothing the browser would send elsewhere leaves the host.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// An HTTPS server on a free loopback port with a chosen certificate chain and key. It answers
// every request with "served" (any origin allowed), and counts what reached it.
class TlsServer {
public:
    // `chain` starts with the server's certificate; the objects are shared, not taken.
    TlsServer(const std::vector<X509*>& chain, EVP_PKEY* key);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;
    int Port() const { return port_; }
    int Connections() const { return connections_; }  // TCP connections accepted
    int Handshakes() const { return handshakes_; }    // of them, TLS handshakes that completed

private:
    void Run();

    void* ctx_ = nullptr;  // SSL_CTX
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> handshakes_{0};
    std::thread thread_;
};

// A browser process (or a command of one) with HOME and the given variables set and no display,
// its output in `log`, in a process group of its own that ends with the object.
class BrowserProcess {
public:
    BrowserProcess(const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& env, const fs::path& log);
    ~BrowserProcess();
    BrowserProcess(const BrowserProcess&) = delete;
    BrowserProcess& operator=(const BrowserProcess&) = delete;
    bool Started() const { return pid_ > 0; }
    // Waits up to `wait` for the process to end by itself; its exit code, or -1.
    int Wait(std::chrono::seconds wait);

private:
    pid_t pid_ = -1;
};

// ---- Chromium ----

bool HaveChromium();
// Headless Chromium on `url` with a fresh user-data folder; `home` holds its NSS database.
std::unique_ptr<BrowserProcess> StartChromium(const fs::path& home, const fs::path& profile,
                                              const std::string& url, const fs::path& log);

// ---- Firefox ----

bool HaveFirefox();
// Makes a profile the way Firefox makes one ("firefox-esr -CreateProfile NAME" with this HOME),
// and gives it the preferences of a test: no first-run pages, nothing sent anywhere but the
// loopback interface (every other address goes to `closedPort`), kOtherName resolved to
// 127.0.0.1. The profile's folder, or an empty path (with the reason in `why`).
fs::path CreateFirefoxProfile(const fs::path& home, const std::string& name, int closedPort,
                              const fs::path& tmp, std::string* why);
// Headless Firefox on `url` with the named profile of `home`'s profiles.ini.
std::unique_ptr<BrowserProcess> StartFirefox(const fs::path& home, const std::string& profile,
                                             const std::string& url, const fs::path& tmp,
                                             const fs::path& log);

// ---- Findings ----

Json::Value ParseJson(const std::string& text);
// The last lines of a browser's log, to show beside a failure.
std::string Tail(const fs::path& log, size_t lines = 20);

}  // namespace zeva::e2e

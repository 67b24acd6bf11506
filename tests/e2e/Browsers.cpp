/*
 * Runs installed browsers headless against small loopback servers and collects what scripts in
 * their pages observed. A page builder produces HTML whose script calls a list of addresses and
 * posts its findings as JSON to /result on the server that delivered it; PageServer keeps that
 * body until Result picks it up, and ParseJson turns it into a value. TlsServer and ClosedPort
 * supply endpoints with a chosen certificate chain or a refused connection. BrowserProcess owns
 * the browser with its process group and log, and ends both when destroyed. Firefox needs
 * CreateFirefoxProfile before StartFirefox, with the same home and profile name, whereas Chromium
 * takes its profile folder directly.
 */
#include "Browsers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <sstream>

#include "tests/support/TestSupport.h"

extern char** environ;

namespace zeva::e2e {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char kInvalid63[] =
    "{\n   \"ErrMsg\" : \"Invalid FunctionID\",\n   \"RetVal\" : \"\",\n   \"ZEVAFunctionID\" : 63\n}\n";

namespace {

// A listening socket on a free loopback port; -1 when none could be made.
int ListenLoopback(int* port, bool listen = true) {
    // Close-on-exec keeps this listener out of the browsers forked later, which could otherwise
    // hold the port open after the server closes it.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port makes bind pick a free one; getsockname then writes the chosen number back
    // into the same structure.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (listen && ::listen(fd, 16) != 0) || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        // On failure *port keeps its former value, so callers must go by the descriptor.
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// Accepts one connection, waiting at most 100 ms so that the caller can look at its stop flag.
int AcceptSoon(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A timeout and a failed or interrupted poll look the same to the caller, which checks its
    // stop flag and tries again.
    if (::poll(&p, 1, 100) <= 0)
        return -1;
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
        // Bounds each receive and send at three seconds, so a browser that opens a connection and
        // stays silent cannot hold the single server thread forever.
        timeval tv{3, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    return c;
}

// Reads one HTTP request (head and a Content-Length body) with `read`; empty when it ended early.
template <typename Read>
std::string ReadRequest(Read read) {
    std::string in;
    char buf[4096];
    // Stays at the largest value until the head is complete. A connection that ends before then
    // therefore fails the size check at the end and yields an empty string.
    size_t need = std::string::npos;
    for (int n; in.size() < need && (n = read(buf, static_cast<int>(sizeof buf))) > 0;) {
        in.append(buf, static_cast<size_t>(n));
        size_t end = in.find("\r\n\r\n");
        if (end != std::string::npos && need == std::string::npos) {
            // The header name is matched with exactly this spelling, and only when it lies before
            // the blank line, so the same words in a body are not taken for the header.
            size_t cl = in.find("Content-Length: ");
            // With the blank line at offset 96 and a length of 25, need is 96 + 4 + 25 = 125
            // bytes. Without the header the request ends with its head.
            need = end + 4 + (cl != std::string::npos && cl < end ? std::stoul(in.substr(cl + 16)) : 0);
        }
    }
    return in.size() >= need ? in : std::string();
}

// Makes a single-quoted JavaScript literal: it's becomes 'it\'s'. Only quotes and backslashes are
// escaped, so the text must not contain line breaks.
std::string JsString(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

}  // namespace

// ---- Pages ----

namespace {

// Shared script helpers. Each turns a failed call into a string starting with "error: ", so one
// refused address doesn't stop the page from reporting the others. The string bodies go out as
// text/plain, which needs no CORS preflight, but the answer is readable only if the server allows
// the page's origin.
const char kCallers[] = R"(
function viaXhr(url, body) {
  return new Promise(done => {
    const x = new XMLHttpRequest();
    x.open('POST', url);
    x.onload = () => done(x.responseText);
    x.onerror = () => done('error: xhr');
    x.send(body);
  });
}
function viaSyncXhr(url, body) {
  try {
    const x = new XMLHttpRequest();
    x.open('POST', url, false);
    x.send(body);
    return x.responseText;
  } catch (e) { return 'error: ' + e.name; }
}
async function viaFetch(url, body) {
  try { return await (await fetch(url, {method: 'POST', body})).text(); }
  catch (e) { return 'error: ' + e; }
}
)";

}  // namespace

// The calls are awaited one after another because the last three depend on each other: call 100
// over plain HTTP returns the guid, call 99 over TLS uses it, and a second call 99 over plain HTTP
// repeats it. An unparsable answer to call 100 is kept in the guid field, so the report shows what
// came back.
std::string PluginPage(int plain, int tls) {
    return std::string(R"(<!doctype html><meta charset="utf-8"><title>plug-in</title><script>)") + kCallers +
           "const plain = 'http://127.0.0.1:" + std::to_string(plain) +
           "/', tls = 'https://127.0.0.1:" + std::to_string(tls) + R"(/';
(async () => {
  const out = {};
  const q = '{"ZEVAFunctionID":63}';
  out.plainFetch = await viaFetch(plain, q);
  out.plainXhr = await viaXhr(plain, q);
  out.plainSyncXhr = viaSyncXhr(plain, q);
  out.tlsFetch = await viaFetch(tls, q);
  out.tlsXhr = await viaXhr(tls, q);
  out.tlsSyncXhr = viaSyncXhr(tls, q);
  const opened = await viaFetch(plain, '{"ZEVAFunctionID":100}');
  try { out.guid = JSON.parse(opened).RetVal; } catch (e) { out.guid = 'unparsed: ' + opened; }
  out.closed = await viaXhr(tls, JSON.stringify({ZEVAFunctionID: 99, iccx_guid: out.guid}));
  out.closedAgain = await viaFetch(plain, JSON.stringify({ZEVAFunctionID: 99, iccx_guid: out.guid}));
  await fetch('/result', {method: 'POST', body: JSON.stringify(out)});
})();
</script>)";
}

// Results are keyed by the given name, so a repeated name keeps only the later answer. Addresses
// are fetched in list order, one at a time.
std::string FetchEachPage(const std::vector<std::pair<std::string, std::string>>& urls) {
    std::string list;
    // The comma after the last entry is harmless, since JavaScript arrays ignore one trailing
    // comma.
    for (const auto& [name, url] : urls)
        list += "[" + JsString(name) + ", " + JsString(url) + "],";
    return std::string(R"(<!doctype html><meta charset="utf-8"><title>fetch each</title><script>)") +
           kCallers + "const urls = [" + list + R"(];
(async () => {
  const out = {};
  for (const [name, url] of urls) out[name] = await viaFetch(url, '{"ZEVAFunctionID":63}');
  await fetch('/result', {method: 'POST', body: JSON.stringify(out)});
})();
</script>)";
}

// Builds the body in the browser with repeat, which keeps the page small however large the upload
// is. bytes must be at least 30, the size of the body without padding, because the subtraction is
// unsigned.
std::string LargeUploadPage(int plain, int tls, std::size_t bytes) {
    const std::string head = R"({"ZEVAFunctionID":63,"pad":")";
    return std::string(R"(<!doctype html><meta charset="utf-8"><title>large upload</title><script>)") +
           kCallers + "const plain = 'http://127.0.0.1:" + std::to_string(plain) +
           "/', tls = 'https://127.0.0.1:" + std::to_string(tls) + "/';\nconst body = " + JsString(head) +
           " + 'p'.repeat(" + std::to_string(bytes - head.size() - 2) + R"() + '"}';
(async () => {
  const out = {};
  out.plain = await viaFetch(plain, body);
  out.tls = await viaFetch(tls, body);
  await fetch('/result', {method: 'POST', body: JSON.stringify(out)});
})();
</script>)";
}

// ---- PageServer ----

PageServer::PageServer(std::string page) : page_(std::move(page)) {
    fd_ = ListenLoopback(&port_);
    // Started last, because Run uses the listener and the page from its first pass.
    thread_ = std::thread([this] { Run(); });
}

PageServer::~PageServer() {
    // The thread must be joined before the listener is closed, since Run still polls it. An idle
    // thread notices the flag within about 100 ms; one serving a request finishes that first.
    stop_ = true;
    thread_.join();
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<std::string> PageServer::Result(std::chrono::seconds wait) {
    std::unique_lock lock(mutex_);
    // The predicate covers a result that arrived before the call as well as spurious wake-ups.
    // When time runs out the returned optional is empty.
    changed_.wait_for(lock, wait, [this] { return result_.has_value(); });
    return result_;
}

void PageServer::Run() {
    while (!stop_ && fd_ >= 0) {
        int c = AcceptSoon(fd_);
        if (c < 0)
            continue;
        // Connections are served one by one, so a silent one delays the next until its receive
        // timeout. It then yields an empty request and gets the 404.
        std::string in =
            ReadRequest([c](char* buf, int size) { return static_cast<int>(::recv(c, buf, size, 0)); });
        std::string reply;
        if (in.starts_with("POST /result ")) {
            {
                // Guards result_ against a concurrent Result call and is released before the
                // notification, so the woken thread can take the lock at once.
                std::lock_guard lock(mutex_);
                // A later post replaces an earlier one. The blank line is sure to be found, as
                // ReadRequest returns only requests with a complete head.
                result_ = in.substr(in.find("\r\n\r\n") + 4);
            }
            changed_.notify_all();
            reply = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
        } else if (in.starts_with("GET / ")) {
            reply =
                "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                "Content-Length: " +
                std::to_string(page_.size()) + "\r\nConnection: close\r\n\r\n" + page_;
        } else {
            reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(c);
    }
}

// ---- ClosedPort ----

ClosedPort::ClosedPort() {
    // Binding without listening makes connections to the port be refused while keeping other
    // programs from taking it, for as long as this object lives.
    fd_ = ListenLoopback(&port_, false);
}

ClosedPort::~ClosedPort() {
    if (fd_ >= 0)
        ::close(fd_);
}

// ---- TlsServer ----

TlsServer::TlsServer(const std::vector<X509*>& chain, EVP_PKEY* key) {
    // chain[0] is the server's own certificate and the rest are sent after it in the given order.
    // OpenSSL takes its own references, so the caller still owns the certificates and the key.
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    ctx_ = ctx;
    // An empty chain, or a key that doesn't belong to the certificate, ends the setup here and no
    // port is opened.
    bool ok = ctx && !chain.empty() && SSL_CTX_use_certificate(ctx, chain[0]) == 1 &&
              SSL_CTX_use_PrivateKey(ctx, key) == 1;
    for (size_t i = 1; ok && i < chain.size(); ++i)
        ok = SSL_CTX_add1_chain_cert(ctx, chain[i]) == 1;
    if (ok)
        fd_ = ListenLoopback(&port_);
    thread_ = std::thread([this] { Run(); });
}

TlsServer::~TlsServer() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0)
        ::close(fd_);
    // Freed only after the join, because Run creates its sessions from this context.
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void TlsServer::Run() {
    while (!stop_ && fd_ >= 0) {
        int c = AcceptSoon(fd_);
        if (c < 0)
            continue;
        // Counted before the handshake, so a client that connects but rejects the certificate
        // raises connections_ and leaves handshakes_ unchanged.
        ++connections_;
        SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
        SSL_set_fd(ssl, c);
        if (SSL_accept(ssl) == 1) {
            ++handshakes_;
            std::string in = ReadRequest([ssl](char* buf, int size) { return SSL_read(ssl, buf, size); });
            if (!in.empty()) {
                // The wildcard origin lets a page from another port read the answer, and the
                // length of 6 is that of "served".
                const std::string reply =
                    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nAccess-Control-Allow-Origin: *\r\n"
                    "Content-Length: 6\r\nConnection: close\r\n\r\nserved";
                SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
                // Sends the closing alert, so the client can tell a finished reply from a cut
                // connection.
                SSL_shutdown(ssl);
            }
        }
        // OpenSSL's error queue belongs to the thread; clearing it keeps a failed handshake from
        // leaving entries behind for the next connection.
        ERR_clear_error();
        SSL_free(ssl);
        ::close(c);
    }
}

// ---- BrowserProcess ----

BrowserProcess::BrowserProcess(const std::vector<std::string>& argv,
                               const std::vector<std::pair<std::string, std::string>>& env,
                               const fs::path& log) {
    // Everything is made before the fork: the child only redirects and executes.
    std::vector<std::string> vars;
    // Copies the inherited environment except the display variables and those given in env. The
    // "=" in the comparison makes HOME replace HOME=/x but leave HOMEPAGE=/x alone.
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        bool replaced = v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=");
        for (const auto& given : env)
            replaced = replaced || v.starts_with(given.first + "=");
        if (!replaced)
            vars.emplace_back(v);
    }
    for (const auto& [name, value] : env)
        vars.push_back(name + "=" + value);
    // These arrays only point into argv and vars, so vars must be complete first: a later
    // push_back could move its strings.
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (std::string& v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    // The close-on-exec flag is not copied by dup2, so the browser keeps descriptors 0, 1 and 2
    // but not these originals.
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    // Parent and child both set the group, so it exists whichever runs first, and later signals to
    // -pid_ reach the browser's helpers too. If the program can't be executed the child exits with
    // 127, which Wait reports.
    if (pid_ > 0)
        ::setpgid(pid_, pid_);
    ::close(null);
    ::close(out);
}

// Returns the exit code, or 128 plus the signal number, so a kill by signal 9 gives 137. The
// result is -1 when time runs out or no process is left; a browser still running then stays up
// until the destructor.
int BrowserProcess::Wait(std::chrono::seconds wait) {
    const auto end = Clock::now() + wait;
    while (pid_ > 0 && Clock::now() < end) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            ::kill(-pid_, SIGKILL);  // helpers that outlived it
            // The process has been reaped and its number may be reused, so this keeps the
            // destructor from signalling it.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(50ms);
    }
    return -1;
}

BrowserProcess::~BrowserProcess() {
    if (pid_ <= 0)
        return;
    ::kill(-pid_, SIGTERM);
    // The browser gets ten seconds to close its profile in order before the whole group is killed.
    const auto end = Clock::now() + 10s;
    int status = 0;
    // Zero means still running. Any other answer, the reaped process or an error, ends the loop.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > end) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    ::kill(-pid_, SIGKILL);  // helpers of the browser that outlived it
}

// ---- Chromium ----

bool HaveChromium() {
    // The shell's exit status is 0 only when the command is found on PATH.
    return std::system("command -v chromium >/dev/null 2>&1") == 0;
}

std::unique_ptr<BrowserProcess> StartChromium(const fs::path& home, const fs::path& profile,
                                              const std::string& url, const fs::path& log) {
    // Returns as soon as the process is started; the browser runs until the caller drops the
    // pointer.
    return std::make_unique<BrowserProcess>(
        std::vector<std::string>{"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                                 "--no-first-run", "--disable-background-networking",
                                 "--disable-component-update", "--disable-sync",
                                 "--user-data-dir=" + profile.string(),
                                 // kOtherName is this host; every other name fails without a DNS query.
                                 std::string("--host-resolver-rules=MAP ") + kOtherName +
                                     " 127.0.0.1, MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
                                 url},
        std::vector<std::pair<std::string, std::string>>{{"HOME", home.string()}}, log);
}

// ---- Firefox ----

namespace {

// What a test's Firefox needs besides its defaults: no first-run or crash-recovery pages, and no
// traffic but to the loopback interface. Firefox never sends loopback addresses to a proxy, so
// the proxy on a closed loopback port takes (and refuses) everything else it would send.
std::string FirefoxTestPrefs(int closedPort) {
    const std::string port = std::to_string(closedPort);
    std::ostringstream js;
    // The value is written as raw JavaScript, so string preferences must bring their own quotes
    // while numbers and booleans go in bare.
    auto pref = [&js](const std::string& name, const std::string& value) {
        js << "user_pref(\"" << name << "\", " << value << ");\n";
    };
    // Selects manual proxy settings, without which the hosts and ports set below are not used.
    pref("network.proxy.type", "1");
    for (const char* kind : {"http", "ssl"}) {
        pref(std::string("network.proxy.") + kind, "\"127.0.0.1\"");
        pref(std::string("network.proxy.") + kind + "_port", port);
    }
    // This name has to bypass the refusing proxy, and the next preference resolves it to the
    // loopback interface without a DNS query.
    pref("network.proxy.no_proxies_on", std::string("\"") + kOtherName + "\"");
    pref("network.dns.localDomains", std::string("\"") + kOtherName + "\"");
    pref("services.settings.server", "\"http://127.0.0.1:" + port + "/v1\"");
    pref("network.dns.disablePrefetch", "true");
    for (const char* off : {"browser.shell.checkDefaultBrowser",
                            "browser.aboutwelcome.enabled",
                            "browser.sessionstore.resume_from_crash",
                            "network.captive-portal-service.enabled",
                            "network.connectivity-service.enabled",
                            "browser.safebrowsing.malware.enabled",
                            "browser.safebrowsing.phishing.enabled",
                            "browser.safebrowsing.downloads.enabled",
                            "browser.safebrowsing.blockedURIs.enabled",
                            "datareporting.policy.dataSubmissionEnabled",
                            "datareporting.healthreport.uploadEnabled",
                            "toolkit.telemetry.enabled",
                            "app.update.auto",
                            "app.normandy.enabled",
                            "app.shield.optoutstudies.enabled",
                            "extensions.update.enabled",
                            "extensions.blocklist.enabled",
                            "dom.push.connection.enabled",
                            "network.prefetch-next",
                            "network.predictor.enabled"})
        pref(off, "false");
    pref("network.http.speculative-parallel-limit", "0");
    pref("network.trr.mode", "5");
    pref("security.OCSP.enabled", "0");
    pref("browser.startup.page", "0");
    pref("browser.startup.homepage_override.mstone", "\"ignore\"");
    pref("toolkit.telemetry.server", "\"\"");
    return js.str();
}

std::vector<std::pair<std::string, std::string>> FirefoxEnvironment(const fs::path& home,
                                                                    const fs::path& tmp) {
    // The config folder set here decides where Firefox puts its profiles, so it must agree with
    // the path that CreateFirefoxProfile searches.
    return {{"HOME", home.string()},
            {"XDG_CONFIG_HOME", (home / ".config").string()},
            {"XDG_CACHE_HOME", (home / ".cache").string()},
            {"XDG_DATA_HOME", (home / ".local" / "share").string()},
            {"TMPDIR", tmp.string()},
            {"MOZ_NO_REMOTE", "1"},
            {"MOZ_REMOTE_SETTINGS_DEVTOOLS", "1"},  // else a release build ignores services.settings.server
            {"MOZ_CRASHREPORTER_DISABLE", "1"}};
}

}  // namespace

bool HaveFirefox() {
    return std::system("command -v firefox-esr >/dev/null 2>&1") == 0;
}

// Returns an empty path and fills *why on failure, so why must not be null. StartFirefox later
// finds the profile by name through the same home.
fs::path CreateFirefoxProfile(const fs::path& home, const std::string& name, int closedPort,
                              const fs::path& tmp, std::string* why) {
    const fs::path log = tmp / ("firefox-create-" + name + ".log");
    BrowserProcess create({"firefox-esr", "--headless", "-CreateProfile", name},
                          FirefoxEnvironment(home, tmp), log);
    // A timeout arrives as -1 and is reported like any other failed run, with the end of the log
    // attached.
    if (int code = create.Wait(60s); code != 0) {
        *why =
            "firefox-esr -CreateProfile " + name + " ended with " + std::to_string(code) + ":\n" + Tail(log);
        return {};
    }
    // Where Firefox put it: the folder whose name ends in ".<name>" beside its profiles.ini.
    const fs::path root = home / ".config" / "mozilla" / "firefox";
    std::error_code ec;
    // With the error code a missing folder gives an empty loop instead of an exception, and
    // control reaches the message below.
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        // The dot matters: for the name "alice" it accepts "x1.alice" but not "x1.malice".
        if (entry.is_directory() && entry.path().filename().string().ends_with("." + name)) {
            // Firefox reads user.js at each start and lets it override saved preferences, so
            // writing it once covers later runs of this profile.
            zeva::test::WriteFile(entry.path() / "user.js", FirefoxTestPrefs(closedPort));
            return entry.path();
        }
    }
    *why = "no profile folder for " + name + " in " + root.string() + ":\n" +
           zeva::test::ReadFile(root / "profiles.ini");
    return {};
}

std::unique_ptr<BrowserProcess> StartFirefox(const fs::path& home, const std::string& profile,
                                             const std::string& url, const fs::path& tmp,
                                             const fs::path& log) {
    return std::make_unique<BrowserProcess>(
        std::vector<std::string>{"firefox-esr", "--headless", "--no-remote", "-P", profile, url},
        FirefoxEnvironment(home, tmp), log);
}

// ---- Findings ----

Json::Value ParseJson(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string errors;
    // A parse error marks the running test as failed without stopping it, so callers still get a
    // value back and go on.
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors << "\n" << text;
    return v;
}

// Holds no more than the requested number of lines while reading: the lines a, b, c with a limit
// of 2 give b and c. A limit of 0 gives an empty string.
std::string Tail(const fs::path& log, size_t lines) {
    std::istringstream in(zeva::test::ReadFile(log));
    std::deque<std::string> last;
    for (std::string line; std::getline(in, line);) {
        last.push_back(line);
        if (last.size() > lines)
            last.pop_front();
    }
    std::string out;
    for (const std::string& l : last)
        out += l + "\n";
    return out;
}

}  // namespace zeva::e2e

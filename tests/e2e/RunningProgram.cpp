/*
 * Runs the zeva-molt program as a child process in a folder tree of its own, with a platform
 * server inside the test, and exchanges raw bytes with its two plug-in ports, in the clear and
 * over TLS. The constructor lays out what the child reads, Environment() points the child at it,
 * and Start() spawns the child and polls until both ports accept. The process methods share pid_,
 * which goes back to -1 as soon as the child is reaped. The clients at the end need no program
 * object, just a port and, for TLS, the certificate to trust.
 */
#include "RunningProgram.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zeva::e2e {

using Clock = std::chrono::steady_clock;
using zeva::test::ConnectLoopback;
using zeva::test::ReadFile;
using zeva::test::SendAll;
using zeva::test::SpawnWithOutput;
using zeva::test::StopProcess;
using zeva::test::WriteFile;

// The whole answer byte for byte, so header order and the body's spacing count. Content-Length has
// to follow any change of the body: 2 + 36 + 18 + 25 + 2 = 83, line by line with the newlines.
const char kGoldenAnswer63[] =
    "HTTP/1.1 200 OK\r\n"
    "Server: ZEVAPluginServer\r\n"
    "Content-Type: application/json;charset=UTF-8\r\n"
    "Access-Control-Allow-Credentials: true\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Content-Length: 83\r\n"
    "\r\n"
    "{\n"
    "   \"ErrMsg\" : \"Invalid FunctionID\",\n"
    "   \"RetVal\" : \"\",\n"
    "   \"ZEVAFunctionID\" : 63\n"
    "}\n";

namespace {

// A loopback port that was free a moment ago.
int FreePort() {
    const int port = zeva::test::FreeLoopbackPort();
    if (port < 0)
        throw std::runtime_error("no free port");
    return port;
}

// Reads until the peer closes (true) or the time is up (false).
bool ReadUntilClosed(int fd, std::string& out, std::chrono::milliseconds wait) {
    // One deadline for the whole read: a peer that sends a little at a time can't prolong it. What
    // came before the time ran out stays in `out`.
    const auto end = Clock::now() + wait;
    char buf[16384];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        // A time-out and an interrupted poll both go back to the top, where the deadline alone
        // decides whether to give up.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return true;  // orderly end or reset: either way the server closed
        out.append(buf, static_cast<size_t>(n));
    }
}

std::string Base64(const std::vector<unsigned char>& der) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes. For 4 bytes that is 4 * 2 + 1 = 9; the call returns 8 and the resize
    // drops the NUL.
    std::string out(4 * ((der.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), der.data(),
                            static_cast<int>(der.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// With a null pointer passed in, the i2d functions allocate the buffer themselves, so it is copied
// and released with OPENSSL_free. A failed encoding (n <= 0) gives an empty vector.
template <typename T, typename F>
std::vector<unsigned char> Der(T* object, F encode) {
    unsigned char* p = nullptr;
    int n = encode(object, &p);
    std::vector<unsigned char> der(p, p + (n > 0 ? n : 0));
    OPENSSL_free(p);
    return der;
}

// A self-signed server certificate for 127.0.0.1 (name and IP address) and its RSA key, as the
// installation's set-up makes them.
std::pair<std::vector<unsigned char>, std::vector<unsigned char>> MakeTlsMaterial() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    // The field counts from zero: 2 means X.509 version 3, the one that may carry the extensions
    // added below.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    // Valid from an hour ago until a day from now, so a certificate made this second is not taken
    // as not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Subject and issuer are the same certificate, as it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] :
         {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_ext_key_usage, "serverAuth"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        // X509_add_ext stores a copy, so this function still owns the extension and frees it.
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // The signature covers names, dates, key and extensions, so signing comes after all of them
    // are set.
    X509_sign(cert, key, EVP_sha256());
    auto certDer = Der(cert, i2d_X509);
    auto keyDer = Der(key, i2d_PrivateKey);  // PKCS#1 for an RSA key
    X509_free(cert);
    EVP_PKEY_free(key);
    return {certDer, keyDer};
}

// The settings file shipped with the program (which names no server), pointed at this test's
// platform server.
std::string Settings(const fs::path& bin, int platformPort) {
    std::string ini = ReadFile(bin / "config" / "ZEVA-MOLT.ini");
    if (ini.empty())
        throw std::runtime_error("no settings file in " + bin.string());
    const std::string port = std::to_string(platformPort);
    std::istringstream in(ini);
    std::string out;
    // Only the value after "=" changes, and a key counts only at the start of a line: with port
    // 41000, "PLATFORMPORT=9000" becomes "PLATFORMPORT=41000". Other lines pass as they are, and a
    // key the file lacks is not added.
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("INTERFACEPORT=") || line.starts_with("PLATFORMPORT="))
            line = line.substr(0, line.find('=') + 1) + port;
        else if (line.starts_with("INTERFACEIP=") || line.starts_with("PLATFORMIP=") ||
                 line.starts_with("DELAYIP="))
            line = line.substr(0, line.find('=') + 1) + "127.0.0.1";
        else if (line.starts_with("ProjectID="))
            line = "ProjectID=DEMO";
        else if (line.starts_with("DELAYPORT="))
            line = "DELAYPORT=1";  // nothing answers on the renewal server's port
        out += line + "\n";
    }
    return out;
}

bool Accepts(int port) {
    // The probe is a real connection, closed without a byte sent, so the program sees one empty
    // client for each successful call.
    int fd = ConnectLoopback(static_cast<uint16_t>(port));
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

}  // namespace

RunningProgram::RunningProgram() {
    const char* bin = std::getenv("ZEVA_BIN_DIR");
    if (!bin || !*bin)
        throw std::runtime_error("ZEVA_BIN_DIR is not set");
    bin_ = bin;
    const fs::path& root = Root();
    for (const char* sub : {"appdata/Config", "root", "tmp", "sysfs/bus/usb/devices", "home", "autostart"})
        fs::create_directories(root / sub);
    // This folder is also the child's XDG_RUNTIME_DIR, which has to be open to its owner alone.
    fs::permissions(root / "tmp", fs::perms::owner_all, fs::perm_options::replace);

    std::string error;
    // The platform server starts before the settings are written, because they carry its port.
    if (!platform_.Start(&error))
        throw std::runtime_error("platform server: " + error);
    platform_.SetEventEvery(0);
    WriteFile(root / "appdata" / "Config" / "ZEVA-MOLT.ini", Settings(bin_, platform_.Port()));

    auto [certDer, keyDer] = MakeTlsMaterial();
    certDer_ = certDer;
    const fs::path tls = root / "appdata" / "Config" / "plugin-tls.ini";
    WriteFile(tls, "[SSL]\nSSL_SERVER_CERT_B64=" + Base64(certDer) +
                       "\nSSL_SERVER_KEY_B64=" + Base64(keyDer) + "\n");
    // The file holds the private key, so only the owner may read or write it.
    fs::permissions(tls, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);

    plainPort_ = FreePort();
    tlsPort_ = FreePort();
    // Neither port is held after it is found, so the second search may return the first number
    // again.
    while (tlsPort_ == plainPort_)
        tlsPort_ = FreePort();

    // Environment() names this file in TSAN_OPTIONS, so it is written before a child can be
    // spawned.
    WriteFile(root / "tsan.supp",
              "called_from_lib:libQt6Core.so.6\ncalled_from_lib:libQt6Gui.so.6\n"
              "called_from_lib:libQt6Widgets.so.6\ncalled_from_lib:libfontconfig.so.1\n"
              "called_from_lib:libglib-2.0.so.0\n");
}

// The program goes first, so that it doesn't lose its platform server while still running.
RunningProgram::~RunningProgram() {
    Stop();
    platform_.Stop();
}

// Built in three steps whose order matters: the caller's variables without those filtered out,
// then the test's own, then the overrides in envOver_, which therefore win over both.
std::vector<std::string> RunningProgram::Environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        // Nothing of the caller's own folders or display reaches the program.
        if (v.starts_with("ZEVA_") || v.starts_with("TSAN_OPTIONS=") || v.starts_with("QT_QPA_PLATFORM=") ||
            v.starts_with("HOME=") || v.starts_with("XDG_") || v.starts_with("DISPLAY=") ||
            v.starts_with("WAYLAND_DISPLAY="))
            continue;
        env.emplace_back(v);
    }
    // Qt and the font library are not built with the thread sanitizer: the program in a thread
    // sanitizer build ignores what happens inside them, as the window tests do.
    std::string tsan = "suppressions=" + (Root() / "tsan.supp").string();
    // The caller's options were filtered out above and are joined here instead: "halt_on_error=1"
    // becomes "halt_on_error=1:suppressions=" and the file's path.
    if (const char* given = std::getenv("TSAN_OPTIONS"); given && *given)
        tsan = std::string(given) + ":" + tsan;
    env.push_back("TSAN_OPTIONS=" + tsan);
    const fs::path& root = Root();
    for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"ZEVA_CONFIG_HOME", (root / "appdata").string()},
             {"ZEVA_SYSTEM_ROOT", (root / "root").string()},
             {"ZEVA_TMP", (root / "tmp").string()},
             {"ZEVA_SYSFS_ROOT", (root / "sysfs").string()},
             {"ZEVA_AUTOSTART_DIR", (root / "autostart").string()},
             {"ZEVA_PLUGIN_PORT", std::to_string(plainPort_)},
             {"ZEVA_PLUGIN_TLS_PORT", std::to_string(tlsPort_)},
             {"ZEVA_TRAY_RECORD", (root / "tray.txt").string()},
             {"HOME", (root / "home").string()},
             {"XDG_CONFIG_HOME", (root / "home" / ".config").string()},
             {"XDG_DATA_HOME", (root / "home" / ".local" / "share").string()},
             {"XDG_RUNTIME_DIR", (root / "tmp").string()},
             {"QT_QPA_PLATFORM", display_.empty() ? "offscreen" : "xcb"},
             // The page view's sandbox, which a test machine may not allow, without the engine's
             // line about a variable that switches it off.
             {"QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox"}})
        env.push_back(name + "=" + value);
    if (!display_.empty())
        env.push_back("DISPLAY=" + display_);
    for (const auto& [name, value] : envOver_) {
        // Comparing with the "=" included keeps an override of HOME from removing a variable such
        // as HOMEPAGE. An override without a value just removes the variable.
        std::erase_if(env, [&](const std::string& v) { return v.starts_with(name + "="); });
        if (value)
            env.push_back(name + "=" + *value);
    }
    return env;
}

// Runs a tool to its end, with no time limit. The result is its exit code, 128 plus the signal
// number if a signal ended it (SIGKILL, 9, gives 137), or -1 with `out` untouched if it could not
// be started or waited for.
int RunningProgram::RunTool(const std::string& name, const std::vector<std::string>& args, std::string* out) {
    const fs::path output = Root() / ("tool-" + std::to_string(::getpid()) + ".out");
    // The name depends only on the test's own process id, so each call uses the same file and
    // clears the previous tool's output first.
    fs::remove(output);
    pid_t pid = SpawnWithOutput(bin_ / name, args, Environment(), output, Root());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    if (out)
        *out = ReadFile(output);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Returns once the child is spawned, without waiting for its ports; Start() adds that wait.
bool RunningProgram::Launch(std::string* why, const std::vector<std::string>& args) {
    pid_ = SpawnWithOutput(bin_ / "zeva-molt", args, Environment(), Root() / "program.out", Root());
    if (pid_ < 0) {
        *why = "cannot start " + (bin_ / "zeva-molt").string();
        return false;
    }
    return true;
}

// Succeeds only when both ports accept a connection. After a time-out the child is still running
// and pid_ still set, so Stop() or the destructor ends it.
bool RunningProgram::Start(std::string* why, const std::vector<std::string>& args) {
    if (!Launch(why, args))
        return false;
    // A sanitizer build starts slowly; the limit only bounds a program that never opens its ports.
    const auto end = Clock::now() + 60s;
    while (Clock::now() < end) {
        // Checked before the ports, so a child that died early is reported at once with its output
        // instead of after the full limit.
        if (!Running()) {
            *why = "the program ended during start-up:\n" + Output();
            return false;
        }
        if (Accepts(plainPort_) && Accepts(tlsPort_))
            return true;
        std::this_thread::sleep_for(50ms);
    }
    *why = "the plug-in ports did not open:\n" + Output();
    return false;
}

// More than a query: it reaps a child that has ended and drops its exit status, so a later
// SignalAndWait() returns -1. Clearing pid_ matters because the system may give a reaped number to
// another process.
bool RunningProgram::Running() {
    if (pid_ < 0)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

// Running() reaps a child that ended by itself, so there is nothing left to stop then, and a
// second call does nothing.
void RunningProgram::Stop() {
    if (!Running())
        return;
    StopProcess(pid_, 5s);
    pid_ = -1;
}

// -1 stands for no child, a signal that could not be sent, or a child still running after `wait`.
// In the last case pid_ is kept, so the child can still be signalled or stopped.
int RunningProgram::SignalAndWait(int signal, std::chrono::milliseconds wait) {
    if (pid_ < 0 || ::kill(pid_, signal) != 0)
        return -1;
    const auto end = Clock::now() + wait;
    for (;;) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (Clock::now() >= end)
            return -1;
        std::this_thread::sleep_for(20ms);
    }
}

std::vector<std::string> RunningProgram::TrayRecord() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(Root() / "tray.txt"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string RunningProgram::Output() const {
    return ReadFile(Root() / "program.out");
}

// The folder has to exist, or the iterator throws; the constructor makes it. Sorting gives a fixed
// order, which directory iteration does not promise.
std::vector<std::string> RunningProgram::InstanceFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Root() / "tmp")) {
        const std::string name = e.path().filename().string();
        if (name.ends_with(".lock") || name.ends_with(".sock"))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string RunningProgram::DailyLogTail(size_t lines) const {
    std::vector<std::string> all;
    std::error_code ec;
    std::vector<fs::path> files;
    // With the error code passed, a folder that does not exist yet gives no files and so an empty
    // text, not an exception.
    for (const auto& e : fs::directory_iterator(Root() / "root" / "D" / "VASTRE", ec))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        std::istringstream in(ReadFile(f));
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
    }
    std::string out;
    // The comparison keeps the unsigned subtraction from wrapping: 50 lines with a limit of 20
    // start at 30, 5 lines start at 0.
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i)
        out += all[i] + "\n";
    return out;
}

// ---- Clients ----

std::string Post(const std::string& body, bool contentLength) {
    std::string head =
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain;charset=UTF-8\r\n"
        "Origin: https://portal.example\r\n";
    // Without the header the body is still sent, so the server gets a request whose length is not
    // declared.
    if (contentLength)
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return head + "\r\n" + body;
}

Reply PlainExchange(int port, const std::vector<Part>& parts, std::chrono::milliseconds wait) {
    Reply r;
    HeldConnection c(port);
    if (!c.Connected())
        return r;
    // Each part's pause comes before its bytes, so a request can be split at any point and
    // delivered slowly. A failed send ends only the sending: an answer given before the close is
    // still read.
    for (const Part& p : parts) {
        std::this_thread::sleep_for(p.first);
        if (!c.Send(p.second))
            break;
    }
    return c.Receive(wait);
}

TlsReply TlsExchange(int port, const std::vector<unsigned char>& cert, const std::vector<Part>& parts,
                     std::chrono::milliseconds wait) {
    TlsReply r;
    int fd = ConnectLoopback(static_cast<uint16_t>(port));
    if (fd < 0)
        return r;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // d2i_X509 moves the pointer it is given, hence the separate `p`.
    const unsigned char* p = cert.data();
    X509* trusted = d2i_X509(nullptr, &p, static_cast<long>(cert.size()));
    // The store takes its own reference, so the certificate can be freed here. It is the only one
    // this client trusts.
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), trusted);
    X509_free(trusted);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL* ssl = SSL_new(ctx);
    // Verification also requires the certificate to name this IP address, not just to chain to the
    // trusted one.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
    SSL_set_fd(ssl, fd);
    r.verified = SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK;
    if (r.verified) {
        bool sent = true;
        for (const Part& part : parts) {
            std::this_thread::sleep_for(part.first);
            if (SSL_write(ssl, part.second.data(), static_cast<int>(part.second.size())) <= 0) {
                sent = false;
                break;
            }
        }
        // Reading without blocking: a record that holds no data (a session ticket) must not
        // hold the client in SSL_read until the server closes.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        const auto end = Clock::now() + wait;
        char buf[16384];
        while (sent) {
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n > 0) {
                r.received.append(buf, static_cast<size_t>(n));
                continue;
            }
            // Anything but a wish for more data counts as closed: a TLS close, a bare end of the
            // connection or an error.
            if (SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ) {
                r.closedByServer = true;
                break;
            }
            // The time is checked only when nothing is left to read, so data already here is taken
            // even after the deadline.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0)
                break;
            pollfd pfd{fd, POLLIN, 0};
            ::poll(&pfd, 1, static_cast<int>(left));
        }
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    // OpenSSL's error queue belongs to the thread; an entry left here could make SSL_get_error
    // misjudge a later connection.
    ERR_clear_error();
    ::close(fd);
    return r;
}

// Connects at once and does not throw on a refused connection: fd_ is then negative, Send()
// returns false and Receive() gives an empty reply.
HeldConnection::HeldConnection(int port) : fd_(ConnectLoopback(static_cast<uint16_t>(port))) {}

HeldConnection::~HeldConnection() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool HeldConnection::Send(const std::string& bytes) {
    return fd_ >= 0 && SendAll(fd_, bytes);
}

// Leaves the socket open, so after a time-out a further call picks up what arrives later.
Reply HeldConnection::Receive(std::chrono::milliseconds wait) {
    Reply r;
    if (fd_ >= 0)
        r.closedByServer = ReadUntilClosed(fd_, r.received, wait);
    return r;
}

// `done` runs on the calling thread, and its own duration is not limited.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(100ms);
    }
    // One last look catches a condition that came true during the final sleep, and gives a limit
    // of zero its one check.
    return done();
}

}  // namespace zeva::e2e

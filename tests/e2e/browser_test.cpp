// A real browser against the running program: headless Chromium loads a page from a loopback
// server of the test, and the page calls the plug-in service on both ports with fetch and
// XMLHttpRequest, as a web page of the authority does, then posts what it read back to the test.
#include <gtest/gtest.h>
#include <json/json.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "RunningProgram.h"

namespace zeva::e2e {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kInvalid63 =
    "{\n   \"ErrMsg\" : \"Invalid FunctionID\",\n   \"RetVal\" : \"\",\n   \"ZEVAFunctionID\" : 63\n}\n";

// The page: every call's text, or "error: ..." when the browser refused it.
std::string Page(int plain, int tls) {
    return R"(<!doctype html><meta charset="utf-8"><title>plug-in</title><script>
const plain = 'http://127.0.0.1:)" +
           std::to_string(plain) + R"(/', tls = 'https://127.0.0.1:)" + std::to_string(tls) + R"(/';
function viaXhr(url, body) {
  return new Promise(done => {
    const x = new XMLHttpRequest();
    x.open('POST', url);
    x.onload = () => done(x.responseText);
    x.onerror = () => done('error: xhr');
    x.send(body);
  });
}
async function viaFetch(url, body) {
  try { return await (await fetch(url, {method: 'POST', body})).text(); }
  catch (e) { return 'error: ' + e; }
}
(async () => {
  const out = {};
  const q = '{"ZEVAFunctionID":63}';
  out.plainFetch = await viaFetch(plain, q);
  out.plainXhr = await viaXhr(plain, q);
  out.tlsFetch = await viaFetch(tls, q);
  out.tlsXhr = await viaXhr(tls, q);
  const opened = await viaFetch(plain, '{"ZEVAFunctionID":100}');
  try { out.guid = JSON.parse(opened).RetVal; } catch (e) { out.guid = 'unparsed: ' + opened; }
  out.closed = await viaXhr(tls, JSON.stringify({ZEVAFunctionID: 99, iccx_guid: out.guid}));
  out.closedAgain = await viaFetch(plain, JSON.stringify({ZEVAFunctionID: 99, iccx_guid: out.guid}));
  await fetch('/result', {method: 'POST', body: JSON.stringify(out)});
})();
</script>)";
}

// Serves the page at "/" and takes the page's result at "/result", on a loopback port.
class PageServer {
public:
    explicit PageServer(std::string page) : page_(std::move(page)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~PageServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    int Port() const { return port_; }
    // The page's result, once posted within `wait`.
    std::optional<std::string> Result(std::chrono::seconds wait) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, wait, [this] { return result_.has_value(); });
        return result_;
    }

private:
    void Run() {
        while (!stop_) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            timeval tv{5, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::string in;
            char buf[4096];
            size_t need = std::string::npos;
            for (ssize_t n; in.size() < need && (n = ::recv(c, buf, sizeof buf, 0)) > 0;) {
                in.append(buf, static_cast<size_t>(n));
                size_t end = in.find("\r\n\r\n");
                if (end != std::string::npos && need == std::string::npos) {
                    size_t cl = in.find("Content-Length: ");
                    need =
                        end + 4 + (cl != std::string::npos && cl < end ? std::stoul(in.substr(cl + 16)) : 0);
                }
            }
            std::string reply;
            if (in.rfind("POST /result ", 0) == 0 && need != std::string::npos) {
                {
                    std::lock_guard lock(mutex_);
                    result_ = in.substr(in.find("\r\n\r\n") + 4);
                }
                changed_.notify_all();
                reply = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
            } else if (in.rfind("GET / ", 0) == 0) {
                reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                        std::to_string(page_.size()) + "\r\nConnection: close\r\n\r\n" + page_;
            } else {
                reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            }
            ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }

    std::string page_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::string> result_;
};

// Headless Chromium on `url` with the program's home (its NSS database), in a process group of
// its own that ends with the object.
class Browser {
public:
    Browser(const fs::path& home, const fs::path& profile, const std::string& url) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::setenv("HOME", home.c_str(), 1);
            ::unsetenv("DISPLAY");
            std::string dataDir = "--user-data-dir=" + profile.string();
            const char* argv[] = {"chromium",
                                  "--headless",
                                  "--no-sandbox",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  dataDir.c_str(),
                                  url.c_str(),
                                  nullptr};
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execvp("chromium", const_cast<char* const*>(argv));
            ::_exit(127);
        }
        if (pid_ > 0)
            ::setpgid(pid_, pid_);
    }
    ~Browser() {
        if (pid_ <= 0)
            return;
        ::kill(-pid_, SIGTERM);
        const auto end = Clock::now() + 5s;
        int status = 0;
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
    bool Started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

Json::Value Parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string errors;
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errors)) << text;
    return v;
}

class Browsing : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v chromium >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs it)";
        // The program makes its own key and certificate at its first start, as an installation does.
        fs::remove(program.Root() / "appdata" / "Config" / "plugin-tls.ini");
        std::string why;
        ASSERT_TRUE(program.Start(&why)) << why;
    }
    // Loads the page in a fresh browser profile; what the page read.
    Json::Value Visit(const std::string& profile) {
        PageServer pages(Page(program.PlainPort(), program.TlsPort()));
        Browser browser(program.Root() / "home", program.Root() / profile,
                        "http://127.0.0.1:" + std::to_string(pages.Port()) + "/");
        EXPECT_TRUE(browser.Started());
        std::optional<std::string> result = pages.Result(60s);
        EXPECT_TRUE(result.has_value()) << "the page posted nothing";
        return result ? Parse(*result) : Json::Value();
    }

    RunningProgram program;
};

TEST_F(Browsing, APageCallsBothPortsOnceTheCertificateIsTrusted) {
    // Before the trust command the browser refuses the HTTPS port; the plain port works.
    Json::Value before = Visit("profile-1");
    EXPECT_EQ(before["plainFetch"].asString(), kInvalid63);
    EXPECT_EQ(before["plainXhr"].asString(), kInvalid63);
    EXPECT_EQ(before["tlsFetch"].asString().rfind("error: ", 0), 0u) << before["tlsFetch"];
    EXPECT_EQ(before["tlsXhr"].asString(), "error: xhr");

    std::string out;
    ASSERT_EQ(program.RunTool("zeva-trust-cert", {"trust"}, &out), 0) << out;

    Json::Value after = Visit("profile-2");
    EXPECT_EQ(after["plainFetch"].asString(), kInvalid63);
    EXPECT_EQ(after["plainXhr"].asString(), kInvalid63);
    EXPECT_EQ(after["tlsFetch"].asString(), kInvalid63);
    EXPECT_EQ(after["tlsXhr"].asString(), kInvalid63);
    const std::string guid = after["guid"].asString();
    EXPECT_EQ(guid.size(), 36u) << guid;
    EXPECT_EQ(after["closed"].asString(), "{\n   \"RetVal\" : 1,\n   \"ZEVAFunctionID\" : 99\n}\n");
    EXPECT_EQ(after["closedAgain"].asString(),
              "{\n   \"ErrMsg\" : \"Invalid or Out-Of-Date GUID\",\n   \"RetVal\" : \"\",\n   "
              "\"ZEVAFunctionID\" : 99\n}\n");

    ASSERT_EQ(program.RunTool("zeva-trust-cert", {"untrust"}, &out), 0) << out;
    EXPECT_NE(program.RunTool("zeva-trust-cert", {"status"}, &out), 0) << out;
}

}  // namespace
}  // namespace zeva::e2e

// The program itself: started offscreen in temporary folders with the local platform server, its
// plug-in service answering over real sockets, and a software token plugged in while it runs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "PlatformServer.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace zeva::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path kBin = std::getenv("ZEVA_BIN_DIR") ? std::getenv("ZEVA_BIN_DIR") : "";

int FreePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(s);
    return port;
}

int Connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{40, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

struct Step {
    std::chrono::milliseconds delay;  // before the bytes go out
    std::string bytes;
};

struct Reply {
    std::string received;
    bool closedByServer = false;
    std::chrono::milliseconds elapsed{0};  // from the connection to the end of the stream
};

// Sends the steps on a thread of its own and reads until the program closes the connection.
std::future<Reply> Client(int port, std::vector<Step> steps) {
    return std::async(std::launch::async, [=] {
        Reply r;
        auto start = Clock::now();
        int fd = Connect(port);
        if (fd < 0)
            return r;
        for (const Step& s : steps) {
            std::this_thread::sleep_for(s.delay);
            ::send(fd, s.bytes.data(), s.bytes.size(), MSG_NOSIGNAL);
        }
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
            r.received.append(buf, static_cast<size_t>(n));
        r.closedByServer = n == 0;
        r.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        ::close(fd);
        return r;
    });
}

// One request over TLS, trusting only the installation's own certificate.
std::string TlsExchange(int port, const std::string& request, const fs::path& trusted, bool* verified) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx, trusted.c_str(), nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    std::string received;
    int fd = Connect(port);
    SSL* ssl = SSL_new(ctx);
    SSL_set1_host(ssl, "127.0.0.1");
    SSL_set_fd(ssl, fd);
    *verified = fd >= 0 && SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK;
    if (*verified) {
        SSL_write(ssl, request.data(), static_cast<int>(request.size()));
        char buf[4096];
        int n;
        while ((n = SSL_read(ssl, buf, sizeof buf)) > 0)
            received.append(buf, static_cast<size_t>(n));
    }
    SSL_free(ssl);
    if (fd >= 0)
        ::close(fd);
    SSL_CTX_free(ctx);
    return received;
}

std::string Post(const std::string& body) {
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(kBin.empty());
        ASSERT_TRUE(server.Start());
        WriteFile(folders.appdata() / "Config" / "ZEVA-MOLT.ini",
                  "[ZEVA-MOLT]\nProjectID=P01\nAutoUpdate=false\nSocketServer=true\n[SERVER]\nINTERFACEIP="
                  "127.0.0.1\n"
                  "INTERFACEPORT=" +
                      std::to_string(server.Port()) +
                      "\nPLATFORMIP=127.0.0.1\nPLATFORMPORT=" + std::to_string(server.Port()) + "\n");
        const std::string tls = std::string(ZEVA_SOURCE_DIR) + "/scripts/make-plugin-tls.sh";
        ASSERT_EQ(std::system(("bash '" + tls + "' '" + folders.appdata().string() + "'").c_str()), 0);
        fs::create_directories(folders.sysfs() / "bus" / "usb" / "devices");
        plainPort = FreePort();
        tlsPort = FreePort();
        // The program's own folder holds its catalogue, skin and token libraries.
        ::unsetenv("ZEVA_PROGRAM_DIR");
        ::setenv("ZEVA_PLUGIN_PORT", std::to_string(plainPort).c_str(), 1);
        ::setenv("ZEVA_PLUGIN_TLS_PORT", std::to_string(tlsPort).c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

        const std::string program = (kBin / "zeva-molt").string();
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
        // Up once both listeners take connections.
        auto deadline = Clock::now() + 20s;
        bool up = false;
        while (!up && Clock::now() < deadline) {
            int a = Connect(plainPort), b = Connect(tlsPort);
            up = a >= 0 && b >= 0;
            if (a >= 0)
                ::close(a);
            if (b >= 0)
                ::close(b);
            if (!up)
                std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(up) << "the program did not open its listeners";
    }
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::unsetenv("ZEVA_PLUGIN_PORT");
        ::unsetenv("ZEVA_PLUGIN_TLS_PORT");
    }
    // A tool of the program folder, in the same folders as the program.
    static std::string Tool(const std::string& name, const std::string& args) {
        return Capture("'" + (kBin / name).string() + "' " + args + " 2>&1");
    }

    ScopedFolderMap folders;
    zeva::tools::PlatformServer server;
    int plainPort = 0;
    int tlsPort = 0;
    pid_t pid = -1;
};

const std::string kGolden63 =
    "HTTP/1.1 200 OK\r\nServer: ZEVAPluginServer\r\nContent-Type: application/json;charset=UTF-8\r\n"
    "Access-Control-Allow-Credentials: true\r\nAccess-Control-Allow-Origin: *\r\n"
    "Content-Length: 83\r\n\r\n"
    "{\n   \"ErrMsg\" : \"Invalid FunctionID\",\n   \"RetVal\" : \"\",\n   \"ZEVAFunctionID\" : 63\n}\n";

TEST_F(Program, AnswersOverHttpAndHttpsWithTheExactBytes) {
    const std::string request = Post("{\"ZEVAFunctionID\":63}");
    EXPECT_EQ(Client(plainPort, {{0ms, request}}).get().received, kGolden63);
    bool verified = false;
    EXPECT_EQ(TlsExchange(tlsPort, request, folders.appdata() / "Config" / "plugin-tls.crt", &verified),
              kGolden63);
    EXPECT_TRUE(verified);
}

TEST_F(Program, ReadsRequestsThatArriveInPieces) {
    const std::string request = Post("{\"ZEVAFunctionID\":63}");
    // Six pieces over 300 ms, each within the quiet time of the one before.
    std::vector<Step> pieces;
    for (size_t i = 0, n = request.size() / 6 + 1; i < request.size(); i += n)
        pieces.push_back({60ms, request.substr(i, n)});
    auto split = Client(plainPort, pieces);
    // The body long after the headers: the Content-Length says more is coming.
    const std::string body = "{\"ZEVAFunctionID\":63}";
    const std::string head = request.substr(0, request.size() - body.size());
    auto late = Client(plainPort, {{0ms, head}, {400ms, body}});
    EXPECT_EQ(split.get().received, kGolden63);
    EXPECT_EQ(late.get().received, kGolden63);
}

TEST_F(Program, AStalledClientDelaysNoOtherAndIdleConnectionsClose) {
    // Half a request, then silence; and an OPTIONS request, which has no key to answer.
    auto stalled = Client(plainPort, {{0ms, "POST / HTTP/1.1\r\nContent-Length: 500\r\n\r\n{\"ZEVA"}});
    auto options = Client(plainPort, {{0ms, "OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}});
    std::this_thread::sleep_for(200ms);
    Reply other = Client(plainPort, {{0ms, Post("{\"ZEVAFunctionID\":63}")}}).get();
    EXPECT_EQ(other.received, kGolden63);
    EXPECT_LT(other.elapsed, 5s);

    Reply o = options.get();
    EXPECT_TRUE(o.closedByServer);
    EXPECT_EQ(o.received, "");
    EXPECT_GE(o.elapsed, 25s);  // closed at the idle deadline, not at once
    EXPECT_TRUE(stalled.get().closedByServer);
}

TEST_F(Program, APluggedTokenPutsItsCertificatesInTheStore) {
    Tool("zeva-token", "create SKF e2e --holder E2E-Holder --alg sm2 --days 30 --pin 12345678");
    EXPECT_EQ(Tool("zeva-certstore", "list MY").find("E2E-Holder"), std::string::npos);
    Tool("zeva-token", "plug SKF e2e");
    std::string listed;
    auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline && listed.find("E2E-Holder") == std::string::npos) {
        std::this_thread::sleep_for(250ms);
        listed = Tool("zeva-certstore", "list MY");
    }
    EXPECT_NE(listed.find("E2E-Holder"), std::string::npos) << listed;
}

}  // namespace
}  // namespace zeva::test

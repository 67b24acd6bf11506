// The local platform server as a tool of the program folder: starts on its own, answers, and
// ends cleanly on SIGTERM; and the embedded form ends stalled connections when stopped.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "PlatformServer.h"
#include "tests/support/TestSupport.h"

namespace {

// Talks to the platform server over loopback, both as a separate process and as an object inside
// the test. Requests are written as raw bytes, so each test controls protocol version, headers and
// lengths itself, and replies are searched as raw text. Exchange carries them: it connects, writes
// the request once and reads until the connection ends or a read fails, so it returns only after
// the server closes its side. A failed connection gives an empty reply.
std::string Exchange(uint16_t port, const std::string& request) {
    int fd = zeva::test::ConnectLoopback(port);
    if (fd < 0)
        return {};
    (void)!::write(fd, request.data(), request.size());
    std::string reply;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof(buffer))) > 0)
        reply.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return reply;
}

TEST(PlatformServerTool, RunsOnItsOwnAndEndsOnSigterm) {
    // The folder with the server program comes from the environment; without it the test fails
    // before anything is started.
    const char* bin = std::getenv("ZEVA_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    std::string command = std::string(bin) + "/zeva-platform-server";
    // Carries the child's standard output back to the test, which learns the chosen port from it.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child sends its output into the pipe and becomes the server. Port 0 leaves the choice of
    // a free port to the system, so parallel runs do not collide. If execl fails it returns, and
    // _exit ends the child without running the test program's own exit handlers a second time.
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::execl(command.c_str(), command.c_str(), "--port", "0", "--newer-version",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // Reads a byte at a time up to the line end. Because the parent has closed its copy of the
    // write end, a child that dies early shows as end of file instead of a read that waits
    // forever.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        line.push_back(c);
    ::close(out[0]);
    // The port is the number after the last colon, so a line ending in ":40123" gives 40123.
    // Earlier colons in the line do no harm.
    size_t colon = line.rfind(':');
    ASSERT_NE(colon, std::string::npos) << line;
    uint16_t port = static_cast<uint16_t>(std::atoi(line.c_str() + colon + 1));

    // The version request goes out as HTTP/1.1 without a user agent, the form the server expects
    // for this one call; the answer is HTTP/1.0 all the same.
    std::string reply = Exchange(port,
                                 "POST /zevaCAS/getVersion HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                 "application/x-www-form-urlencoded\r\n"
                                 "Content-Length: 13\r\n\r\nprojectid=P01");
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    // The command line option makes the server offer version 2099.1.1.
    EXPECT_NE(reply.find("ZEVA-MOLT&ZEVA-MOLT&2099.1.1&"), std::string::npos);

    ::kill(pid, SIGTERM);
    // waitpid collects the child and tells how it ended. A process killed by the signal itself
    // would fail WIFEXITED, so the server has to catch SIGTERM and leave with code 0.
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PlatformServerTool, SessionsAndStalledConnections) {
    zeva::tools::PlatformServer server;
    ASSERT_TRUE(server.Start());
    // Without a session the poll asks for a log-in; with one it answers.
    const std::string form =
        "Host: 127.0.0.1\r\nUser-Agent: TARNEL HTTP\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    std::string poll =
        "POST /zevaCAS/getEventMsg HTTP/1.0\r\n" + form + "Content-Length: 13\r\n\r\nprojectid=P01";
    EXPECT_NE(Exchange(server.Port(), poll).find("resultCode=1004"), std::string::npos);
    // The stated length must match the body: "userid=1" has 8 bytes, "&" 1 and "projectid=P01" 13,
    // together 22.
    std::string login = Exchange(server.Port(), "POST /zevaCAS/tarnelAuth HTTP/1.0\r\n" + form +
                                                    "Content-Length: 22\r\n\r\nuserid=1&projectid=P01");
    size_t at = login.find("Set-Cookie: ");
    ASSERT_NE(at, std::string::npos);
    // Skips the 12 characters of "Set-Cookie: " and stops before the first ";", which leaves the
    // name and value without attributes, as a Cookie header needs them.
    std::string cookie = login.substr(at + 12, login.find(';', at) - at - 12);
    std::string withCookie = "POST /zevaCAS/getEventMsg HTTP/1.0\r\n" + form + "Cookie: " + cookie +
                             "\r\nContent-Length: 13\r\n\r\nprojectid=P01";
    EXPECT_NE(Exchange(server.Port(), withCookie).find("resultCode=0&eventType="), std::string::npos);

    server.SetStall("/zevaCAS/callChannel", true);
    // Exchange blocks until the connection ends, and the stalled path never answers, so the
    // request needs a thread of its own.
    std::thread stalled(
        [&] { Exchange(server.Port(), "POST /zevaCAS/callChannel HTTP/1.0\r\nContent-Length: 0\r\n\r\n"); });
    // Without this wait Stop could run before the request arrives, and there would be no stalled
    // connection to end.
    ASSERT_TRUE(server.WaitForRequests("/zevaCAS/callChannel", 1, std::chrono::seconds(5)));
    // The time covers both Stop and the join. The thread can finish only when its connection is
    // closed, so the bound of 2 seconds shows that Stop ends the connection rather than waiting
    // for it.
    auto start = std::chrono::steady_clock::now();
    server.Stop();
    stalled.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// With an icon folder, a service's icon is that folder's "service-<code>.png"; any other name,
// and a code without its file, get the built-in one-pixel picture.
TEST(PlatformServerTool, ServiceIconsComeFromTheIconFolderByPlainName) {
    zeva::test::TempDir icons;
    zeva::test::WriteFile(icons.path() / "service-R01.png", "R01 picture");
    // Lies in the icon folder but lacks the "service-" prefix, so no request may bring back its
    // content.
    zeva::test::WriteFile(icons.path() / "secret.png", "not an icon");
    zeva::tools::PlatformServer server;
    server.SetIconFolder(icons.path().string());
    ASSERT_TRUE(server.Start());
    // Returns the body, which starts 4 bytes after the beginning of the blank line. A reply
    // without a blank line is returned whole, so that it fails the comparison visibly.
    auto icon = [&](const std::string& name) {
        std::string reply = Exchange(
            server.Port(), "GET /zevaCASData/icons/" + name + " HTTP/1.0\r\nUser-Agent: TARNEL HTTP\r\n\r\n");
        size_t body = reply.find("\r\n\r\n");
        return body == std::string::npos ? reply : reply.substr(body + 4);
    };
    // There is no file for R02, so this is the built-in picture, kept as the reference for the
    // names below.
    const std::string builtIn = icon("R02.png");
    EXPECT_NE(builtIn, "");
    EXPECT_EQ(icon("R01.png"), "R01 picture");
    // The names go out exactly as written, since Exchange does not tidy paths as many clients do.
    // They cover a missing extension, a parent folder both encoded and plain, and a code for which
    // the folder has no file.
    for (const char* other : {"R01", "..%2Fsecret.png", "../secret.png", "-R01.png"})
        EXPECT_EQ(icon(other), builtIn) << other;
    server.Stop();
}

// The server refuses what the program would never send, saying why, so that a client fault
// shows; and its request log keeps the whole request but no cookie value.
TEST(PlatformServerTool, RefusesRequestsTheProgramWouldNeverSend) {
    zeva::tools::PlatformServer server;
    ASSERT_TRUE(server.Start());
    zeva::test::TempDir dir;
    // Set before the first request, so the log holds the whole sequence.
    server.SetLogFile((dir.path() / "requests.log").string());
    const std::string host = "Host: 127.0.0.1:8080\r\n";
    const std::string agent = host + "User-Agent: TARNEL HTTP\r\n";
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    // Works out Content-Length from the body, so a case differs from a served request only in the
    // part it means to test.
    auto post = [](const std::string& path, const std::string& headers, const std::string& body,
                   const std::string& version = "HTTP/1.0") {
        return "POST " + path + " " + version + "\r\n" + headers +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // In order: the log-in in the middle hands out the session that later calls must carry.
    struct Case {
        std::string request;
        // Only the beginning of the expected text, so a case may stop early, as "form fields other
        // than" does.
        std::string reason;  // "" for a served request
    } cases[] = {
        {post("/zevaCAS/getChannelList", agent + form, "projectid=P01"), ""},
        {post("/zevaCAS/getChannelList", host + "User-Agent: curl/7.88\r\n" + form, "projectid=P01"),
         "user agent \"curl/7.88\" where \"TARNEL HTTP\" is expected"},
        {post("/zevaCAS/getChannelList", host + form, "projectid=P01"), "user agent \"\" where"},
        {post("/zevaCAS/getChannelList", "User-Agent: TARNEL HTTP\r\n" + form, "projectid=P01"),
         "no Host header"},
        {"POST /zevaCAS/getChannelList HTTP/1.0\r\n" + agent + form + "\r\n", "no Content-Length"},
        {post("/zevaCAS/getChannelList", agent + form, "projectid=P01", "HTTP/1.1"), "version HTTP/1.1"},
        {post("/zevaCAS/getChannelList", agent + "Content-Type: application/json\r\n", "projectid=P01"),
         "content type \"application/json\""},
        {post("/zevaCAS/getServiceList", agent + form, "projectid=P01"),
         "form fields other than channelID,projectid"},
        {post("/zevaCAS/getServiceList", agent + form, "projectid=P01&channelID=1"),
         "form fields other than"},
        {post("/zevaCAS/getServiceList", agent + form, "channelID=1&projectid=P01"), ""},
        {post("/zevaCAS/tarnelAuth", agent + form, "projectid=P01"),
         "form fields other than userid,projectid"},
        // Before any log-in there is no cookie to send.
        {post("/zevaCAS/callService", agent + form, "serviceCode=S1&projectid=P01"), ""},
        {post("/zevaCAS/callService", agent + form + "Cookie: OTHER=1\r\n", "serviceCode=S1&projectid=P01"),
         "a cookie other than the session cookie"},
        {post("/zevaCAS/tarnelAuth", agent + form, "userid=1&projectid=P01"), ""},
        {post("/zevaCAS/callService", agent + form, "serviceCode=S1&projectid=P01"), "no session cookie"},
        {post("/zevaCAS/callChannel", agent + form, "channelID=1&projectid=P01"), "no session cookie"},
        {post("/zevaCAS/tarnelLogout", agent + form, "projectid=P01"), "no session cookie"},
        // The poll asks for a log-in instead.
        {post("/zevaCAS/getEventMsg", agent + form, "projectid=P01"), ""},
        {post("/zevaCAS/getVersion", host + form, "projectid=P01", "HTTP/1.1"), ""},
        {post("/zevaCAS/getVersion", host + form, "projectid=P01"), "version HTTP/1.0 where HTTP/1.1"},
        {post("/zevaCAS/getVersion", agent + form, "projectid=P01", "HTTP/1.1"),
         "user agent \"TARNEL HTTP\" where none is expected"},
        {"GET /zevaCAS/getChannelList HTTP/1.0\r\n" + agent + "\r\n", "method GET where POST is expected"},
        // Pages and icons are for browsers too: any agent over HTTP/1.0 or 1.1.
        {"GET /zevaCASData/client/notice/notice.html HTTP/1.0\r\n" + agent + "\r\n", ""},
        {"GET /zevaCASData/client/notice/notice.html HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         "User-Agent: Mozilla/5.0\r\n\r\n",
         ""},
        {"GET /zevaCASData/service/S1.html HTTP/1.1\r\nUser-Agent: curl/7.88\r\n\r\n", ""},
        {"GET /zevaCASData/channel/1.html HTTP/1.0\r\n\r\n", ""},
        {"GET /zevaCASData/service/S1.html HTTP/2.0\r\n\r\n", "version HTTP/2.0 where HTTP/1.0 or HTTP/1.1"},
    };
    // All cases go to one server in table order, because its session state carries over: the same
    // callService request is served before the accepted log-in and refused after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        std::string reply = Exchange(server.Port(), c.request);
        if (c.reason.empty()) {
            EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply;
        } else {
            EXPECT_EQ(reply.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << reply;
            // The blank line in front ties the reason to the very start of the body, so a match
            // elsewhere in the reply does not count.
            EXPECT_NE(reply.find("\r\n\r\n" + c.reason), std::string::npos) << reply;
        }
    }
    std::string log = zeva::test::ReadFile(dir.path() / "requests.log");
    // The logged request is one that was refused, so refusals are recorded too. The cookie keeps
    // its name while its value is replaced, and the body follows complete, with the 28 bytes its
    // header states.
    EXPECT_NE(
        log.find("POST /zevaCAS/callService HTTP/1.0\r\nHost: 127.0.0.1:8080\r\nUser-Agent: TARNEL "
                 "HTTP\r\nContent-Type: "
                 "application/x-www-form-urlencoded\r\nCookie: OTHER=(left out)\r\nContent-Length: 28\r\n\r\n"
                 "serviceCode=S1&projectid=P01\n"),
        std::string::npos)
        << log;
}

}  // namespace

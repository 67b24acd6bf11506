/*
 * Runs CUKeyTypeThread on a loopback port and talks to it over raw sockets, comparing its answers
 * byte for byte. The fixture starts the service over a FakeTokenLayer, whose snapshot decides the
 * answer; Packet builds a request and ReadToEnd collects what comes back until the service closes.
 * Other tests check which input ends a connection without an answer, and that Stop returns both
 * while the service waits for a client and while its port is taken.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <future>
#include <string>
#include <thread>

#include "foundation/MsgPacket.h"
#include "tests/support/TestSupport.h"
#include "tests/watcher/FakeTokenLayer.h"
#include "tokens/UKeyTypeThread.h"

namespace {

using namespace std::chrono_literals;

// Everything the service writes until it closes the connection (at most 5 s).
std::string ReadToEnd(int fd) {
    std::string out;
    char buf[8192];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The 5 s limit holds for each wait, not for the whole answer. A timeout leaves a mark in
        // the text, so it cannot pass for a close.
        if (::poll(&p, 1, 5000) <= 0)
            return out + "<timeout>";
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // A reset connection (-1) ends the text just as an orderly close (0) does.
        if (n <= 0)
            return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

std::string Exchange(uint16_t port, const std::string& request) {
    int fd = zeva::test::ConnectLoopback(port);
    if (fd < 0)
        return "<no connection>";
    if (!request.empty())
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer = ReadToEnd(fd);
    ::close(fd);
    return answer;
}

std::string Packet(int32_t type, const std::string& key = "Q", const std::string& value = "1") {
    CMsgPacket p;
    p.SetType(type);
    p.AddString(key, value);
    char buf[256];
    // Serialize takes the buffer's capacity in size and leaves the packet's length there, which
    // then cuts the returned string.
    size_t size = sizeof buf;
    EXPECT_EQ(p.Serialize(buf, size), CMsgPacket::kOk);
    return std::string(buf, size);
}

// Least significant byte first, whatever the host's order: 1000 (0x3e8) gives e8 03 00 00.
std::string Le32(uint32_t v) {
    return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                       static_cast<char>((v >> 16) & 0xff), static_cast<char>(v >> 24)};
}

class KeyTypeService : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.Start());
        // Port() stays 0 until the service has bound its socket, so it is polled for up to 5 s
        // (500 steps of 10 ms).
        for (int i = 0; i < 500 && service_.Port() == 0; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_NE(service_.Port(), 0);
    }
    // Declared before service_, so that it is built first and outlives the service that is given
    // it.
    FakeTokenLayer tokens_;
    CUKeyTypeThread service_{tokens_, 0};
};

}  // namespace

TEST_F(KeyTypeService, AnswersWithTheCurrentTokenByteForByte) {
    const struct {
        const char* what;
        TokenSnapshot snapshot;
        std::string text;
    } cases[] = {
        {"token with a signing certificate",
         {"055c", "/opt/vendor/libskf.so", "HW CSP", std::string("\x30\x00\x01", 3)},
         "CSP=HW CSP$Provider=/opt/vendor/libskf.so$RetCode=0"},
        {"token without a signing certificate", {"055c", "/opt/vendor/libskf.so", "HW CSP", ""}, "RetCode=1"},
        {"no token", {}, "RetCode=1"},
    };
    for (const auto& c : cases) {
        // The snapshot is a plain field without a lock, so it is replaced between exchanges, not
        // during one.
        tokens_.snapshot = c.snapshot;
        // Type, text length, text, then the trailer "@$@", which the length does not count:
        // "RetCode=1" is sent with length 9.
        const std::string expected = Le32(1000) + Le32(static_cast<uint32_t>(c.text.size())) + c.text + "@$@";
        EXPECT_EQ(Exchange(service_.Port(), Packet(1000)), expected) << c.what;
    }
}

TEST_F(KeyTypeService, RequestsItDoesNotAnswerCloseTheConnectionAndServiceGoesOn) {
    tokens_.snapshot = {"055c", "lib.so", "CSP", "x"};
    const struct {
        const char* what;
        std::string request;
    } cases[] = {
        {"nothing sent", ""},
        {"not a packet", "GET / HTTP/1.1\r\n\r\n"},
        {"short header", std::string("\xe8\x03", 2)},
        {"another type", Packet(1001)},
    };
    for (const auto& c : cases) {
        int fd = zeva::test::ConnectLoopback(service_.Port());
        ASSERT_GE(fd, 0);
        // With nothing to send, closing the write side lets the service see the end of the input.
        if (!c.request.empty())
            ::send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL);
        else
            ::shutdown(fd, SHUT_WR);
        // Empty means closed without an answer; a connection left open would give "<timeout>".
        EXPECT_EQ(ReadToEnd(fd), "") << c.what;
        ::close(fd);
    }
    EXPECT_EQ(Exchange(service_.Port(), Packet(1000)).substr(8), "CSP=CSP$Provider=lib.so$RetCode=0@$@");
}

// The second request is sent once the first one's answer has come: nothing more follows it.
TEST_F(KeyTypeService, OnlyTheFirstRequestOfAConnectionIsAnswered) {
    int fd = zeva::test::ConnectLoopback(service_.Port());
    ASSERT_GE(fd, 0);
    const std::string first = Packet(1000);
    ASSERT_EQ(::send(fd, first.data(), first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(first.size()));
    const std::string answer = Le32(1000) + Le32(9) + "RetCode=1@$@";
    std::string all;
    char buf[256];
    // Reads only as many bytes as the first answer has, because waiting for a close here would
    // leave no open connection to send the second request on.
    while (all.size() < answer.size()) {
        pollfd p{fd, POLLIN, 0};
        const ssize_t n = ::poll(&p, 1, 30000) > 0 ? ::recv(fd, buf, sizeof buf, 0) : -1;
        if (n <= 0)
            break;
        all.append(buf, static_cast<size_t>(n));
    }
    ASSERT_EQ(all, answer);
    // The service may have closed by now, so the result of this send is not checked, and
    // MSG_NOSIGNAL keeps a SIGPIPE from ending the test run.
    const std::string second = Packet(1000);
    ::send(fd, second.data(), second.size(), MSG_NOSIGNAL);
    all += ReadToEnd(fd);
    ::close(fd);
    EXPECT_EQ(all, answer);
}

TEST_F(KeyTypeService, StopWakesAServiceWaitingForAConnection) {
    const uint16_t port = service_.Port();
    auto stopped = std::async(std::launch::async, [&] { service_.Stop(); });
    ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready) << "Stop waited for a connection";
    EXPECT_TRUE(service_.WaitForEnd(0));
    EXPECT_EQ(zeva::test::ConnectLoopback(port), -1);  // the listening socket is closed
}

TEST(KeyTypeServicePort, ABusyPortNeitherSpinsNorBlocksStop) {
    // Hold a port so the service cannot bind it.
    uint16_t port = 0;
    const int holder = zeva::test::ListenLoopback(&port);
    ASSERT_GE(holder, 0);

    FakeTokenLayer tokens;
    CUKeyTypeThread service(tokens, port);
    timespec c0{}, c1{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
    ASSERT_TRUE(service.Start());
    std::this_thread::sleep_for(1500ms);
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
    EXPECT_EQ(service.Port(), 0);
    const double cpu = (c1.tv_sec - c0.tv_sec) + (c1.tv_nsec - c0.tv_nsec) / 1e9;
    // The clock counts the CPU time of the whole process while this thread sleeps: retrying
    // without a pause for 1.5 s would cost about 1.5 s, far above the bound.
    EXPECT_LT(cpu, 0.5) << "the service spins on a failed bind";

    auto stopped = std::async(std::launch::async, [&] { service.Stop(); });
    ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready) << "Stop waited for the busy port";
    EXPECT_TRUE(service.WaitForEnd(0));
    ::close(holder);
}

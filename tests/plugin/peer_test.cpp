// The owner of the socket at the other end of a loopback connection, by netlink and by
// /proc/net/tcp, over real connections and over a table's text.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "plugin/PluginPeer.h"
#include "tests/plugin/PeerSockets.h"
#include "tests/support/TestSupport.h"

namespace {

// Takes a dotted IPv4 address and a port in host order, which htons turns into network order. The
// struct starts zeroed, so text that inet_pton rejects leaves the address at 0.0.0.0.
sockaddr_in Address(const char* ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// A listener, a client connected to it (through `clientSocket` when given; an IPv6 socket speaking
// IPv4 when `mapped`), and the accepted end with both addresses.
struct Connection {
    // Connects and accepts on one thread. This does not deadlock because the kernel finishes the
    // handshake from the listen backlog, so connect returns before accept is called.
    explicit Connection(int clientSocket = -1, bool mapped = false) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in any = Address("127.0.0.1", 0);
        ::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any);
        ::listen(listener, 4);
        // Binding to port 0 let the kernel choose a port. Reading it back gives the connect below
        // its target and the tests the server half of the four-tuple.
        socklen_t size = sizeof local;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &size);
        if (mapped) {
            client = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            // The port is already in network order, so it is copied without htons.
            to.sin6_port = local.sin_port;
            ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr);
            connected = ::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        } else {
            // A socket passed in belongs to this object from here on, and the destructor closes
            // it.
            client = clientSocket >= 0 ? clientSocket : ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            connected = ::connect(client, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        }
        // accept both reads and writes the size, so it is set again for the other struct. The
        // listener is AF_INET, so `peer` is an IPv4 address even when the client is an IPv6
        // socket.
        size = sizeof peer;
        accepted = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &size);
    }
    // A test that closes one of these itself must set it to -1, or the number would be closed
    // twice and might by then belong to another descriptor.
    ~Connection() {
        for (int fd : {listener, client, accepted})
            if (fd >= 0)
                ::close(fd);
    }
    int listener = -1, client = -1, accepted = -1;
    bool connected = false;
    sockaddr_in local{}, peer{};
};

// The uid counts only for User: Gone with uid 0 equals Gone with uid 5, but User 0 and User 5
// differ.
bool Same(const PeerOwner& a, const PeerOwner& b) {
    return a.kind == b.kind && (a.kind != PeerOwner::Kind::User || a.uid == b.uid);
}

// The kind's numeric value indexes the names, so their order must follow the enum's, and a new
// kind needs a name here.
std::string Describe(const PeerOwner& o) {
    static const char* const kKinds[] = {"user", "gone", "unknown"};
    return std::string(kKinds[static_cast<int>(o.kind)]) + " " + std::to_string(o.uid);
}

// Both lookups name the user who made the connecting socket, and call a socket that its
// process has closed gone (nobody could read an answer; the kernel reports such sockets as user 0).
TEST(PeerOwner, BothLookupsNameTheSocketsMakerAndCallAClosedOneGone) {
    struct Case {
        const char* who;
        int socket;
        uid_t uid;
        bool mapped;
    };
    std::vector<Case> cases = {{"ours", -1, ::geteuid(), false}, {"ours over IPv6", -1, ::geteuid(), true}};
    // A negative result means no such socket could be had. The case is then left out with a
    // printed reason and the test can still pass.
    const int nobodys = zeva::test::SocketOfNobody();
    if (nobodys >= 0)
        cases.push_back({"nobody's", nobodys, zeva::test::kNobody, false});
    else
        std::printf("only our own socket: %s\n", zeva::test::NoNobodyReason().c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        // Each iteration uses up its case's socket, as the connection closes it, so a socket can
        // serve one case only.
        Connection conn(c.socket, c.mapped);
        ASSERT_TRUE(conn.connected);
        ASSERT_GE(conn.accepted, 0);
        CPeerOwnerLookup lookup;
        const PeerOwner mine{PeerOwner::Kind::User, c.uid};
        // The addresses are given as the client's socket sees them: its own end (`peer`) first,
        // then the end it connected to (`local`).
        const PeerOwner byNetlink = lookup.FindByNetlink(conn.peer, conn.local);
        EXPECT_TRUE(Same(byNetlink, mine)) << Describe(byNetlink);
        EXPECT_TRUE(Same(PeerOwnerInProcNetTcp(conn.peer, conn.local), mine));
        EXPECT_TRUE(Same(lookup.Find(conn.peer, conn.local), mine));

        // The four-tuple is exact: turned round, it names our own end, the accepted socket.
        EXPECT_TRUE(
            Same(lookup.FindByNetlink(conn.local, conn.peer), PeerOwner{PeerOwner::Kind::User, ::geteuid()}));

        ::close(conn.client);
        conn.client = -1;
        // The accepted end is still open here, so the kernel may still list the closed client,
        // under user 0. The answer must be Gone, not User 0, which would mean root.
        const PeerOwner gone{PeerOwner::Kind::Gone, 0};
        EXPECT_TRUE(Same(lookup.FindByNetlink(conn.peer, conn.local), gone));
        EXPECT_TRUE(Same(PeerOwnerInProcNetTcp(conn.peer, conn.local), gone));
    }
}

TEST(PeerOwner, TheProcTableIsReadByTheExactFourTuple) {
    const std::string heading =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    // 127.0.0.1 is 0100007F on this (little-endian) machine, as the kernel prints the address's
    // bytes as one native number; the ports are in host order.
    auto line = [](const char* local, const char* remote, const char* st, const char* uid,
                   const char* inode) {
        // Split on spaces, the uid is the eighth field and the inode the tenth.
        return std::string("   0: ") + local + " " + remote + " " + st +
               " 00000000:00000000 00:00000000 00000000  " + uid + "        0 " + inode +
               " 1 0000000000000000 20 4 30 10 -1\n";
    };
    // In decimal the ports are 40000 for the peer and 36189 for our end. Address stores them in
    // network order, while the table's text has them in host order.
    const sockaddr_in peer = Address("127.0.0.1", 0x9C40), local = Address("127.0.0.1", 0x8D5D);
    struct Case {
        const char* name;
        std::string table;
        PeerOwner owner;
    };
    const Case cases[] = {
        {"the peer's socket",
         heading + line("0100007F:9C40", "0100007F:8D5D", "01", "1000", "4242"),
         {PeerOwner::Kind::User, 1000}},
        {"among others",
         heading + line("0100007F:8D5D", "0100007F:9C40", "01", "0", "77") +
             line("0100007F:8D5D", "00000000:0000", "0A", "0", "78") +
             line("0100007F:9C40", "0100007F:8D5D", "01", "65534", "79"),
         {PeerOwner::Kind::User, 65534}},
        {"closed by its process",
         heading + line("0100007F:9C40", "0100007F:8D5D", "06", "0", "0"),
         {PeerOwner::Kind::Gone, 0}},
        {"only our end",
         heading + line("0100007F:8D5D", "0100007F:9C40", "01", "0", "77"),
         {PeerOwner::Kind::Gone, 0}},
        {"another address",
         heading + line("0200007F:9C40", "0100007F:8D5D", "01", "1000", "5"),
         {PeerOwner::Kind::Gone, 0}},
        {"an IPv6 socket speaking IPv4",
         heading + line("0000000000000000FFFF00000100007F:9C40", "0000000000000000FFFF00000100007F:8D5D",
                        "01", "1000", "4243"),
         {PeerOwner::Kind::User, 1000}},
        {"an IPv6 address",
         heading + line("00000000000000000000000001000000:9C40", "0000000000000000FFFF00000100007F:8D5D",
                        "01", "1000", "4243"),
         {PeerOwner::Kind::Gone, 0}},
        {"a uid that is no number", heading + line("0100007F:9C40", "0100007F:8D5D", "01", "x1", "5"), {}},
        {"a cut line", heading + "   0: 0100007F:9C40 0100007F:8D5D 01\n", {}},
        {"no sockets at all", heading, {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PeerOwner got = PeerOwnerInProcTable(c.table, peer, local);
        EXPECT_TRUE(Same(got, c.owner)) << Describe(got);
    }
}

}  // namespace

#include "plugin/PluginPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A reply to one exact lookup is one message; a stale reply of an earlier lookup that failed
// half-way is skipped, a bounded number of times.
constexpr int kStaleReplies = 4;

// An IPv4 address as the kernel keeps it: alone, or (for an IPv6 socket speaking IPv4, as some
// clients make all their sockets) mapped into IPv6 as ::ffff:a.b.c.d.
bool SameAddress(std::uint8_t family, const __be32 (&words)[4], std::uint32_t address) {
    if (family == AF_INET6)
        return words[0] == 0 && words[1] == 0 && words[2] == htonl(0xFFFF) && words[3] == address;
    return words[0] == address;
}

bool SameSocket(const inet_diag_msg& m, const sockaddr_in& peer, const sockaddr_in& local) {
    return m.id.idiag_sport == peer.sin_port && m.id.idiag_dport == local.sin_port &&
           SameAddress(m.idiag_family, m.id.idiag_src, peer.sin_addr.s_addr) &&
           SameAddress(m.idiag_family, m.id.idiag_dst, local.sin_addr.s_addr);
}

bool ParseHex(std::string_view text, unsigned long* value) {
    if (text.empty() || text.size() > 8)
        return false;
    const std::string digits(text);
    char* end = nullptr;
    *value = std::strtoul(digits.c_str(), &end, 16);
    return *end == '\0' && digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// "0100007F:1F90" as /proc/net/tcp prints an address, and
// "0000000000000000FFFF00000100007F:1F90" as /proc/net/tcp6 does: each four bytes of the address
// as one native number, then the port in host order. An IPv6 address counts only as a mapped IPv4
// one.
bool ParseProcAddress(std::string_view text, std::uint32_t* address, std::uint16_t* port) {
    const std::size_t colon = text.find(':');
    if ((colon != 8 && colon != 32) || text.size() != colon + 5)
        return false;
    unsigned long words[4] = {};
    const std::size_t count = colon / 8;
    for (std::size_t i = 0; i < count; ++i)
        if (!ParseHex(text.substr(i * 8, 8), &words[i]))
            return false;
    unsigned long p = 0;
    if (!ParseHex(text.substr(colon + 1), &p))
        return false;
    if (count == 4 && (words[0] != 0 || words[1] != 0 || words[2] != htonl(0xFFFF)))
        return false;
    *address = static_cast<std::uint32_t>(words[count - 1]);
    *port = static_cast<std::uint16_t>(p);
    return true;
}

// The next blank-separated field of `line` from `*at` on.
std::string_view NextField(std::string_view line, std::size_t* at) {
    std::size_t begin = line.find_first_not_of(' ', *at);
    if (begin == std::string_view::npos) {
        *at = line.size();
        return {};
    }
    std::size_t end = line.find(' ', begin);
    if (end == std::string_view::npos)
        end = line.size();
    *at = end;
    return line.substr(begin, end - begin);
}

}  // namespace

CPeerOwnerLookup::~CPeerOwnerLookup() {
    if (m_netlink >= 0)
        ::close(m_netlink);
}

PeerOwner CPeerOwnerLookup::Find(const sockaddr_in& peer, const sockaddr_in& local) {
    PeerOwner owner = FindByNetlink(peer, local);
    if (owner.kind != PeerOwner::Kind::Unknown)
        return owner;
    return PeerOwnerInProcNetTcp(peer, local);
}

PeerOwner CPeerOwnerLookup::FindByNetlink(const sockaddr_in& peer, const sockaddr_in& local) {
    if (m_netlink < 0) {
        m_netlink = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        if (m_netlink < 0)
            return {};
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;  // one socket by its four-tuple, not a dump
    ask.header.nlmsg_seq = ++m_sequence;
    ask.request.sdiag_family = AF_INET;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = ~0u;
    // The connecting socket: its own end is the peer's address, its other end ours.
    ask.request.id.idiag_sport = peer.sin_port;
    ask.request.id.idiag_dport = local.sin_port;
    ask.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    ask.request.id.idiag_dst[0] = local.sin_addr.s_addr;
    ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    auto fail = [this] {
        // The socket may hold a late reply now: start over with a fresh one next time.
        ::close(m_netlink);
        m_netlink = -1;
        return PeerOwner{};
    };
    if (::sendto(m_netlink, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof ask))
        return fail();
    // The kernel answers an exact lookup within the send: the reply is there, and the service's
    // thread never waits for it.
    alignas(nlmsghdr) char reply[8192];
    for (int round = 0; round < kStaleReplies; ++round) {
        const ssize_t n = ::recv(m_netlink, reply, sizeof reply, MSG_DONTWAIT);
        if (n < 0)
            return fail();
        auto* h = reinterpret_cast<nlmsghdr*>(reply);
        if (!NLMSG_OK(h, static_cast<unsigned>(n)))
            return fail();
        if (h->nlmsg_seq != m_sequence)
            continue;
        if (h->nlmsg_type == NLMSG_ERROR) {
            const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
            // No such socket; but a kernel without the TCP handler of sock_diag says the same,
            // so only a lookup that has worked before may be trusted to mean "gone".
            if (e->error == -ENOENT && m_netlinkWorks)
                return {PeerOwner::Kind::Gone, 0};
            return {};
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return fail();
        const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        m_netlinkWorks = true;
        // No file holds the socket (the client closed it; a closing socket reports user 0): nobody
        // could read an answer. A listener on the peer's port (what the kernel's lookup falls back
        // to) is not the peer either.
        if (m->idiag_inode == 0 || !SameSocket(*m, peer, local))
            return {PeerOwner::Kind::Gone, 0};
        return {PeerOwner::Kind::User, static_cast<uid_t>(m->idiag_uid)};
    }
    return fail();
}

PeerOwner PeerOwnerInProcTable(std::string_view table, const sockaddr_in& peer, const sockaddr_in& local) {
    bool anyLine = false;
    while (!table.empty()) {
        const std::size_t end = table.find('\n');
        const std::string_view line = table.substr(0, end);
        table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        std::size_t at = 0;
        const std::string_view slot = NextField(line, &at);
        if (slot.empty() || slot.back() != ':')
            continue;  // the heading
        anyLine = true;
        std::uint32_t src = 0, dst = 0;
        std::uint16_t sport = 0, dport = 0;
        if (!ParseProcAddress(NextField(line, &at), &src, &sport) ||
            !ParseProcAddress(NextField(line, &at), &dst, &dport))
            continue;
        if (src != peer.sin_addr.s_addr || sport != ntohs(peer.sin_port) || dst != local.sin_addr.s_addr ||
            dport != ntohs(local.sin_port))
            continue;
        for (int skip = 0; skip < 4; ++skip)  // st, queues, timer, retransmits
            NextField(line, &at);
        const std::string uid(NextField(line, &at));
        NextField(line, &at);  // timeout
        const std::string inode(NextField(line, &at));
        char* uidEnd = nullptr;
        const unsigned long value = std::strtoul(uid.c_str(), &uidEnd, 10);
        if (uid.empty() || *uidEnd != '\0' || inode.empty())
            return {};
        if (inode == "0")
            return {PeerOwner::Kind::Gone, 0};
        return {PeerOwner::Kind::User, static_cast<uid_t>(value)};
    }
    // A table with sockets in it that does not hold this one: it is gone.
    return anyLine ? PeerOwner{PeerOwner::Kind::Gone, 0} : PeerOwner{};
}

namespace {

PeerOwner PeerOwnerInFile(const char* path, const sockaddr_in& peer, const sockaddr_in& local) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string table;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            if (n < 0)
                return {};
            break;
        }
        table.append(chunk, static_cast<std::size_t>(n));
    }
    return PeerOwnerInProcTable(table, peer, local);
}

}  // namespace

PeerOwner PeerOwnerInProcNetTcp(const sockaddr_in& peer, const sockaddr_in& local) {
    // An IPv6 socket speaking IPv4 is listed among the IPv6 ones.
    const PeerOwner owner = PeerOwnerInFile("/proc/net/tcp", peer, local);
    if (owner.kind != PeerOwner::Kind::Gone)
        return owner;
    const PeerOwner mapped = PeerOwnerInFile("/proc/net/tcp6", peer, local);
    return mapped.kind == PeerOwner::Kind::User ? mapped : owner;
}

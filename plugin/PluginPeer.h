// Who is at the other end of a loopback connection to the plug-in service.
//
// The service listens on 127.0.0.1, which every user of the computer shares: another user's
// browser or program can connect as easily as ours. TCP carries no credentials, but the kernel
// knows which user made the connecting socket. The sock_diag netlink lookup of the connection's
// exact four-tuple asks for that one socket (a hash lookup in the kernel, one round trip, no
// walk over the socket table); /proc/net/tcp, walked in full, answers where netlink is not there.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <string_view>

struct PeerOwner {
    enum class Kind {
        User,     // the connecting socket exists and belongs to `uid`
        Gone,     // no such socket any more (the client closed it): nobody can read an answer
        Unknown,  // the lookup itself failed
    };
    Kind kind = Kind::Unknown;
    uid_t uid = 0;
};

// Looks up the owner of the socket at the other end of a loopback connection: `peer` is the
// connecting socket's address (as accept gives it), `local` ours (the listener's address and port).
// Keeps one netlink socket open between lookups; make and use an object on one thread.
class CPeerOwnerLookup {
public:
    CPeerOwnerLookup() = default;
    ~CPeerOwnerLookup();
    CPeerOwnerLookup(const CPeerOwnerLookup&) = delete;
    CPeerOwnerLookup& operator=(const CPeerOwnerLookup&) = delete;

    // Netlink first; the /proc table when netlink could not say.
    PeerOwner Find(const sockaddr_in& peer, const sockaddr_in& local);
    // The netlink lookup alone (Unknown when netlink is not available or fails).
    PeerOwner FindByNetlink(const sockaddr_in& peer, const sockaddr_in& local);

private:
    int m_netlink = -1;
    unsigned m_sequence = 0;
    bool m_netlinkWorks = false;  // a lookup has found a socket: "no such socket" can be trusted
};

// The owner as the text of /proc/net/tcp (or tcp6, where a socket of IPv6 that speaks IPv4 is
// listed) tells it; Unknown for a table without sockets.
PeerOwner PeerOwnerInProcTable(std::string_view table, const sockaddr_in& peer, const sockaddr_in& local);
// The same over the files themselves; Unknown when they cannot be read.
PeerOwner PeerOwnerInProcNetTcp(const sockaddr_in& peer, const sockaddr_in& local);

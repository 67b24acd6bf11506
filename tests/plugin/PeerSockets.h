// A socket made by another user, for tests of the plug-in service's peer check.
//
// The kernel records who made a socket when it is made; that owner is what the service looks up.
// A forked child becomes `nobody`, makes a TCP socket and hands it back over a socket pair, so the
// test connects and speaks through a socket that is nobody's, exactly as a client run as nobody.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace zeva::test {

inline constexpr uid_t kNobody = 65534;

// Why SocketOfNobody cannot make one here ("" when it can).
inline std::string NoNobodyReason() {
    return ::geteuid() == 0 ? std::string() : "making a socket as another user (nobody) needs root";
}

// A TCP socket (not yet connected, blocking) owned by nobody; -1 when none can be made.
inline int SocketOfNobody() {
    if (!NoNobodyReason().empty())
        return -1;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only system calls between fork and _exit: the parent has other threads.
        const gid_t noGroups[1] = {};
        if (::syscall(SYS_setgroups, 0, noGroups) != 0 ||
            ::syscall(SYS_setresgid, kNobody, kNobody, kNobody) != 0 ||
            ::syscall(SYS_setresuid, kNobody, kNobody, kNobody) != 0)
            ::_exit(1);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            ::_exit(2);
        char byte = 0;
        iovec iov{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        ::_exit(::sendmsg(pair[1], &m, 0) == 1 ? 0 : 3);
    }
    ::close(pair[1]);
    int fd = -1;
    if (pid > 0) {
        char byte = 0;
        iovec iov{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        if (::recvmsg(pair[0], &m, MSG_CMSG_CLOEXEC) == 1) {
            cmsghdr* c = CMSG_FIRSTHDR(&m);
            if (c && c->cmsg_type == SCM_RIGHTS)
                std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(pair[0]);
    return fd;
}

// Starts a child that becomes nobody and makes `count` connections to each of `ports` on
// 127.0.0.1, closing each right after its connect, as a program of another user that only means
// to keep the service busy; its process id (wait for it), or -1 when none can be started.
inline pid_t ConnectAndCloseAsNobody(const std::vector<int>& ports, int count) {
    if (!NoNobodyReason().empty())
        return -1;
    std::vector<sockaddr_in> to;
    for (int port : ports) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.push_back(a);
    }
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // Only system calls between fork and _exit: the parent has other threads.
    const gid_t noGroups[1] = {};
    if (::syscall(SYS_setgroups, 0, noGroups) != 0 ||
        ::syscall(SYS_setresgid, kNobody, kNobody, kNobody) != 0 ||
        ::syscall(SYS_setresuid, kNobody, kNobody, kNobody) != 0)
        ::_exit(1);
    for (int i = 0; i < count; ++i) {
        for (const sockaddr_in& a : to) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
                ::_exit(2);
            ::close(fd);
        }
    }
    ::_exit(0);
}

}  // namespace zeva::test

#include "platform/window/Services.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window/ServicesInternal.h"

namespace zeva::platform {
namespace {
char g_dumpPath[4096];
void* g_frames[64];
std::atomic<void (*)()> g_hook{nullptr};

// The files a crash removes. A slot's path is written before its flag is set, and the handler reads
// a path only behind a set flag: no lock inside the handler.
constexpr int kCrashFiles = 8;
char g_crashFiles[kCrashFiles][4096];
std::atomic<bool> g_crashFileSet[kCrashFiles];
std::mutex g_crashFilesLock;  // naming and forgetting files; never taken by the handler

// Fatal signals, of our own code and of the page engine: Chromium ends a fatal error with a
// breakpoint trap (SIGTRAP) or an invalid instruction, and its system-call filter with SIGSYS.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

void WriteAll(int fd, const char* s, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, s, n);
        if (w <= 0) {
            return;
        }
        s += w;
        n -= static_cast<std::size_t>(w);
    }
}

void CrashHandler(int sig) {
    int saved = errno;
    if (void (*hook)() = g_hook.load())
        hook();
    int fd = ::open(g_dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        static const char head[] = "ZEVA-MOLT crash report\nsignal ";
        WriteAll(fd, head, sizeof head - 1);
        char num[16];
        int len = 0;
        int v = sig;
        do {
            num[len++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v > 0 && len < 15);
        for (int i = len - 1; i >= 0; --i) {
            WriteAll(fd, &num[i], 1);
        }
        WriteAll(fd, "\n", 1);
        int frames = ::backtrace(g_frames, 64);
        ::backtrace_symbols_fd(g_frames, frames, fd);
        ::close(fd);
    }
    for (int i = 0; i < kCrashFiles; ++i) {
        if (g_crashFileSet[i].load(std::memory_order_acquire))
            ::unlink(g_crashFiles[i]);
    }
    errno = saved;
    ::raise(sig);  // the handler was reset: the process ends with the signal
}
}  // namespace

namespace detail {

int RemoveAtCrash(const std::string& path) {
    if (path.size() >= sizeof g_crashFiles[0])
        return -1;
    std::lock_guard<std::mutex> lock(g_crashFilesLock);
    for (int i = 0; i < kCrashFiles; ++i) {
        if (g_crashFileSet[i].load(std::memory_order_relaxed))
            continue;
        std::memcpy(g_crashFiles[i], path.c_str(), path.size() + 1);
        g_crashFileSet[i].store(true, std::memory_order_release);
        return i;
    }
    return -1;
}

void ForgetAtCrash(int handle) {
    if (handle < 0 || handle >= kCrashFiles)
        return;
    std::lock_guard<std::mutex> lock(g_crashFilesLock);
    g_crashFileSet[handle].store(false, std::memory_order_release);
}

}  // namespace detail

void SetCrashHook(void (*hook)()) {
    g_hook.store(hook);
}

void InstallCrashHandler(const std::string& dumpPath) {
    std::size_t n = std::min(dumpPath.size(), sizeof(g_dumpPath) - 1);
    std::memcpy(g_dumpPath, dumpPath.data(), n);
    g_dumpPath[n] = '\0';
    ::backtrace(g_frames, 1);  // loads the unwinder now, not inside the handler
    static std::vector<char> altStack(64 * 1024);
    stack_t ss{};
    ss.ss_sp = altStack.data();
    ss.ss_size = altStack.size();
    ::sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_handler = CrashHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (int sig : kFatalSignals) {
        ::sigaction(sig, &sa, nullptr);
    }
}

}  // namespace zeva::platform

/*
 * Carries exit signals from the signal handler to the UI thread through a pipe. Holding installs
 * the pipe and handlers, catching adds the notifier that empties the pipe and runs the callback,
 * and releasing undoes all but the pipe, which a later hold uses again.
 */
#include "platform/window/ExitSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace zeva::platform {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};  // made once, kept for the life of the process

struct Catcher {
    // Not owned by a static's destructor: that would run after the application object is gone.
    QSocketNotifier* notifier = nullptr;
    std::function<void()> callback;
};
Catcher& TheCatcher() {
    static Catcher catcher;
    return catcher;
}

void OnExitSignal(int signal) {
    // The interrupted code may be about to read errno, which the write can change.
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    // Non-blocking: with the pipe full a wake-up is already on its way.
    ssize_t n = ::write(g_pipe[1], &byte, 1);
    (void)n;
    errno = saved;
}

void Drain() {
    char buffer[64];
    // Ends when the pipe is empty only because its read end is non-blocking.
    while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
    }
}

bool InstallHandlers() {
    // The pipe must exist before the first handler can write to it.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    struct sigaction action {};
    action.sa_handler = OnExitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals) {
        if (::sigaction(signal, &action, nullptr) != 0)
            return false;
    }
    return true;
}

}  // namespace

bool HoldExitSignals() {
    if (InstallHandlers())
        return true;
    // If the second handler fails, the first is already in place; this takes it back.
    ReleaseExitSignals();
    return false;
}

bool CatchExitSignals(std::function<void()> onSignal) {
    if (!HoldExitSignals())
        return false;
    Catcher& catcher = TheCatcher();
    catcher.callback = std::move(onSignal);
    if (!catcher.notifier) {
        catcher.notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read);
        QObject::connect(catcher.notifier, &QSocketNotifier::activated, [] {
            Drain();
            // Runs a copy, so a callback that installs another does not destroy itself while
            // running.
            if (auto callback = TheCatcher().callback)
                callback();
        });
    }
    return true;
}

void ReleaseExitSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
    Catcher& catcher = TheCatcher();
    delete catcher.notifier;
    catcher.notifier = nullptr;
    catcher.callback = nullptr;
    // Bytes left over would otherwise set off the next callback installed. The default actions are
    // already back, so later signals add none.
    if (g_pipe[0] >= 0)
        Drain();
}

}  // namespace zeva::platform

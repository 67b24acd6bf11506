#include "platform/window/Message.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/window/MessageInternal.h"
#include "platform/window/Services.h"
#include "platform/window/ServicesInternal.h"

namespace zeva::platform {
namespace {

struct PendingSend {
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool done = false;
};

class ThreadReceiver;

struct Window {
    HWND id = 0;
    MessageHandler* handler = nullptr;
    ThreadReceiver* receiver = nullptr;
    std::thread::id thread;
    bool alive = true;
    std::deque<std::shared_ptr<PendingSend>> sends;
    std::map<std::uintptr_t, QTimer*> timers;  // touched on the window's thread only
};

std::mutex g_mutex;
std::condition_variable g_sendDone;
std::unordered_map<HWND, std::shared_ptr<Window>> g_windows;
std::atomic<HWND> g_nextHandle{0x10000};

std::shared_ptr<Window> Find(HWND hwnd) {
    std::lock_guard lock(g_mutex);
    auto it = g_windows.find(hwnd);
    return it == g_windows.end() ? nullptr : it->second;
}

// How deep the calling thread is inside message handlers: socket events that arrive in a handler's
// nested loop are queued, as any message would be, not handled at once.
thread_local int t_handlerDepth = 0;

struct Posted {
    HWND hwnd = 0;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    detail::PostOptions options;
};

void ServeSends(HWND hwnd) {
    for (;;) {
        std::shared_ptr<Window> w;
        std::shared_ptr<PendingSend> send;
        {
            std::lock_guard lock(g_mutex);
            auto it = g_windows.find(hwnd);
            if (it == g_windows.end() || it->second->sends.empty()) {
                return;
            }
            w = it->second;
            send = w->sends.front();
            w->sends.pop_front();
        }
        LRESULT r = w->handler->HandleMessage(hwnd, send->msg, send->wParam, send->lParam);
        {
            std::lock_guard lock(g_mutex);
            send->result = r;
            send->done = true;
        }
        g_sendDone.notify_all();
    }
}

// One per thread that owns windows. The messages wait in our own queues (guarded by our own
// lock); Qt carries one wake-up for whatever is queued, and each wake-up delivers the messages
// that were waiting when it began (later ones get a wake-up of their own, so Qt's own events are
// never starved). While a message is being handled and more wait, a wake-up is pending, so that a
// nested loop started by the handler keeps delivering.
class ThreadReceiver : public QObject {
public:
    std::mutex mutex;
    std::deque<Posted> posted;
    std::deque<HWND> sendWakeups;
    bool wakePending = false;  // under `mutex`

    // Call with `mutex` held; true when the caller must Wake() after letting it go.
    bool NeedWakeLocked() {
        if (wakePending) {
            return false;
        }
        wakePending = true;
        return true;
    }
    void Wake() {
        QMetaObject::invokeMethod(
            this, [] { DrainForThisThread(); }, Qt::QueuedConnection);
    }
    void DeliverWaiting() {
        size_t budget;
        {
            std::lock_guard lock(mutex);
            wakePending = false;
            budget = posted.size() + sendWakeups.size();
        }
        for (; budget > 0; --budget) {
            std::optional<HWND> sendTarget;
            std::optional<Posted> item;
            bool wake = false;
            {
                std::lock_guard lock(mutex);
                if (!sendWakeups.empty()) {
                    sendTarget = sendWakeups.front();
                    sendWakeups.pop_front();
                } else if (!posted.empty()) {
                    item = std::move(posted.front());
                    posted.pop_front();
                } else {
                    return;  // a nested loop delivered the rest
                }
                if (!posted.empty() || !sendWakeups.empty()) {
                    wake = NeedWakeLocked();
                }
            }
            if (wake) {
                Wake();
            }
            ++t_handlerDepth;
            if (sendTarget) {
                ServeSends(*sendTarget);
            } else if (auto w = Find(item->hwnd);
                       w && w->alive && (!item->options.stillValid || item->options.stillValid())) {
                w->handler->HandleMessage(item->hwnd, item->msg, item->wParam, item->lParam);
                if (item->options.afterDelivery) {
                    item->options.afterDelivery();
                }
            }
            --t_handlerDepth;
        }
    }
    void DropWindow(HWND hwnd) {
        std::deque<Posted> dropped;  // payloads are freed outside the lock
        std::lock_guard lock(mutex);
        for (auto it = posted.begin(); it != posted.end();) {
            if (it->hwnd == hwnd) {
                dropped.push_back(std::move(*it));
                it = posted.erase(it);
            } else {
                ++it;
            }
        }
    }
    static void DrainForThisThread();
};

QApplication* g_application = nullptr;  // made by EnsureApplication

std::mutex g_receiverMutex;
// Kept for the life of the process (never destroyed, so the receivers stay reachable).
auto& g_receivers = *new std::map<std::thread::id, ThreadReceiver*>;

ThreadReceiver* ReceiverForThisThread() {
    std::lock_guard lock(g_receiverMutex);
    auto& r = g_receivers[std::this_thread::get_id()];
    if (!r) {
        r = new ThreadReceiver;
    }
    return r;
}

void ThreadReceiver::DrainForThisThread() {
    ReceiverForThisThread()->DeliverWaiting();
}

}  // namespace

void EnsureApplication() {
    if (QCoreApplication::instance()) {
        return;
    }
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    // Qt's own Unix event dispatcher, not the GLib one: GLib wakes its loop (a write to its event
    // descriptor and one more pass) whenever a socket notifier is added, switched or removed, and
    // the plug-in service does that several times for every connection.
    setenv("QT_NO_GLIB", "1", 0);
    static int argc = 1;
    static char name[] = "zeva-molt";
    static char* argv[] = {name, nullptr};
    // Lives until EndApplication, like the program's own application object.
    g_application = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
}

void EndApplication() {
    delete g_application;
    g_application = nullptr;
}

HWND CreateMessageWindow(MessageHandler* handler) {
    if (!handler) {
        return 0;
    }
    EnsureApplication();
    auto w = std::make_shared<Window>();
    w->id = g_nextHandle.fetch_add(1);
    w->handler = handler;
    w->receiver = ReceiverForThisThread();
    w->thread = std::this_thread::get_id();
    std::lock_guard lock(g_mutex);
    g_windows[w->id] = w;
    return w->id;
}

void DestroyMessageWindow(HWND hwnd) {
    std::shared_ptr<Window> w;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_windows.find(hwnd);
        if (it == g_windows.end()) {
            return;
        }
        w = it->second;
        g_windows.erase(it);
        w->alive = false;
        for (auto& s : w->sends) {
            s->result = 0;
            s->done = true;
        }
        w->sends.clear();
    }
    g_sendDone.notify_all();
    w->receiver->DropWindow(hwnd);
    for (auto& [id, timer] : w->timers) {
        if (w->thread == std::this_thread::get_id()) {
            delete timer;
        } else {
            timer->deleteLater();
        }
    }
    w->timers.clear();
}

bool IsWindow(HWND hwnd) {
    return hwnd != 0 && Find(hwnd) != nullptr;
}

bool IsWindowThread(HWND hwnd) {
    auto w = Find(hwnd);
    return w && w->thread == std::this_thread::get_id();
}

bool detail::Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, PostOptions options) {
    std::lock_guard lock(g_mutex);  // held so that a destroy cannot slip between check and post
    auto it = g_windows.find(hwnd);
    if (it == g_windows.end()) {
        return false;
    }
    ThreadReceiver* r = it->second->receiver;
    bool wake;
    {
        std::lock_guard qlock(r->mutex);
        r->posted.push_back(Posted{hwnd, msg, wParam, lParam, std::move(options)});
        wake = r->NeedWakeLocked();
    }
    if (wake) {
        r->Wake();
    }
    return true;
}

bool detail::DeliverOrPost(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, PostOptions options) {
    auto w = Find(hwnd);
    if (!w) {
        return false;
    }
    if (w->thread == std::this_thread::get_id() && t_handlerDepth == 0) {
        bool idle;
        {
            std::lock_guard qlock(w->receiver->mutex);
            idle = w->receiver->posted.empty() && w->receiver->sendWakeups.empty();
        }
        if (idle) {
            if (w->alive && (!options.stillValid || options.stillValid())) {
                ++t_handlerDepth;
                w->handler->HandleMessage(hwnd, msg, wParam, lParam);
                if (options.afterDelivery) {
                    options.afterDelivery();
                }
                --t_handlerDepth;
            }
            return true;
        }
    }
    return Post(hwnd, msg, wParam, lParam, std::move(options));
}

QObject* detail::ThreadObject(HWND hwnd) {
    auto w = Find(hwnd);
    return w ? w->receiver : nullptr;
}

void detail::ForEachWindow(const std::function<void(HWND)>& fn) {
    std::vector<HWND> all;
    {
        std::lock_guard lock(g_mutex);
        for (auto& [id, w] : g_windows) {
            all.push_back(id);
        }
    }
    std::sort(all.begin(), all.end());
    for (HWND h : all) {
        fn(h);
    }
}

bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return detail::Post(hwnd, msg, wParam, lParam, {});
}

bool PostMessageWithPayload(HWND hwnd, UINT msg, WPARAM wParam, std::shared_ptr<void> payload,
                            LPARAM lParam) {
    detail::PostOptions o;
    o.payload = std::move(payload);
    return detail::Post(hwnd, msg, wParam, lParam, std::move(o));
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto w = Find(hwnd);
    if (!w) {
        return 0;
    }
    if (w->thread == std::this_thread::get_id()) {
        return w->handler->HandleMessage(hwnd, msg, wParam, lParam);
    }
    auto send = std::make_shared<PendingSend>();
    send->msg = msg;
    send->wParam = wParam;
    send->lParam = lParam;
    std::unique_lock lock(g_mutex);
    if (!w->alive) {
        return 0;
    }
    w->sends.push_back(send);
    bool wake;
    {
        // Sent messages go ahead of posted ones, as they always did.
        std::lock_guard qlock(w->receiver->mutex);
        w->receiver->sendWakeups.push_back(hwnd);
        wake = w->receiver->NeedWakeLocked();
    }
    if (wake) {
        w->receiver->Wake();
    }
    g_sendDone.wait(lock, [&] { return send->done; });
    return send->result;
}

bool SetTimer(HWND hwnd, std::uintptr_t id, UINT elapseMs) {
    auto w = Find(hwnd);
    if (!w || w->thread != std::this_thread::get_id()) {
        return false;
    }
    QTimer*& t = w->timers[id];
    if (!t) {
        t = new QTimer(w->receiver);
        QObject::connect(t, &QTimer::timeout, t, [hwnd, id] {
            auto win = Find(hwnd);
            if (win && win->alive) {
                win->handler->HandleMessage(hwnd, WM_TIMER, id, 0);
            }
        });
    }
    t->start(static_cast<int>(elapseMs));
    return true;
}

bool KillTimer(HWND hwnd, std::uintptr_t id) {
    auto w = Find(hwnd);
    if (!w || w->thread != std::this_thread::get_id()) {
        return false;
    }
    auto it = w->timers.find(id);
    if (it == w->timers.end()) {
        return false;
    }
    // Stopped and kept for the next SetTimer of the same id (safe from its own tick); the timers
    // go with their window.
    const bool wasActive = it->second->isActive();
    it->second->stop();
    return wasActive;
}

void PumpMessages() {
    EnsureApplication();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    EnsureApplication();
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= timeoutMs) {
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

ModalLoop::ModalLoop() : loop_(std::make_unique<QEventLoop>()) {}
ModalLoop::~ModalLoop() = default;

int ModalLoop::Run() {
    if (endRequested_.exchange(false)) {
        return endCode_;
    }
    if (detail::ModalRun::Refused()) {
        return IDCANCEL;
    }
    running_ = true;
    detail::ModalRun run([this] { End(IDCANCEL); });
    int code = loop_->exec();
    running_ = false;
    endRequested_ = false;
    return code;
}

void ModalLoop::End(int code) {
    endCode_ = code;
    endRequested_ = true;
    QEventLoop* loop = loop_.get();
    QMetaObject::invokeMethod(
        loop, [loop, code] { loop->exit(code); }, Qt::AutoConnection);
}

bool ModalLoop::IsRunning() const {
    return running_;
}

}  // namespace zeva::platform

#include "platform/window/Message.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>
#include <algorithm>

#include "platform/window/MessageInternal.h"

namespace zeva::platform {
namespace {

const QEvent::Type kPostedEvent = static_cast<QEvent::Type>(QEvent::User + 71);
const QEvent::Type kServeSendsEvent = static_cast<QEvent::Type>(QEvent::User + 72);

struct PendingSend {
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool done = false;
};

struct Window {
    HWND id = 0;
    MessageHandler* handler = nullptr;
    QObject* receiver = nullptr;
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

struct PostedEvent : QEvent {
    PostedEvent() : QEvent(kPostedEvent) {}
    HWND hwnd = 0;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    detail::PostOptions options;
};

struct ServeSendsEvent : QEvent {
    explicit ServeSendsEvent(HWND h) : QEvent(kServeSendsEvent), hwnd(h) {}
    HWND hwnd;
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

// One per thread that owns windows; every message of those windows goes through it.
class ThreadReceiver : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == kPostedEvent) {
            auto* p = static_cast<PostedEvent*>(e);
            auto w = Find(p->hwnd);
            if (w && w->alive && (!p->options.stillValid || p->options.stillValid())) {
                w->handler->HandleMessage(p->hwnd, p->msg, p->wParam, p->lParam);
                if (p->options.afterDelivery) {
                    p->options.afterDelivery();
                }
            }
            return true;
        }
        if (e->type() == kServeSendsEvent) {
            ServeSends(static_cast<ServeSendsEvent*>(e)->hwnd);
            return true;
        }
        return QObject::event(e);
    }
};

std::mutex g_receiverMutex;
std::map<std::thread::id, ThreadReceiver*> g_receivers;  // kept for the life of the process

QObject* ReceiverForThisThread() {
    std::lock_guard lock(g_receiverMutex);
    auto& r = g_receivers[std::this_thread::get_id()];
    if (!r) {
        r = new ThreadReceiver;
    }
    return r;
}

}  // namespace

void EnsureApplication() {
    if (QCoreApplication::instance()) {
        return;
    }
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    static int argc = 1;
    static char name[] = "zeva-molt";
    static char* argv[] = {name, nullptr};
    // Lives for the whole process, like the program's own application object.
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    QApplication::setQuitOnLastWindowClosed(false);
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
    for (auto& [id, timer] : w->timers) {
        if (w->thread == std::this_thread::get_id()) {
            delete timer;
        } else {
            timer->deleteLater();
        }
    }
    w->timers.clear();
}

bool IsWindow(HWND hwnd) { return hwnd != 0 && Find(hwnd) != nullptr; }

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
    auto* e = new PostedEvent;
    e->hwnd = hwnd;
    e->msg = msg;
    e->wParam = wParam;
    e->lParam = lParam;
    e->options = std::move(options);
    QCoreApplication::postEvent(it->second->receiver, e);
    return true;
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
    // Sent messages go ahead of posted ones, as they always did.
    QCoreApplication::postEvent(w->receiver, new ServeSendsEvent(hwnd), Qt::HighEventPriority);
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
    // A timer may be killed from its own tick; let Qt finish the signal first.
    it->second->stop();
    it->second->deleteLater();
    w->timers.erase(it);
    return true;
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
    running_ = true;
    int code = loop_->exec();
    running_ = false;
    return code;
}

void ModalLoop::End(int code) {
    QEventLoop* loop = loop_.get();
    QMetaObject::invokeMethod(loop, [loop, code] { loop->exit(code); }, Qt::AutoConnection);
}

bool ModalLoop::IsRunning() const { return running_; }

}  // namespace zeva::platform

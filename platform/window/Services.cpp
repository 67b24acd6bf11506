#include "platform/window/Services.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/window/ServicesInternal.h"

namespace zeva::platform {
namespace {

bool OnGuiThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs `fn` on the UI thread and waits for it. The task waits in our own queue (under our own
// lock); Qt only carries the wake-up.
struct GuiTask {
    std::function<void()> fn;
    bool done = false;
    bool ran = false;
};
std::mutex g_guiMutex;
std::condition_variable g_guiDone;
std::deque<std::shared_ptr<GuiTask>> g_guiTasks;
bool g_guiEnded = false;  // the UI loop has ended: tasks from other threads are dropped

void RunGuiTasks() {
    for (;;) {
        std::shared_ptr<GuiTask> task;
        {
            std::lock_guard lock(g_guiMutex);
            if (g_guiTasks.empty()) {
                return;
            }
            task = g_guiTasks.front();
            g_guiTasks.pop_front();
        }
        task->fn();
        {
            std::lock_guard lock(g_guiMutex);
            task->done = true;
            task->ran = true;
        }
        g_guiDone.notify_all();
    }
}

}  // namespace

namespace detail {
bool OnGui(const std::function<void()>& fn) {
    EnsureApplication();
    if (OnGuiThread()) {
        fn();
        return true;
    }
    auto task = std::make_shared<GuiTask>();
    task->fn = fn;
    {
        std::lock_guard lock(g_guiMutex);
        if (g_guiEnded)
            return false;
        g_guiTasks.push_back(task);
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { RunGuiTasks(); }, Qt::QueuedConnection);
    std::unique_lock lock(g_guiMutex);
    g_guiDone.wait(lock, [&] { return task->done; });
    return task->ran;
}
}  // namespace detail

void EndGuiTasks() {
    {
        std::lock_guard lock(g_guiMutex);
        g_guiEnded = true;
        // Tasks still queued are never run; their waiters go on without them.
        for (const auto& task : g_guiTasks)
            task->done = true;
        g_guiTasks.clear();
    }
    g_guiDone.notify_all();
}

namespace {
// The runs are made, ended and left on the UI thread; the lock only keeps the list whole should a
// modal loop of another thread's window come and go meanwhile.
std::mutex g_modalMutex;
std::vector<detail::ModalRun*> g_modalRuns;  // outermost first
std::atomic<bool> g_modalsRefused{false};
}  // namespace

namespace detail {
ModalRun::ModalRun(std::function<void()> end) : end_(std::move(end)) {
    std::lock_guard hold(g_modalMutex);
    g_modalRuns.push_back(this);
}
ModalRun::~ModalRun() {
    std::lock_guard hold(g_modalMutex);
    g_modalRuns.erase(std::remove(g_modalRuns.begin(), g_modalRuns.end(), this), g_modalRuns.end());
    // Every run the exit request ended has unwound: what comes now (a new main window, in tests
    // that run several) runs as usual.
    if (g_modalRuns.empty())
        g_modalsRefused = false;
}
bool ModalRun::Refused() {
    return g_modalsRefused;
}
void EndModalRunsNow() {
    std::vector<ModalRun*> runs;
    {
        std::lock_guard hold(g_modalMutex);
        if (g_modalRuns.empty())
            return;  // nothing runs that could hold the exit up
        g_modalsRefused = true;
        // Innermost first: each end only asks its loop to return, which it does once the stack
        // of handlers unwinds to it.
        for (auto it = g_modalRuns.rbegin(); it != g_modalRuns.rend(); ++it) {
            if ((*it)->thread_ == std::this_thread::get_id() && !(*it)->ended_) {
                (*it)->ended_ = true;
                runs.push_back(*it);
            }
        }
    }
    // Outside the lock: an end may run handlers that open or leave runs. Each run is on the stack
    // of this thread's handlers, below this call, so none has gone meanwhile.
    for (ModalRun* run : runs)
        run->end_();
}
}  // namespace detail

void EndModalRuns() {
    detail::EndModalRunsNow();
}

void ResumeGuiTasks() {
    {
        std::lock_guard lock(g_guiMutex);
        g_guiEnded = false;
    }
    g_modalsRefused = false;
}

using detail::Q;

namespace {
// ---- icons ----
std::mutex g_iconMutex;
std::map<HICON, QIcon> g_icons;
HICON g_nextIcon = 1;

// ---- widgets ----
std::mutex g_widgetMutex;
std::map<HWND, QPointer<QWidget>> g_widgets;
}  // namespace

// ---- icons ----
HICON LoadIconFile(const std::string& nativePath) {
    QIcon icon(Q(nativePath));  // takes "name@2x.ext" with it on a high-DPI screen
    if (icon.availableSizes().isEmpty()) {
        return 0;
    }
    const QFileInfo file(Q(nativePath));
    const QString stem = file.completeBaseName() + "-";
    const QString suffix = "." + file.suffix();
    for (const QString& name : file.dir().entryList({stem + "*" + suffix}, QDir::Files, QDir::Name)) {
        const QString size = name.mid(stem.size(), name.size() - stem.size() - suffix.size());
        if (!size.isEmpty() && std::all_of(size.begin(), size.end(), [](QChar c) { return c.isDigit(); })) {
            icon.addFile(file.dir().filePath(name));
        }
    }
    return IconFromQIcon(icon);
}

HICON IconFromQIcon(const QIcon& icon) {
    std::lock_guard lock(g_iconMutex);
    HICON h = g_nextIcon++;
    g_icons[h] = icon;
    return h;
}

void DestroyIcon(HICON icon) {
    std::lock_guard lock(g_iconMutex);
    g_icons.erase(icon);
}

QIcon IconOf(HICON icon) {
    std::lock_guard lock(g_iconMutex);
    auto it = g_icons.find(icon);
    return it == g_icons.end() ? QIcon() : it->second;
}

void BindWidget(HWND hwnd, QWidget* widget) {
    std::lock_guard lock(g_widgetMutex);
    if (widget) {
        g_widgets[hwnd] = widget;
    } else {
        g_widgets.erase(hwnd);
    }
}

QWidget* WidgetOf(HWND hwnd) {
    std::lock_guard lock(g_widgetMutex);
    auto it = g_widgets.find(hwnd);
    return it == g_widgets.end() ? nullptr : it->second.data();
}

}  // namespace zeva::platform

#include "platform/window/Services.h"

#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QIcon>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <execinfo.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/text/AsciiText.h"

extern char** environ;

namespace zeva::platform {
namespace {

QString Q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

bool OnGuiThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs `fn` on the UI thread and waits for it. The task waits in our own queue (under our own
// lock); Qt only carries the wake-up.
struct GuiTask {
    std::function<void()> fn;
    bool done = false;
};
std::mutex g_guiMutex;
std::condition_variable g_guiDone;
std::deque<std::shared_ptr<GuiTask>> g_guiTasks;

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
        }
        g_guiDone.notify_all();
    }
}

void OnGui(const std::function<void()>& fn) {
    EnsureApplication();
    if (OnGuiThread()) {
        fn();
        return;
    }
    auto task = std::make_shared<GuiTask>();
    task->fn = fn;
    {
        std::lock_guard lock(g_guiMutex);
        g_guiTasks.push_back(task);
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { RunGuiTasks(); }, Qt::QueuedConnection);
    std::unique_lock lock(g_guiMutex);
    g_guiDone.wait(lock, [&] { return task->done; });
}

// ---- icons ----
std::mutex g_iconMutex;
std::map<HICON, QIcon> g_icons;
HICON g_nextIcon = 1;

// ---- widgets ----
std::mutex g_widgetMutex;
std::map<HWND, QPointer<QWidget>> g_widgets;

// ---- tray ----
class QtTray : public TrayShell {
public:
    bool NotifyIcon(std::uint32_t message, const NotifyIconData& d) override {
        bool ok = false;
        OnGui([&] { ok = Apply(message, d); });
        return ok;
    }

private:
    struct Entry {
        std::unique_ptr<QSystemTrayIcon> icon;
        UINT callback = 0;
    };
    bool Apply(std::uint32_t message, const NotifyIconData& d) {
        auto key = std::make_pair(d.hWnd, d.uID);
        auto it = icons_.find(key);
        if (message == NIM_ADD) {
            if (it != icons_.end() || !IsWindow(d.hWnd)) {
                return false;
            }
            auto& e = icons_[key];
            e.icon = std::make_unique<QSystemTrayIcon>();
            HWND hwnd = d.hWnd;
            std::uint32_t id = d.uID;
            Entry* entry = &e;
            QObject::connect(e.icon.get(), &QSystemTrayIcon::activated, e.icon.get(),
                             [hwnd, id, entry](QSystemTrayIcon::ActivationReason r) {
                                 if (!entry->callback) {
                                     return;
                                 }
                                 UINT mouse = r == QSystemTrayIcon::Context       ? WM_RBUTTONUP
                                              : r == QSystemTrayIcon::DoubleClick ? WM_LBUTTONDBLCLK
                                                                                  : WM_LBUTTONUP;
                                 PostMessage(hwnd, entry->callback, id, static_cast<LPARAM>(mouse));
                             });
            Update(e, d);
            e.icon->show();
            return true;
        }
        if (it == icons_.end()) {
            return false;
        }
        if (message == NIM_DELETE) {
            icons_.erase(it);
            return true;
        }
        if (message == NIM_MODIFY) {
            Update(it->second, d);
            if (d.uFlags & NIF_INFO) {
                it->second.icon->showMessage(Q(d.szInfoTitle), Q(d.szInfo), QSystemTrayIcon::NoIcon,
                                             static_cast<int>(d.uTimeout));
            }
            return true;
        }
        return false;
    }
    static void Update(Entry& e, const NotifyIconData& d) {
        if (d.uFlags & NIF_MESSAGE) {
            e.callback = d.uCallbackMessage;
        }
        if (d.uFlags & NIF_ICON) {
            e.icon->setIcon(IconOf(d.hIcon));
        }
        if (d.uFlags & NIF_TIP) {
            e.icon->setToolTip(Q(d.szTip));
        }
    }
    std::map<std::pair<HWND, std::uint32_t>, Entry> icons_;
};

// ---- menus ----
std::mutex g_menuMutex;
std::map<int, std::vector<MenuItem>> g_menuResources;

void FillQMenu(QMenu* qm, const std::vector<MenuItem>& items, HWND owner) {
    for (const auto& item : items) {
        if (item.separator) {
            qm->addSeparator();
        } else if (!item.popup.empty()) {
            FillQMenu(qm->addMenu(Q(item.text)), item.popup, owner);
        } else {
            QAction* a = qm->addAction(Q(item.text));
            if (item.isDefault) {
                QFont f = a->font();
                f.setBold(true);
                a->setFont(f);
            }
            std::uint32_t id = item.id;
            QObject::connect(a, &QAction::triggered, [owner, id] { PostMessage(owner, WM_COMMAND, id, 0); });
        }
    }
}

class QtMenus : public MenuService {
public:
    void TrackPopupMenu(const Menu& menu, std::uint32_t, int x, int y, HWND owner) override {
        OnGui([&] {
            QMenu qm;
            FillQMenu(&qm, menu.items, owner);
            qm.exec(QPoint(x, y));
        });
    }
};

// ---- message boxes ----
class QtMessageBoxes : public MessageBoxService {
public:
    int Show(HWND owner, const std::string& text, const std::string& caption, UINT type) override {
        int result = IDOK;
        OnGui([&] {
            QMessageBox box(WidgetOf(owner));
            box.setWindowTitle(Q(caption));
            box.setText(Q(text));
            switch (type & 0xF0) {
                case MB_ICONHAND:
                    box.setIcon(QMessageBox::Critical);
                    break;
                case MB_ICONQUESTION:
                    box.setIcon(QMessageBox::Question);
                    break;
                case MB_ICONWARNING:
                    box.setIcon(QMessageBox::Warning);
                    break;
                case MB_ICONINFORMATION:
                    box.setIcon(QMessageBox::Information);
                    break;
                default:
                    break;
            }
            switch (type & 0xF) {
                case MB_YESNO:
                    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
                    break;
                case MB_OKCANCEL:
                    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
                    break;
                default:
                    box.setStandardButtons(QMessageBox::Ok);
                    break;
            }
            switch (box.exec()) {
                case QMessageBox::Yes:
                    result = IDYES;
                    break;
                case QMessageBox::No:
                    result = IDNO;
                    break;
                case QMessageBox::Cancel:
                    result = IDCANCEL;
                    break;
                default:
                    result = (type & 0xF) == MB_YESNO ? IDNO : IDOK;
                    break;
            }
        });
        return result;
    }
};

// ---- file dialogs ----
class QtFileDialogs : public FileDialogService {
public:
    std::optional<std::string> SaveFileName(HWND owner, const std::string& filter) override {
        std::optional<std::string> result;
        OnGui([&] {
            auto bar = filter.find('|');
            QString label = Q(bar == std::string::npos ? filter : filter.substr(0, bar));
            QFileDialog dialog(WidgetOf(owner));
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setFileMode(QFileDialog::AnyFile);
            dialog.setNameFilter(label);
            if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
                result = dialog.selectedFiles().front().toUtf8().toStdString();
            }
        });
        return result;
    }
};

// ---- desktop ----
class QtDesktop : public DesktopService {
public:
    Point CursorPos() override {
        QPoint p;
        OnGui([&] { p = QCursor::pos(); });
        return {p.x(), p.y()};
    }
    void SetCursor(CursorShape shape) override {
        OnGui([&] {
            if (shape == CursorShape::Arrow) {
                while (QGuiApplication::overrideCursor()) {
                    QGuiApplication::restoreOverrideCursor();
                }
            } else if (QGuiApplication::overrideCursor()) {
                QGuiApplication::changeOverrideCursor(Qt::PointingHandCursor);
            } else {
                QGuiApplication::setOverrideCursor(Qt::PointingHandCursor);
            }
        });
    }
    Rect WorkArea() override {
        QRect r;
        OnGui([&] {
            if (QScreen* s = QGuiApplication::primaryScreen()) {
                r = s->availableGeometry();
            }
        });
        return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    }
    void SetForegroundWindow(HWND hwnd) override {
        OnGui([&] {
            if (QWidget* w = WidgetOf(hwnd)) {
                w->raise();
                w->activateWindow();
            }
        });
    }
};

// ---- web addresses ----
class XdgOpener : public UrlOpener {
public:
    bool Open(const std::string& url) override {
        if (!IsWebAddress(url)) {
            return false;
        }
        static const char kOpener[] = "/usr/bin/xdg-open";
        if (::access(kOpener, X_OK) != 0) {
            return false;
        }
        std::string arg0 = "xdg-open";
        std::string arg1 = url;
        char* argv[] = {arg0.data(), arg1.data(), nullptr};
        pid_t pid = 0;
        if (::posix_spawn(&pid, kOpener, nullptr, nullptr, argv, environ) != 0) {
            return false;
        }
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return true;
    }
};

QtTray& QtTrayShell() {
    static QtTray* t = new QtTray;  // lives with the process: icons go when the process ends
    return *t;
}

// With ZEVA_TRAY_RECORD naming a file, every icon added and every balloon shown is also appended
// to it as one line ("add\t<tip>", "balloon\t<title>\t<text>"), so that a test driving the
// whole program sees what a desktop without a notification area would never show.
class RecordedTray : public TrayShell {
public:
    RecordedTray(TrayShell& inner, std::string file) : inner_(inner), file_(std::move(file)) {}
    bool NotifyIcon(std::uint32_t message, const NotifyIconData& d) override {
        bool ok = inner_.NotifyIcon(message, d);
        std::string line;
        if (ok && message == NIM_ADD)
            line = std::string("add\t") + d.szTip + "\n";
        else if (ok && message == NIM_MODIFY && (d.uFlags & NIF_INFO))
            line = std::string("balloon\t") + d.szInfoTitle + "\t" + d.szInfo + "\n";
        if (!line.empty()) {
            std::lock_guard lock(mutex_);
            int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd >= 0) {
                [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
                ::close(fd);
            }
        }
        return ok;
    }

private:
    TrayShell& inner_;
    std::string file_;
    std::mutex mutex_;
};

TrayShell& DefaultTray() {
    static TrayShell* t = [] {
        const char* file = std::getenv("ZEVA_TRAY_RECORD");
        if (file && *file)
            return static_cast<TrayShell*>(new RecordedTray(QtTrayShell(), file));
        return static_cast<TrayShell*>(&QtTrayShell());
    }();
    return *t;
}
QtMenus g_qtMenus;
QtMessageBoxes g_qtBoxes;
QtDesktop g_qtDesktop;
QtFileDialogs g_qtFileDialogs;
std::atomic<FileDialogService*> g_fileDialogs{nullptr};
XdgOpener g_xdg;
std::atomic<TrayShell*> g_tray{nullptr};
std::atomic<MenuService*> g_menus{nullptr};
std::atomic<MessageBoxService*> g_boxes{nullptr};
std::atomic<DesktopService*> g_desktop{nullptr};
std::atomic<UrlOpener*> g_urls{nullptr};

}  // namespace

// ---- icons ----
HICON LoadIconFile(const std::string& nativePath) {
    QIcon icon(Q(nativePath));
    if (icon.availableSizes().isEmpty()) {
        return 0;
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

// ---- tray ----
TrayShell& Tray() {
    TrayShell* t = g_tray.load();
    return t ? *t : DefaultTray();
}
void SetTrayShell(TrayShell* shell) {
    g_tray = shell;
}
bool Shell_NotifyIcon(std::uint32_t message, const NotifyIconData* data) {
    return data && Tray().NotifyIcon(message, *data);
}

// ---- menus ----
Menu* Menu::GetSubMenu(std::size_t pos) {
    if (pos >= items.size() || items[pos].popup.empty()) {
        return nullptr;
    }
    subs_.resize(items.size());
    if (!subs_[pos]) {
        subs_[pos] = std::make_unique<Menu>();
        subs_[pos]->items = items[pos].popup;
    }
    return subs_[pos].get();
}

std::uint32_t Menu::GetMenuItemID(std::size_t pos) const {
    if (pos >= items.size() || !items[pos].popup.empty()) {
        return static_cast<std::uint32_t>(-1);
    }
    return items[pos].id;
}

bool Menu::SetDefaultItem(std::size_t pos) {
    if (pos >= items.size()) {
        return false;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i].isDefault = i == pos;
    }
    return true;
}

void RegisterMenuResource(int id, std::vector<MenuItem> items) {
    std::lock_guard lock(g_menuMutex);
    g_menuResources[id] = std::move(items);
}

std::optional<Menu> LoadMenuResource(int id) {
    std::lock_guard lock(g_menuMutex);
    auto it = g_menuResources.find(id);
    if (it == g_menuResources.end()) {
        return std::nullopt;
    }
    Menu m;
    m.items = it->second;
    return m;
}

MenuService& Menus() {
    MenuService* m = g_menus.load();
    return m ? *m : g_qtMenus;
}
void SetMenuService(MenuService* service) {
    g_menus = service;
}

// ---- message boxes ----
MessageBoxService& MessageBoxes() {
    MessageBoxService* m = g_boxes.load();
    return m ? *m : g_qtBoxes;
}
void SetMessageBoxService(MessageBoxService* service) {
    g_boxes = service;
}
int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
    return MessageBoxes().Show(owner, text, caption, type);
}

// ---- file dialogs ----
FileDialogService& FileDialogs() {
    FileDialogService* f = g_fileDialogs.load();
    return f ? *f : g_qtFileDialogs;
}
void SetFileDialogService(FileDialogService* service) {
    g_fileDialogs = service;
}

// ---- desktop ----
DesktopService& Desktop() {
    DesktopService* d = g_desktop.load();
    return d ? *d : g_qtDesktop;
}
void SetDesktopService(DesktopService* service) {
    g_desktop = service;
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

// ---- web addresses ----
bool IsWebAddress(const std::string& url) {
    // The scheme alone is no address.
    auto startsNoCase = [&](std::string_view prefix) {
        return url.size() > prefix.size() && StartsWithNoCase(url, prefix);
    };
    if (!startsNoCase("http://") && !startsNoCase("https://")) {
        return false;
    }
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

UrlOpener& Urls() {
    UrlOpener* u = g_urls.load();
    return u ? *u : g_xdg;
}
void SetUrlOpener(UrlOpener* opener) {
    g_urls = opener;
}
bool OpenUrl(const std::string& url) {
    return IsWebAddress(url) && Urls().Open(url);
}

// ---- single instance ----
namespace {
constexpr char kRestoreRequest[] = "restore\n";
constexpr qint64 kRequestSize = sizeof(kRestoreRequest) - 1;
}  // namespace

struct SingleInstance::Impl {
    std::string lockPath;
    std::string socketPath;
    int lockFd = -1;
    std::unique_ptr<QLocalServer> server;
};

SingleInstance::SingleInstance(std::string folder, std::string name) : impl_(std::make_unique<Impl>()) {
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    impl_->lockPath = folder + name + ".lock";
    impl_->socketPath = folder + name + ".sock";
}

SingleInstance::~SingleInstance() {
    impl_->server.reset();
    if (impl_->lockFd >= 0) {
        ::unlink(impl_->socketPath.c_str());
        // Removed while still locked: a starting instance that opened it before checks, once it
        // holds the lock, that its file is still the one in the folder (Acquire).
        ::unlink(impl_->lockPath.c_str());
        ::close(impl_->lockFd);
    }
}

namespace {

// Opens and locks the lock file; -1 when another process holds it. A lock taken on a file that
// its last holder removed on its way out is let go, and the new file is tried.
int LockFile(const std::string& path) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return -1;
        }
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    return -1;
}

}  // namespace

bool SingleInstance::Acquire(std::function<void()> onRestore) {
    int fd = LockFile(impl_->lockPath);
    if (fd >= 0) {
        impl_->lockFd = fd;
        EnsureApplication();
        ::unlink(impl_->socketPath.c_str());  // left behind by a process that crashed
        impl_->server = std::make_unique<QLocalServer>();
        impl_->server->setSocketOptions(QLocalServer::UserAccessOption);
        impl_->server->listen(Q(impl_->socketPath));
        QLocalServer* server = impl_->server.get();
        QObject::connect(server, &QLocalServer::newConnection, server, [server, onRestore] {
            while (QLocalSocket* c = server->nextPendingConnection()) {
                QObject::connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
                // Anything but the one request, or a client that stays silent, is dropped.
                QTimer::singleShot(2000, c, [c] { c->abort(); });
                QObject::connect(c, &QLocalSocket::readyRead, c, [c, onRestore] {
                    if (c->bytesAvailable() < kRequestSize) {
                        return;
                    }
                    QByteArray req = c->read(kRequestSize + 1);
                    c->abort();
                    if (req == QByteArray(kRestoreRequest) && onRestore) {
                        onRestore();
                    }
                });
            }
        });
        return true;
    }
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (s >= 0 && impl_->socketPath.size() < sizeof(addr.sun_path)) {
        std::memcpy(addr.sun_path, impl_->socketPath.c_str(), impl_->socketPath.size() + 1);
        if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            ssize_t n = ::send(s, kRestoreRequest, kRequestSize, MSG_NOSIGNAL);
            (void)n;
        }
    }
    if (s >= 0) {
        ::close(s);
    }
    return false;
}

// ---- crash report ----
namespace {
char g_dumpPath[4096];
void* g_frames[64];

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
    errno = saved;
    ::raise(sig);  // the handler was reset: the process ends with the signal
}
}  // namespace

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
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        ::sigaction(sig, &sa, nullptr);
    }
}

}  // namespace zeva::platform

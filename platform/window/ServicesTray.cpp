#include "platform/window/Services.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/window/ServicesInternal.h"

namespace zeva::platform {
namespace {

using detail::OnGui;
using detail::Q;

// The mouse message a click on the icon stands for; 0 when Qt cannot tell which click it was.
// Only the left and the right button mean something to the icon's window, so the middle one
// must arrive as itself, never as a left click.
UINT MouseMessageOf(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            return WM_LBUTTONUP;
        case QSystemTrayIcon::Context:
            return WM_RBUTTONUP;
        case QSystemTrayIcon::DoubleClick:
            return WM_LBUTTONDBLCLK;
        case QSystemTrayIcon::MiddleClick:
            return WM_MBUTTONUP;
        default:
            return 0;
    }
}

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
            if (!HasScreen()) {
                // The icon is kept by its key as on a desktop, shown nowhere.
                e.callback = (d.uFlags & NIF_MESSAGE) ? d.uCallbackMessage : 0;
                return true;
            }
            e.icon = std::make_unique<QSystemTrayIcon>();
            HWND hwnd = d.hWnd;
            std::uint32_t id = d.uID;
            Entry* entry = &e;
            QObject::connect(e.icon.get(), &QSystemTrayIcon::activated, e.icon.get(),
                             [hwnd, id, entry](QSystemTrayIcon::ActivationReason r) {
                                 UINT mouse = MouseMessageOf(r);
                                 if (entry->callback && mouse) {
                                     PostMessage(hwnd, entry->callback, id, static_cast<LPARAM>(mouse));
                                 }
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
            if (!it->second.icon)
                return true;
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
    // Without a screen (Qt's offscreen platform) no notification area can show an icon, and Qt's
    // tray would only complain of it.
    static bool HasScreen() {
        const QString platform = QGuiApplication::platformName();
        return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
    }
    std::map<std::pair<HWND, std::uint32_t>, Entry> icons_;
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

std::atomic<TrayShell*> g_tray{nullptr};

}  // namespace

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

}  // namespace zeva::platform

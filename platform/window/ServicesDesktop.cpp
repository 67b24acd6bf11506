#include "platform/window/Services.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <atomic>

#include "platform/window/ServicesInternal.h"

namespace zeva::platform {
namespace {

using detail::OnGui;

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

QtDesktop g_qtDesktop;
std::atomic<DesktopService*> g_desktop{nullptr};

}  // namespace

DesktopService& Desktop() {
    DesktopService* d = g_desktop.load();
    return d ? *d : g_qtDesktop;
}
void SetDesktopService(DesktopService* service) {
    g_desktop = service;
}

}  // namespace zeva::platform

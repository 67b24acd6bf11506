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
    void SetCursor(HWND hwnd, CursorShape shape) override {
        // The window's own cursor: the system shows it only while the pointer is over the window,
        // so leaving the window, or the window closing, gives the pointer back its arrow.
        OnGui([&] {
            if (QWidget* w = WidgetOf(hwnd)) {
                w->setCursor(shape == CursorShape::Hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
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
        OnGui([&] { RaiseWindow(WidgetOf(hwnd)); });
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

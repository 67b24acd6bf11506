#include <xcb/xcb.h>

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/window/Services.h"

namespace zeva::platform {
namespace {

// The display's connection while Qt runs on X11; null elsewhere (offscreen, Wayland).
xcb_connection_t* X11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return atom;
}

xcb_window_t RootOf(xcb_connection_t* c, xcb_window_t window) {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    const xcb_window_t root = g ? g->root : xcb_window_t{0};
    std::free(g);
    return root;
}

// Qt's offscreen platform keeps no stacking order: its raise() does nothing but print "This plugin
// does not support raise()" on standard error, once for every notice and every second start.
bool KeepsAStackingOrder() {
    return QGuiApplication::platformName() != QLatin1String("offscreen");
}

// Raises a window once the window manager has mapped it: a raise asked for before that is lost
// when the manager places a new window that did not get the focus below the focused one.
class RaiseWhenExposed : public QObject {
public:
    explicit RaiseWhenExposed(QWidget* widget) : QObject(widget->windowHandle()), widget_(widget) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Expose && widget_ && widget_->windowHandle() &&
            widget_->windowHandle()->isExposed()) {
            if (KeepsAStackingOrder())
                widget_->raise();
            widget_->activateWindow();
            deleteLater();
        }
        return QObject::eventFilter(watched, e);
    }

private:
    QPointer<QWidget> widget_;
};

}  // namespace

void KeepOffTaskbar(QWidget* window) {
    xcb_connection_t* c = X11Connection();
    if (!window || !c)
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t state = Atom(c, "_NET_WM_STATE");
    const xcb_atom_t skip[] = {Atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), Atom(c, "_NET_WM_STATE_SKIP_PAGER")};
    if (window->isVisible()) {
        // A managed window's states belong to the window manager: ask it.
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = id;
        m.type = state;
        m.data.data32[0] = 1;  // add
        m.data.data32[1] = skip[0];
        m.data.data32[2] = skip[1];
        m.data.data32[3] = 1;  // from an application
        xcb_send_event(c, 0, RootOf(c, id),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&m));
    } else {
        // Before the window is mapped the states are the window's own property, which the manager
        // reads when it maps the window (and Qt adds its own states to, keeping these).
        std::vector<xcb_atom_t> states;
        xcb_get_property_reply_t* p =
            xcb_get_property_reply(c, xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 64), nullptr);
        if (p && p->format == 32) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(p));
            states.assign(atoms, atoms + xcb_get_property_value_length(p) / 4);
        }
        std::free(p);
        for (xcb_atom_t a : skip)
            if (std::find(states.begin(), states.end(), a) == states.end())
                states.push_back(a);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(states.size()), states.data());
    }
    xcb_flush(c);
}

void RaiseWindow(QWidget* window) {
    if (!window)
        return;
    if (KeepsAStackingOrder())
        window->raise();
    window->activateWindow();
    QWindow* handle = window->windowHandle();
    if (handle && !handle->isExposed())
        handle->installEventFilter(new RaiseWhenExposed(window));
}

}  // namespace zeva::platform

// The tests of the real desktop services run on a display of their own: a virtual X server
// (Xvfb) started on a free display number for the test process, with Qt's X11 platform. Pointer
// and keys are driven by the X server's test extension (xdotool), so the events reach the
// program the way a user's do. Where no X server can start, every test of the program is skipped.
#pragma once

#include <sys/types.h>

#include <QPoint>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace zeva::test {

class VirtualDisplay {
public:
    // Starts the server (one 1280 x 1024 screen) and points DISPLAY and QT_QPA_PLATFORM at it;
    // false, with the reason in Error(), when it cannot start. The server ends with the process
    // (the program's own X connection lives as long).
    bool Start();
    const std::string& Error() const { return error_; }

private:
    pid_t pid_ = -1;
    std::string error_;
};

// Runs xdotool with these arguments on the virtual display; true when it succeeded.
bool Xdo(std::initializer_list<std::string> args);
// Moves the real pointer to a screen position and lets the program take the motion.
void MovePointer(QPoint global);
// Presses and releases a mouse button (1 left, 2 middle, 3 right) where the pointer is.
void ClickButton(int button);
// Presses and releases a key by its X name ("Escape", "Return") in the focused window.
void PressKey(const std::string& name);

// Runs the program's event loop for `ms` milliseconds.
void Settle(int ms = 60);

// What the X server knows, asked over a connection of the test's own.
// The cursor the server shows now (its picture and hot spot).
struct CursorImage {
    int width = 0, height = 0, xhot = 0, yhot = 0;
    std::vector<std::uint32_t> pixels;
    bool operator==(const CursorImage&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const CursorImage& c) {
    return os << c.width << "x" << c.height << " cursor, hot spot (" << c.xhot << "," << c.yhot << ")";
}
CursorImage ShownCursor();
// A top-level window's place on the screen.
QRect WindowOnScreen(WId window);
// The names of the atoms in a window's ATOM-list property (_NET_WM_STATE, _NET_WM_WINDOW_TYPE).
std::vector<std::string> AtomNames(WId window, const std::string& property);
// The 32-bit items of a window's property of any type (_NET_WM_ICON, WM_TRANSIENT_FOR,
// _MOTIF_WM_HINTS); empty when the window has none.
std::vector<std::uint32_t> PropertyWords(WId window, const std::string& property);
// The bytes of a window's 8-bit property (WM_CLASS, _NET_WM_NAME).
std::string PropertyText(WId window, const std::string& property);
// True when both are top-level windows on the screen and `upper` is stacked above `lower`.
bool StackedAbove(WId upper, WId lower);

// A top-level window the server shows now (mapped), with what a window manager reads of it.
struct ShownWindow {
    unsigned id = 0;
    std::string name;           // _NET_WM_NAME, else WM_NAME
    unsigned transientFor = 0;  // WM_TRANSIENT_FOR: the window that owns it (0: none)
    QRect rect;
};
// Every shown top-level window of the display, bottom to top.
std::vector<ShownWindow> ShownWindows();

// A window manager (openbox) on the display while the object lives, for what only a manager
// does: moving a window that asks to be moved.
class WindowManager {
public:
    WindowManager() = default;
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    // Starts it and waits until it manages the screen; false when it did not.
    bool Start();

private:
    pid_t pid_ = -1;
};

// Stands in for a desktop's notification area: owns the system-tray selection of the screen, so
// that Qt puts tray icons on the display as a window of their own, which the tests then click.
class TrayArea {
public:
    TrayArea();
    ~TrayArea();
    TrayArea(const TrayArea&) = delete;
    TrayArea& operator=(const TrayArea&) = delete;
    bool Owned() const { return owned_; }
    // The window in which Qt shows a tray icon on the display; null while there is none.
    static QWidget* IconWindow();
    // Does what a notification area does with an icon that asks to be docked: puts its window on
    // the screen, here with its top-left corner at `at`. False when no icon asked.
    bool Dock(QPoint at);

private:
    xcb_connection_t* connection_ = nullptr;
    unsigned window_ = 0;
    bool owned_ = false;
};

}  // namespace zeva::test

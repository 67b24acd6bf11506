/*
 * Gives the desktop tests an X server of their own and the means to drive and inspect it. A global
 * test environment starts Xvfb before the first test and sets DISPLAY; the shared query connection
 * reads that variable once, on first use, so nothing may ask the server anything earlier. Input is
 * sent by xdotool child processes, and the event loop then runs briefly so that the program takes
 * the events. Queries travel over separate xcb connections and therefore report the server's
 * state, not Qt's idea of it. The window manager and the tray area are helpers that a test creates
 * when it needs them.
 */
#include "tests/desktop/VirtualDisplay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QApplication>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/window/Message.h"

namespace zeva::test {
namespace {

// Runs a program with an argument vector and waits for it; its output goes nowhere.
int RunProgram(const std::vector<std::string>& argv) {
    // Made before the fork: the child of a threaded process only calls what is safe there.
    std::vector<char*> args;
    // The pointers refer into argv's own strings, so argv must stay unchanged until the exec.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    // The child reaches _exit only if the exec failed; 127 is the shell's code for that. _exit
    // skips the exit handlers and stdio buffers copied from the test process.
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait. Without the retry, status would still be 0 and a running
    // program would count as a success.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal is reported the shell's way, so signal 9 gives 137 and can't be mistaken
    // for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The test's own connection to the server, for questions about what it shows.
xcb_connection_t* Connection() {
    // Opened on the first call and shared from then on; the null name means the server is taken
    // from DISPLAY at that moment.
    static xcb_connection_t* c = [] {
        xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
        // XFixes wants a client to announce its version before other requests, or the cursor query
        // would fail. The reply itself is not used.
        xcb_xfixes_query_version_reply_t* v =
            xcb_xfixes_query_version_reply(conn, xcb_xfixes_query_version(conn, 5, 0), nullptr);
        std::free(v);
        return conn;
    }();
    return c;
}

xcb_atom_t Atom(const std::string& name) {
    xcb_connection_t* c = Connection();
    // The 0 after the connection asks the server to create an unknown atom, so XCB_ATOM_NONE comes
    // back only when the request fails.
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    xcb_atom_t atom = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return atom;
}

}  // namespace

void Settle(int ms) {
    // The condition never holds, so the loop runs for the whole time.
    zeva::platform::PumpUntil([] { return false; }, ms);
}

CursorImage ShownCursor() {
    xcb_connection_t* c = Connection();
    CursorImage image;
    xcb_xfixes_get_cursor_image_reply_t* r =
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr);
    if (!r)
        return image;
    image.width = r->width;
    image.height = r->height;
    image.xhot = r->xhot;
    image.yhot = r->yhot;
    // The pixels lie inside the reply, one 32-bit value each, so they are copied before it is
    // freed.
    const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(r);
    image.pixels.assign(pixels, pixels + xcb_xfixes_get_cursor_image_cursor_image_length(r));
    std::free(r);
    return image;
}

QRect WindowOnScreen(WId window) {
    xcb_connection_t* c = Connection();
    auto id = static_cast<xcb_window_t>(window);
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    if (!g)
        return {};
    // Geometry is relative to the parent, which may be a manager's frame. Translating the window's
    // own (0, 0) to the root gives the screen position: at (5, 20) in a borderless frame at (100,
    // 100) it yields (105, 120).
    xcb_translate_coordinates_reply_t* t =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, g->root, 0, 0), nullptr);
    QRect rect = t ? QRect(t->dst_x, t->dst_y, g->width, g->height) : QRect();
    std::free(t);
    std::free(g);
    return rect;
}

std::vector<std::string> AtomNames(WId window, const std::string& property) {
    xcb_connection_t* c = Connection();
    std::vector<std::string> names;
    // The limit of 64 counts 32-bit units, hence at most 64 atoms. A property of another type
    // yields no value and so an empty list.
    xcb_get_property_reply_t* p = xcb_get_property_reply(
        c, xcb_get_property(c, 0, static_cast<xcb_window_t>(window), Atom(property), XCB_ATOM_ATOM, 0, 64),
        nullptr);
    if (!p)
        return names;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(p));
    // The length is in bytes: 12 bytes are 3 atoms.
    const int count = xcb_get_property_value_length(p) / static_cast<int>(sizeof(xcb_atom_t));
    for (int i = 0; i < count; ++i) {
        xcb_get_atom_name_reply_t* n = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atoms[i]), nullptr);
        if (n) {
            // The server's name has no terminating zero, so its length is passed along.
            names.emplace_back(xcb_get_atom_name_name(n),
                               static_cast<std::size_t>(xcb_get_atom_name_name_length(n)));
            std::free(n);
        }
    }
    std::free(p);
    return names;
}

namespace {

// A property's value as the server holds it (any type); null when the window has none.
xcb_get_property_reply_t* Property(WId window, const std::string& property) {
    xcb_connection_t* c = Connection();
    // The caller frees the reply. The limit counts 4-byte units, so up to 16 MiB is fetched.
    return xcb_get_property_reply(c,
                                  xcb_get_property(c, 0, static_cast<xcb_window_t>(window), Atom(property),
                                                   XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 22),
                                  nullptr);
}

}  // namespace

std::vector<std::uint32_t> PropertyWords(WId window, const std::string& property) {
    std::vector<std::uint32_t> words;
    if (xcb_get_property_reply_t* p = Property(window, property)) {
        // A missing property has format 0, so it leaves the list empty just as one with 8-bit or
        // 16-bit items does.
        if (p->format == 32) {
            const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(p));
            words.assign(v, v + xcb_get_property_value_length(p) / 4);
        }
        std::free(p);
    }
    return words;
}

std::string PropertyText(WId window, const std::string& property) {
    std::string text;
    if (xcb_get_property_reply_t* p = Property(window, property)) {
        if (p->format == 8)
            text.assign(static_cast<const char*>(xcb_get_property_value(p)),
                        static_cast<std::size_t>(xcb_get_property_value_length(p)));
        std::free(p);
    }
    return text;
}

bool StackedAbove(WId upper, WId lower) {
    xcb_connection_t* c = Connection();
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree)
        return false;
    // The root's children, bottom first.
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    // -1 means not found. Only direct children of the root are listed, so a window that a manager
    // has put inside a frame makes the answer false.
    int upperAt = -1, lowerAt = -1;
    for (int i = 0; i < count; ++i) {
        if (children[i] == static_cast<xcb_window_t>(upper))
            upperAt = i;
        if (children[i] == static_cast<xcb_window_t>(lower))
            lowerAt = i;
    }
    std::free(tree);
    return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
}

std::vector<ShownWindow> ShownWindows() {
    xcb_connection_t* c = Connection();
    std::vector<ShownWindow> shown;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree)
        return shown;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        const xcb_window_t w = children[i];
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        // Viewable means that the window and its ancestors are mapped. A window destroyed since
        // the tree was read gives no reply and is skipped.
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        if (!viewable)
            continue;
        ShownWindow window;
        window.id = w;
        window.name = PropertyText(w, "_NET_WM_NAME");
        if (window.name.empty())
            window.name = PropertyText(w, "WM_NAME");
        if (const auto owner = PropertyWords(w, "WM_TRANSIENT_FOR"); !owner.empty())
            window.transientFor = owner.front();
        window.rect = WindowOnScreen(w);
        shown.push_back(window);
    }
    std::free(tree);
    return shown;
}

bool VirtualDisplay::Start() {
    int fds[2];
    if (::pipe(fds) != 0) {
        error_ = "no pipe";
        return false;
    }
    // The server inherits the pipe's write end and is told its number as text; a close-on-exec
    // pipe would be gone by the time it writes.
    const std::string fd = std::to_string(fds[1]);
    pid_ = ::fork();
    if (pid_ < 0) {
        error_ = "no fork";
        return false;
    }
    if (pid_ == 0) {
        // The server goes with the test process, however that ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(fds[0]);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                 "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // The server writes its display number once it accepts clients.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Each wait lasts up to 20 seconds. The parent has closed its own write end, so a server that
    // dies causes end of file here and the loop ends at once.
    while (::poll(&p, 1, 20000) > 0) {
        char c;
        // Reading "12" and a newline leaves number as "12", which makes DISPLAY ":12".
        if (::read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
        error_ = "Xvfb did not start";
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        // The child has been reaped, so its pid may be given to another process and must not be
        // kept.
        pid_ = -1;
        return false;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The tray must be the X11 one (a window on the display), not a message-bus one.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    return true;
}

bool Xdo(std::initializer_list<std::string> args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args);
    return RunProgram(argv) == 0;
}

void MovePointer(QPoint global) {
    Xdo({"mousemove", std::to_string(global.x()), std::to_string(global.y())});
    Settle();
}

void ClickButton(int button) {
    Xdo({"click", std::to_string(button)});
    Settle();
}

void PressKey(const std::string& name) {
    Xdo({"key", name});
    Settle();
}

bool WindowManager::Start() {
    pid_ = ::fork();
    if (pid_ < 0)
        return false;
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // A manager that runs names its check window on the root window.
    xcb_connection_t* c = Connection();
    const WId root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Waiting for the property also covers a failed exec: the child is gone, the property stays
    // absent, and the result is false after 10 seconds.
    return zeva::platform::PumpUntil(
        [root] { return !PropertyWords(root, "_NET_SUPPORTING_WM_CHECK").empty(); }, 10000);
}

WindowManager::~WindowManager() {
    // The check matters because kill with -1, the value before a start or after a failed fork,
    // would signal every process the user may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

TrayArea::TrayArea() {
    int screenNumber = 0;
    connection_ = xcb_connect(nullptr, &screenNumber);
    if (!connection_ || xcb_connection_has_error(connection_))
        return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // Steps to the screen that DISPLAY names as default; for screen 0 there are no steps.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    xcb_screen_t* screen = it.data;
    window_ = xcb_generate_id(connection_);
    // This window is never mapped. It exists because a selection must be owned by a window.
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.c_str()),
        nullptr);
    if (!atom)
        return;
    xcb_set_selection_owner(connection_, window_, atom->atom, XCB_CURRENT_TIME);
    // Setting the owner brings no reply, so the server is asked who holds the selection now.
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, atom->atom), nullptr);
    owned_ = owner && owner->owner == window_;
    std::free(owner);
    std::free(atom);
    xcb_flush(connection_);
}

QWidget* TrayArea::IconWindow() {
    // Qt's tray icon window is an internal class, so it is recognised by its object name.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "QSystemTrayIconSys" && w->isVisible())
            return w;
    }
    return nullptr;
}

bool TrayArea::Dock(QPoint at) {
    QWidget* icon = IconWindow();
    if (!connection_ || !icon)
        return false;
    const auto id = static_cast<xcb_window_t>(icon->winId());
    // The values must follow the order of the mask bits, x before y.
    const uint32_t place[] = {static_cast<uint32_t>(at.x()), static_cast<uint32_t>(at.y())};
    xcb_configure_window(connection_, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
    xcb_map_window(connection_, id);
    xcb_flush(connection_);
    // Requests are asynchronous, so success is judged by the position the server reports, with up
    // to 3 seconds for it to match.
    return zeva::platform::PumpUntil([&] { return WindowOnScreen(icon->winId()).topLeft() == at; }, 3000);
}

TrayArea::~TrayArea() {
    // Closing the connection makes the server destroy the window and release the tray selection.
    if (connection_)
        xcb_disconnect(connection_);
}

namespace {

class DisplayEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!display_.Start())
            GTEST_SKIP() << "no virtual display: " << display_.Error();
    }

private:
    VirtualDisplay display_;
};

// Registration runs during static initialisation, before main; GoogleTest then owns the object and
// deletes it.
[[maybe_unused]] ::testing::Environment* const g_display =
    ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

}  // namespace

}  // namespace zeva::test

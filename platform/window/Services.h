// Desktop services the windows use: the notification-area icon, menus, message boxes, cursors,
// the screen's work area, opening a web address, a single instance and the crash report.
//
// Every service a test must script sits behind an interface with a Qt implementation (the
// default) and a setter, Set...(), that puts another implementation in place (nullptr restores the
// default). That setter is the one way to swap in a fake: the fakes live with the tests
// (tests/support/WindowFakes.h, library zeva_test_fakes) and each calls it in its constructor and
// again with nullptr in its destructor, so a fake is in place exactly while it lives:
//
//     FakeMessageBoxes boxes;        // from here on, MessageBox() asks `boxes`
//     boxes.Answer(IDYES);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/window/Message.h"

class QIcon;
class QWidget;

namespace zeva::platform {

// ---- Icons ----
using HICON = std::uint64_t;  // 0 is "no icon"
// 0 when the file cannot be read. The same picture at other sizes beside the file joins the
// icon ("logo-16.png", "logo-22.png" ... for "logo.png", and "logo@2x.png" for high-DPI
// screens), so that a tray or task bar gets the size it asks for drawn at that size.
HICON LoadIconFile(const std::string& nativePath);
HICON IconFromQIcon(const QIcon& icon);
void DestroyIcon(HICON icon);
QIcon IconOf(HICON icon);  // an empty icon for 0 or a destroyed handle

// ---- Notification-area icon ----
constexpr std::uint32_t NIM_ADD = 0, NIM_MODIFY = 1, NIM_DELETE = 2;
constexpr std::uint32_t NIF_MESSAGE = 0x1, NIF_ICON = 0x2, NIF_TIP = 0x4, NIF_INFO = 0x10;

// The record of one icon in its ANSI form; texts are zero-terminated UTF-8.
struct NotifyIconData {
    std::uint32_t cbSize = 0;
    HWND hWnd = 0;
    std::uint32_t uID = 0;
    std::uint32_t uFlags = 0;
    UINT uCallbackMessage = 0;
    HICON hIcon = 0;
    char szTip[128] = {};
    std::uint32_t dwState = 0;
    std::uint32_t dwStateMask = 0;
    char szInfo[256] = {};
    std::uint32_t uTimeout = 0;
    char szInfoTitle[64] = {};
    std::uint32_t dwInfoFlags = 0;
};

// The notification area. Mouse events on an icon reach its window as the callback message with
// the icon id in wParam and WM_LBUTTONUP / WM_RBUTTONUP in lParam.
class TrayShell {
public:
    virtual ~TrayShell() = default;
    virtual bool NotifyIcon(std::uint32_t message, const NotifyIconData& data) = 0;
};
TrayShell& Tray();
void SetTrayShell(TrayShell* shell);  // nullptr restores the Qt one
bool Shell_NotifyIcon(std::uint32_t message, const NotifyIconData* data);

// ---- Menus ----
struct MenuItem {
    std::uint32_t id = 0;  // command id; 0 for separators and popups
    std::string text;
    bool separator = false;
    bool isDefault = false;       // shown in bold
    std::vector<MenuItem> popup;  // the items of a popup entry
};

class Menu {
public:
    std::vector<MenuItem> items;
    // The popup at `pos`, or nullptr when that item is no popup.
    Menu* GetSubMenu(std::size_t pos);
    std::uint32_t GetMenuItemID(std::size_t pos) const;  // -1 as unsigned for popups / missing
    bool SetDefaultItem(std::size_t pos);                // by position

private:
    std::vector<std::unique_ptr<Menu>> subs_;
};

// The program's menu resources by number (the shell registers its menus at start).
void RegisterMenuResource(int id, std::vector<MenuItem> items);
std::optional<Menu> LoadMenuResource(int id);

// Where (x, y) lies on a popup menu: its top-left corner, or with TPM_RIGHTALIGN its top-right
// corner.
constexpr std::uint32_t TPM_LEFTALIGN = 0x0000, TPM_RIGHTALIGN = 0x0008;

// Shows a popup menu at (x, y) as `flags` place it; a chosen command is posted to `owner` as
// WM_COMMAND (id, 0).
class MenuService {
public:
    virtual ~MenuService() = default;
    virtual void TrackPopupMenu(const Menu& menu, std::uint32_t flags, int x, int y, HWND owner) = 0;
};
MenuService& Menus();
void SetMenuService(MenuService* service);

// ---- Message boxes ----
constexpr UINT MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_YESNO = 0x4;
constexpr UINT MB_ICONHAND = 0x10, MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30,
               MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7;

// Callable from any thread: the box is shown on the UI thread and the caller waits.
class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    virtual int Show(HWND owner, const std::string& text, const std::string& caption, UINT type) = 0;
};
MessageBoxService& MessageBoxes();
void SetMessageBoxService(MessageBoxService* service);
int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);

// ---- File dialogs ----
// The save dialog: `filter` as "label|pattern" ("证书文件 (*.cer)|*.cer"); the chosen native path,
// or nullopt when the user cancels. The chosen folder exists: a name in a missing folder is
// refused as the desktop's dialogs refuse it. Of a file that exists the dialog asks nothing; the
// caller asks its own question.
class FileDialogService {
public:
    virtual ~FileDialogService() = default;
    virtual std::optional<std::string> SaveFileName(HWND owner, const std::string& filter) = 0;
};
FileDialogService& FileDialogs();
void SetFileDialogService(FileDialogService* service);

// ---- Qt's own texts ----
// Qt's dialogs and standard buttons (file dialogs, message boxes) in simplified Chinese, the
// program's language, whatever the user's locale. False when Qt's translations are not installed
// (the texts then stay English). Call once the application object exists.
bool LoadChineseQtTexts();

// ---- Cursor, foreground, screen ----
struct Point {
    int x = 0;
    int y = 0;
};
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
};
enum class CursorShape { Arrow, Hand };

class DesktopService {
public:
    virtual ~DesktopService() = default;
    virtual Point CursorPos() = 0;
    // The cursor shown while the pointer is over `hwnd`'s window; other windows keep their own.
    virtual void SetCursor(HWND hwnd, CursorShape shape) = 0;
    virtual Rect WorkArea() = 0;  // of the primary screen
    virtual void SetForegroundWindow(HWND hwnd) = 0;
};
DesktopService& Desktop();
void SetDesktopService(DesktopService* service);

// ---- Window-manager hints ----
// A tool window that the desktop's task bar and pager leave out (X11; nothing elsewhere).
void KeepOffTaskbar(QWidget* window);
// Brings a shown window to the front and gives it the focus, again once the window manager has
// mapped it when it is not yet on the screen.
void RaiseWindow(QWidget* window);

// The widget that shows a window, for the services that need one (foreground, owners).
void BindWidget(HWND hwnd, QWidget* widget);  // nullptr unbinds
QWidget* WidgetOf(HWND hwnd);

// ---- Opening a web address ----
// Only http and https addresses are opened, with the address as the one argument of the
// desktop's opener (xdg-open); nothing goes through a shell.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool Open(const std::string& url) = 0;
};
UrlOpener& Urls();
void SetUrlOpener(UrlOpener* opener);
bool IsWebAddress(const std::string& url);
bool OpenUrl(const std::string& url);

// ---- Single instance ----
// The first process of a user takes a lock file and listens on a local socket beside it; a
// second process finds the lock taken, sends the restore request and should end. The socket
// takes nothing but that one request. Only a lock file that is a regular file of this user (never
// followed through a link) is taken, and only a socket of this user is spoken to: anything else
// there was put by someone else, who could hold the lock or listen in.
class SingleInstance {
public:
    // `folder` is a per-user folder (mode 0700); `name` names the lock and the socket.
    SingleInstance(std::string folder, std::string name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    enum class Start {
        First,    // this is the first instance
        Second,   // the running instance was asked to restore (or could not be): end quietly
        Refused,  // the lock or the socket is not this user's: end with the line in `why`
    };
    // On First, `onRestore` runs on the UI thread for each restore request. On Refused, `why` gets
    // one line naming the entry and what is wrong with it.
    Start Acquire(std::function<void()> onRestore, std::string* why = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---- End of the UI loop ----
// Called when the program's UI loop has ended for good: whatever another thread is waiting to have
// done on the UI thread (a message box, a dialog, a tray change) is dropped, now and from then on,
// so that no worker waits for a UI that no longer answers while its owner waits for the worker. A
// dropped message box answers as closed: IDOK, or IDCANCEL / IDNO for a box that asks. The UI
// thread's own calls go on as before. ResumeGuiTasks undoes it when a new UI loop begins.
void EndGuiTasks();
void ResumeGuiTasks();

// ---- An exit request ----
// Closes every message box, dialog, popup menu and modal loop running on the UI thread (nested
// ones too) as a "no" / "cancel": an exit request (a signal, the tray's exit, a session's end) must
// not wait behind a question nobody will answer. Until those runs have all returned, a box or
// dialog asked for afterwards answers at once in the same way. UI thread only.
void EndModalRuns();

// ---- Crash report ----
// Installs handlers for the fatal signals (SEGV, BUS, FPE, ILL, ABRT, and the page engine's TRAP
// and SYS) that write a crash report to `dumpPath` (the program passes "mini.dmp" in its current
// folder), remove the single-instance lock and socket as the exit does, and then end the process
// with the signal. The handler only uses async-signal-safe calls and shows nothing.
void InstallCrashHandler(const std::string& dumpPath);
// Called first by the crash handler (so it must be async-signal-safe itself): the program writes
// what it still holds for its log. Null: nothing.
void SetCrashHook(void (*hook)());

}  // namespace zeva::platform

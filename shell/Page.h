// CPage: what the main window knows of the pages it hosts.
//
// The main window owns one host widget per page (the five tab pages share the left-hand area, the
// right-hand area has its own) and one CPage per host. It never knows a page's class: it builds
// the pages from one table, then showing a page and passing platform data on are loops over them.
// A page depends on the shared context and shell/controls, never on the main window; it talks back
// through the program's window messages, posted or sent to the window handle it was attached with.
#pragma once

#include <functional>
#include <memory>

#include "platform/window/Message.h"

class CAppContext;
class QWidget;

// The pages of the main window, in tab order. Right is the right-hand area, shown beside every
// tab page; it gets platform data like the others but is never selected.
enum class PageId { UKey = 0, Check = 1, Business = 2, Cert = 3, Service = 4, Right = 5 };
inline constexpr int kTabPageCount = 5;

class CPage {
public:
    virtual ~CPage() = default;

    // Builds the page's controls inside `host` (a child of the main window, already placed and
    // sized to the page's area), once, while the main window initialises. `mainWnd` is the main
    // window's handle, the only way back to it.
    virtual void Attach(QWidget* host, zeva::platform::HWND mainWnd) = 0;
    // The user selected the page's tab; its host is shown. Never called for the right-hand area.
    virtual void OnShown() {}
    // The platform client stored data of `kind` in the shared context (PLATFORM_DATA_CHANNELS,
    // _NOTICE, _RECOMMEND or _SERVICES). Runs on the UI thread.
    virtual void OnPlatformData(zeva::platform::WPARAM kind) { (void)kind; }
    // The platform server's reachable flag (the shared context's m_connected) was set or changed.
    // Runs on the UI thread.
    virtual void OnNetStateChanged() {}
    // The page's own message window, when other parts send it messages (the key watcher's 2029
    // goes to the UKey manager); 0 when it has none.
    virtual zeva::platform::HWND Window() const { return 0; }
};

// Makes the page that serves `id` for the shared context; null while no page serves it (its host
// stays empty). The program's table of pages sits above the shell, which knows pages only as CPage.
using PageFactory = std::function<std::unique_ptr<CPage>(PageId id, CAppContext& context)>;

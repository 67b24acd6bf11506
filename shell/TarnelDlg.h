// CTarnelDlg: the program's main window. A fixed 900 x 600 window without a system frame: the
// title band with its picture, four title buttons, the tab buttons, the page hosts on the left,
// the right-hand host, and the status line. It is also the hub of the program's messages: USB
// device changes, the key chain (2029/2030), the platform client (2024, 2026, 2027), the notice
// pop-up (2028), the tray icon (2025), the menus and the plug-in service's socket events.
// Closing it only hides it in the tray; the exit command ends the program.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/com/Com.h"
#include "platform/draw/Draw.h"
#include "platform/window/DeviceChange.h"
#include "platform/window/Message.h"
#include "platform/window/Services.h"
#include "plugin/PluginDispatcher.h"
#include "plugin/PluginListener.h"
#include "plugin/PluginPortHandler.h"
#include "shell/MsgWnd.h"
#include "shell/Page.h"
#include "shell/controls/MyStatic.h"
#include "shell/controls/SkinButton.h"
#include "shell/controls/TrayIcon.h"

class CAppContext;
class CUsbThread;
class QWidget;

// Commands of the title buttons, tabs and menus.
enum : UINT {
    IDC_STATUS = 1021,
    IDC_BTN_MENU = 1015,
    IDC_BTN_MIN = 1023,
    IDC_BTN_CLOSE = 1026,
    IDC_BTN_REFRESH = 1027,
    IDC_TAB_BUSINESS = 2000,
    IDC_TAB_SERVICE = 2001,
    IDC_TAB_CERT = 2002,
    IDC_TAB_UKEY = 2004,
    IDC_TAB_CHECK = 2005,
    IDC_HOST_BUSINESS = 2100,
    IDC_HOST_SERVICE = 2101,
    IDC_HOST_CERT = 2102,
    IDC_HOST_UKEY = 2104,
    IDC_HOST_CHECK = 2105,
    IDC_HOST_RIGHT = 2108,
    ID_TRAY_SHOW = 32771,
    ID_TRAY_EXIT = 32772,
    ID_TRAY_ABOUT = 32773,
    ID_MENU_ABOUT = 32783,
    ID_MENU_CONFIG = 32793,
    ID_TRAY_CONFIG = 40001,
    ID_TRAY_REFRESH = 40002,
    ID_MENU_REFRESH = 40006,
};
inline constexpr int IDR_TRAY_MENU = 129;
inline constexpr int IDR_SETTINGS_MENU = 131;
inline constexpr UINT TRAY_ICON_ID = 129;

// Registers the tray menu (129) and the settings menu (131) as the program's menu resources.
void RegisterShellMenus();

class CTarnelDlg : public zeva::platform::MessageHandler {
public:
    static constexpr int kWidth = 900;
    static constexpr int kHeight = 600;
    static constexpr int kPageCount = kTabPageCount;

    // Nothing is shown before Create or DoModal. `pages` makes the pages at the window's creation;
    // without it the hosts stay empty.
    explicit CTarnelDlg(CAppContext& context, PageFactory pages = {});
    ~CTarnelDlg() override;
    CTarnelDlg(const CTarnelDlg&) = delete;
    CTarnelDlg& operator=(const CTarnelDlg&) = delete;

    // Creates and initialises the window (shown unless the program started hidden) without
    // running a loop; false when it already exists.
    bool Create();
    // Create, then a modal loop until EndDialog; the window is destroyed before it returns.
    int DoModal();
    void EndDialog(int result);
    void DestroyWindow();

    HWND GetSafeHwnd() const { return hwnd_; }
    QWidget* Widget() const;
    bool IsVisible() const;
    bool IsMinimized() const;

    // The window that the key watcher and the removal message talk to: the UKey manager page's,
    // unless a test gives another before Create.
    void SetUKeyWindow(HWND wnd) { m_ukeyWnd = wnd; }
    // The key watcher that device changes and the refresh restart: the shared context's, unless a
    // test gives another (null: none).
    void SetUsbThread(CUsbThread* watcher) { m_usbThread = watcher; }

    // The about and options windows, run modally with this window as parent; while unset the
    // commands show nothing.
    std::function<void(HWND parent)> m_runAboutWindow;
    std::function<void(HWND parent)> m_runConfigWindow;

    // The message map.
    LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

    // Layout, pages and painting.
    void CreateTitleButtons();
    void CreateTabButtons();
    void CreatePages();
    void ShowPage();
    void OnPaint(zeva::platform::Surface& dc);
    void PaintBackground(zeva::platform::Surface& dc);
    bool OnLButtonDown(zeva::platform::Point pos);  // true when it starts a drag

    // Messages and commands.
    bool OnInitDialog();
    // The plain and TLS listeners, each failure shown as its box owned by this window.
    void StartPluginService();
    bool OnNcPaint();  // true when it hid the window
    bool PreTranslateKey(int key);
    LRESULT OnDeviceChange(WPARAM event, LPARAM lParam);
    LRESULT OnKeyInserted(WPARAM wParam, LPARAM lParam);
    LRESULT OnKeyRemoved(WPARAM wParam, LPARAM lParam);
    LRESULT OnNetStateChanged(WPARAM wParam, LPARAM lParam);
    LRESULT OnPlatformData(WPARAM wParam, LPARAM lParam);
    LRESULT OnPlatformEventMsg(WPARAM wParam, LPARAM lParam);
    LRESULT OnNoticeClosed(WPARAM wParam, LPARAM lParam);
    LRESULT OnTrayNotify(WPARAM wParam, LPARAM lParam);
    void OnRefresh();
    void OnRefreshProbed(bool reachable);
    void OnExit();
    void OnAbout();
    void OnConfig();
    void OnShow();
    void OnBtnClose();
    void OnBtnMin();
    void OnBtnMenu();
    void OnSysCommand(WPARAM command);

    // The status-line text for the current connection flag.
    std::string StatusText() const;

    CSkinButton& TabButton(int page);
    // The page shown in a host; null while no page serves it.
    CPage* PageAt(PageId id) const { return m_pages[static_cast<int>(id)].get(); }

private:
    class View;
    void CreateTitleButton(CSkinButton& button, UINT command, const std::string& bitmap,
                           const std::string& tip);
    void CreateTabButton(CSkinButton& button, UINT command, const std::string& bitmap);
    void CreateButton(CSkinButton& button, UINT command, const std::string& bitmap, int width, int height);
    QWidget* CreateHost(int id, const zeva::platform::DrawRect& rect);
    void ShowView();
    HWND UKeyWindow() const;
    void StartWatch();        // a pass now, or a rescan after the one that runs
    void StartWatchIfIdle();  // a pass now unless one runs
    std::string SettingText(const char* key, const char* fallback) const;
    void WriteProgramPath();

    CAppContext& m_context;
    PageFactory m_makePage;
    CUsbThread* m_usbThread;
    HWND m_ukeyWnd = 0;

    // Declared before the controls so that it goes after them: their widgets are its children.
    std::unique_ptr<View> view_;

    zeva::platform::com::ComPtr<zeva::platform::com::IDispatch> m_serviceObject;
    zeva::platform::com::CLSID m_clsidVardex;
    zeva::platform::com::CLSID m_clsidAux;
    HICON m_hIcon = 0;
    std::string m_appFolder;
    CSkinButton m_btnMenu, m_btnMin, m_btnClose, m_btnRefresh;
    CSkinButton m_btnUKey, m_btnCheck, m_btnBusiness, m_btnCert, m_btnService;
    // Indexed by PageId: the five tab pages, then the right-hand area.
    static constexpr int kHostCount = kTabPageCount + 1;
    QWidget* m_hosts[kHostCount] = {};
    std::unique_ptr<CPage> m_pages[kHostCount];
    CMyStatic m_status;
    std::optional<zeva::platform::Menu> m_trayMenu;
    std::optional<zeva::platform::Menu> m_settingsMenu;
    std::unique_ptr<CMsgWnd> m_pMsgWnd;
    std::unique_ptr<CMsgWnd> m_closedMsgWnd;  // deleted once its own handling has returned
    CTrayIcon m_trayIcon;
    CImageResource m_images;
    Bitmap* m_pBkImage = nullptr;
    int m_tabX = 159;
    int m_tabY = 22;
    int m_page = 0;

    zeva::platform::HDEVNOTIFY m_hDevNotify = 0;
    int m_hideAtStart = 3;

    // The plug-in service (plain and TLS listeners with their dispatchers).
    CPluginDispatcher m_dispatcher;
    CPluginDispatcher m_dispatcherSSL;
    CPluginPortHandler m_portHandler;
    std::unique_ptr<CPluginListener> m_listener;

    bool m_created = false;
    bool m_exiting = false;  // the exit command has run: nothing new is started
    zeva::platform::ModalLoop m_modal;

    HWND hwnd_ = 0;
};

#include "shell/TarnelDlg.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cctype>

#include "foundation/AppSettings.h"
#include "foundation/Constants.h"
#include "foundation/FileUtil.h"
#include "foundation/Util.h"
#include "platform/components/Components.h"
#include "platform/dui/WebBrowser.h"
#include "platform/paths/Paths.h"
#include "platform/registry/Registry.h"
#include "plugin/PluginComponents.h"
#include "portal/PortalMessages.h"
#include "portal/Workers.h"
#include "shell/AppContext.h"
#include "shell/ShellMessages.h"
#include "tokens/KeyFlag.h"
#include "tokens/UsbThread.h"

using namespace zeva::platform;
namespace com = zeva::platform::com;
namespace dui = zeva::platform::dui;

namespace {

constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr WPARAM HTCAPTION = 2;
// Deletes a notice pop-up that has closed, once the handling that closed it has returned.
constexpr UINT WM_RELEASE_NOTICE = WM_USER + 0x7F0;
// Posted by the refresh command's probe: wParam 1 when the platform server answered.
constexpr UINT WM_REFRESH_PROBED = WM_USER + 0x7F1;
// Posted by the initialisation: the plug-in service starts from the loop, once the window is up.
constexpr UINT WM_START_PLUGIN_SERVICE = WM_USER + 0x7F2;

// The tab pages, in page order: their tab, host, tab picture, place in the visible tab row
// (-1: the tab is hidden and the page is reached only through its command) and the channel
// reported to the platform when the page is shown (null: none).
struct TabPage {
    PageId id;
    UINT tabCommand;
    int hostId;
    const char* tabBitmap;
    int tabColumn;
    const char* channel;
};
constexpr TabPage kTabPages[kTabPageCount] = {
    {PageId::UKey, IDC_TAB_UKEY, IDC_HOST_UKEY, "skin\\default\\uk.bmp", 0, PAGE_ID_1000},
    {PageId::Check, IDC_TAB_CHECK, IDC_HOST_CHECK, "skin\\default\\ec.bmp", 1, PAGE_ID_2000},
    {PageId::Business, IDC_TAB_BUSINESS, IDC_HOST_BUSINESS, "skin\\default\\bs.bmp", 3, PAGE_ID_3000},
    {PageId::Cert, IDC_TAB_CERT, IDC_HOST_CERT, "skin\\default\\cert.bmp", -1, nullptr},
    {PageId::Service, IDC_TAB_SERVICE, IDC_HOST_SERVICE, "skin\\default\\us.bmp", 2, PAGE_ID_5000},
};
constexpr int kTabWidth = 85;

// The page whose tab sends `command`; -1 for any other command.
int PageOfTab(UINT command) {
    for (int page = 0; page < kTabPageCount; ++page) {
        if (kTabPages[page].tabCommand == command)
            return page;
    }
    return -1;
}

constexpr COLORREF kLineColour = RGB(0xB4, 0xB4, 0xB4);
constexpr COLORREF kStatusBack = RGB(241, 253, 253);

// Fills "%s" of a format from the settings with the texts in turn. Any other '%' stands for
// itself ("%%" is one '%'), so a format from outside can never read what was not passed.
std::string FormatTexts(const std::string& format, std::initializer_list<std::string> texts) {
    std::string out;
    auto next = texts.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == 's') {
                if (next != texts.end())
                    out += *next++;
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

std::string LowerAscii(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// The window on screen: paints through the dialog and turns mouse, key, show and close events
// into its messages.
class CTarnelDlg::View : public QWidget {
public:
    explicit View(CTarnelDlg* owner) : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), owner_(owner) {
        setFixedSize(kWidth, kHeight);
        setFocusPolicy(Qt::StrongFocus);
        // The window's picture covers the whole window: nothing to erase before it.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        // What the dialog paints depends only on its background picture, loaded once before the
        // window is first shown, and on being minimised; it is drawn once per state, and every
        // paint (an expose, a control changing above it) copies the asked part of it.
        // The picture is made at the screen's device-pixel ratio (again when the window moves to a
        // screen of another ratio) and drawn in logical coordinates.
        const bool minimized = owner_->IsMinimized();
        const double ratio = devicePixelRatioF();
        if (picture_.isNull() || minimized != pictureMinimized_ || picture_.devicePixelRatio() != ratio) {
            Surface s(width(), height(), RGB(255, 255, 255), ratio);
            owner_->OnPaint(s);
            picture_ = s.Image().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            pictureMinimized_ = minimized;
        }
        QPainter p(this);
        PaintPart(p, e->rect(), picture_);
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) {
            QPoint p = e->position().toPoint();
            SendMessage(owner_->hwnd_, WM_LBUTTONDOWN, MK_LBUTTON,
                        MAKELPARAM(static_cast<unsigned>(p.x()), static_cast<unsigned>(p.y())));
        }
    }
    void keyPressEvent(QKeyEvent* e) override {
        int key = e->key() == Qt::Key_Escape                                  ? VK_ESCAPE
                  : (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) ? VK_RETURN
                                                                              : 0;
        if (!owner_->PreTranslateKey(key))
            QWidget::keyPressEvent(e);
    }
    void closeEvent(QCloseEvent* e) override {
        // The system's close only hides the window in the tray.
        e->ignore();
        SendMessage(owner_->hwnd_, WM_CLOSE, 0, 0);
    }

private:
    CTarnelDlg* owner_;
    QImage picture_;
    bool pictureMinimized_ = false;
};

CTarnelDlg::CTarnelDlg(CAppContext& context, PageFactory pages)
    : m_context(context),
      m_makePage(std::move(pages)),
      m_usbThread(&context.UsbThread()),
      m_dispatcher(PluginPort::Plain, context.Sessions()),
      m_dispatcherSSL(PluginPort::Tls, context.Sessions()),
      m_portHandler(m_dispatcher, m_dispatcherSSL) {
    EnsureApplication();
    m_appFolder = CUtil::GetModuleFolder();
    if (auto icon = NativePath(m_appFolder + "skin\\default\\logo.png"))
        m_hIcon = LoadIconFile(icon->string());
    com::CoInitialize(nullptr);
    // A missing certificate control is not reported here: the functions that need it fail.
    com::CoCreateInstance(CLSID_CertControl, IID_ICertControl, &m_serviceObject);
    m_clsidVardex = CLSID_Vardex;
    m_clsidAux = CLSID_AuxObject;
    for (CPluginDispatcher* d : {&m_dispatcher, &m_dispatcherSSL}) {
        d->SetCertControl(m_serviceObject);
        d->SetVardexClass(m_clsidVardex);
        d->SetAuxClass(m_clsidAux);
    }
    RegisterShellMenus();
    hwnd_ = CreateMessageWindow(this);
}

CTarnelDlg::~CTarnelDlg() {
    DestroyWindow();
    UnregisterDeviceNotification(m_hDevNotify);
    m_serviceObject = {};
    com::CoUninitialize();
    m_images.Clear();
    m_pBkImage = nullptr;
    m_pMsgWnd.reset();
    m_closedMsgWnd.reset();
    if (m_hIcon)
        DestroyIcon(m_hIcon);
}

QWidget* CTarnelDlg::Widget() const {
    return view_.get();
}
bool CTarnelDlg::IsVisible() const {
    return view_ && view_->isVisible();
}
bool CTarnelDlg::IsMinimized() const {
    return view_ && view_->isMinimized();
}

bool CTarnelDlg::Create() {
    if (m_created)
        return false;
    m_created = true;
    view_ = std::make_unique<View>(this);
    BindWidget(hwnd_, view_.get());
    // Centred on the primary screen.
    QRect screen(0, 0, 1024, 768);
    if (QScreen* s = QGuiApplication::primaryScreen())
        screen = s->geometry();
    view_->move(screen.left() + (screen.width() - kWidth) / 2,
                screen.top() + (screen.height() - kHeight) / 2);
    m_status.Create(view_.get(), "", 0, DrawRect{0, 0, 10, 10});
    OnInitDialog();
    // The frame's first paint comes before the window appears: a hidden start keeps it hidden.
    if (!SendMessage(hwnd_, WM_NCPAINT, 0, 0))
        ShowView();
    return true;
}

void CTarnelDlg::ShowView() {
    // Made, on its first show, as the pages' views need it: made again later, it would leave a box
    // it owns (a port's failure) owned by a window that is gone, and be placed anew.
    dui::PrepareWindowForWebBrowsers(view_.get());
    view_->show();
}

int CTarnelDlg::DoModal() {
    if (!m_created)
        Create();
    int result = m_modal.Run();
    DestroyWindow();
    return result;
}

void CTarnelDlg::EndDialog(int result) {
    m_modal.End(result);
}

void CTarnelDlg::DestroyWindow() {
    // As a dialog's window goes when its modal run ends: messages to it return 0 from now on, and
    // a worker waiting on a send to it is released.
    m_listener.reset();
    if (view_)
        view_->hide();
    DestroyMessageWindow(hwnd_);
    // Its pages' windows go with it, as child windows do: a worker waiting on a send to one of
    // them (the key watcher's 2029 to the UKey manager) is released as well, so that the workers
    // can be stopped once the loop has ended.
    for (const auto& page : m_pages) {
        if (page && page->Window())
            DestroyMessageWindow(page->Window());
    }
}

bool CTarnelDlg::OnInitDialog() {
    WriteProgramPath();
    m_hDevNotify = RegisterDeviceNotification(hwnd_);
    m_trayIcon.Create(hwnd_, WM_TRAY_NOTIFY, APP_NAME, m_hIcon, TRAY_ICON_ID);
    view_->setWindowTitle(QString::fromUtf8(APP_NAME));
    if (m_hIcon)
        view_->setWindowIcon(IconOf(m_hIcon));
    m_trayMenu = LoadMenuResource(IDR_TRAY_MENU);
    m_settingsMenu = LoadMenuResource(IDR_SETTINGS_MENU);
    m_pBkImage = m_images.LoadBitmapFile(m_appFolder + "skin\\default\\bg.bmp");

    CreateTitleButtons();
    CreateTabButtons();
    CreatePages();

    m_page = 0;
    ShowPage();

    m_context.InitThread().Start(hwnd_);
    StartWatch();
    // The plug-in service comes last, as the first thing the loop does once the window is placed
    // and shown: a port that another program holds is then reported by a box that the shown window
    // owns, while the tray icon, the pages, the start-up thread and the key watcher already run.
    // Pages do not wait for it: the plain port opened at the program's start queues them.
    PostMessage(hwnd_, WM_START_PLUGIN_SERVICE, 0, 0);
    return true;
}

void CTarnelDlg::StartPluginService() {
    CAppSettings* settings = CAppSettings::GetInstance();
    if (m_listener || m_exiting || !settings || !settings->GetSocketServer())
        return;
    m_listener = std::make_unique<CPluginListener>(hwnd_, m_portHandler);
    m_listener->StartSocketServer();
    // An exit request may have come while the plain port's box was up: no further box then.
    if (m_exiting)
        return;
    // The plain port never waits for the TLS identity, which a first start makes on a worker.
    m_listener->StartSSLServerWhenReady();
}

void CTarnelDlg::WriteProgramPath() {
    // Written only when the program's key exists and has no "Path" yet; an existing one stays.
    Registry reg;
    std::string key = std::string(REG_APP_KEY) + APP_NAME;
    if (!reg.KeyExists(RegRoot::LocalMachine, key))
        return;
    if (reg.GetValue(RegRoot::LocalMachine, key, "Path"))
        return;
    // Nothing waits on it: the next start tries again.
    (void)reg.SetValue(RegRoot::LocalMachine, key, "Path", RegValue::String(ProgramFile().string()));
}

HWND CTarnelDlg::UKeyWindow() const {
    if (m_ukeyWnd)
        return m_ukeyWnd;
    CPage* ukey = PageAt(PageId::UKey);
    return ukey ? ukey->Window() : 0;
}

void CTarnelDlg::StartWatch() {
    if (m_usbThread)
        m_usbThread->StartWatch(UKeyWindow(), hwnd_, "", "");
}

void CTarnelDlg::StartWatchIfIdle() {
    if (m_usbThread)
        m_usbThread->StartWatchIfIdle(UKeyWindow(), hwnd_, "", "");
}

// ---- layout ----

void CTarnelDlg::CreateButton(CSkinButton& button, UINT command, const std::string& bitmap, int width,
                              int height) {
    button.Create(view_.get(), DrawRect{0, 0, width, height}, command, hwnd_);
    button.Widget()->show();
    // A strip holds normal, hover and pressed side by side; disabled shows the normal one.
    Bitmap strip;
    if (auto path = NativePath(m_appFolder + bitmap))
        strip = Bitmap::Load(path->string());
    if (strip.IsNull())
        return;
    button.SetBitmaps(strip.Cut({0, 0, width, height}), strip.Cut({width, 0, 2 * width, height}),
                      strip.Cut({2 * width, 0, 3 * width, height}), strip.Cut({0, 0, width, height}));
}

void CTarnelDlg::CreateTitleButton(CSkinButton& button, UINT command, const std::string& bitmap,
                                   const std::string& tip) {
    CreateButton(button, command, bitmap, 23, 21);
    button.SetTooltipText(tip, true);
}

void CTarnelDlg::CreateTabButton(CSkinButton& button, UINT command, const std::string& bitmap) {
    CreateButton(button, command, bitmap, 85, 78);
}

void CTarnelDlg::CreateTitleButtons() {
    CreateTitleButton(m_btnMenu, IDC_BTN_MENU, "skin\\default\\set.bmp", "设置中心");
    CreateTitleButton(m_btnMin, IDC_BTN_MIN, "skin\\default\\min.bmp", "最小化");
    CreateTitleButton(m_btnClose, IDC_BTN_CLOSE, "skin\\default\\close.bmp", "关闭");
    CreateTitleButton(m_btnRefresh, IDC_BTN_REFRESH, "skin\\default\\refresh.bmp", "刷新");
    int width = view_->width();
    m_btnClose.Widget()->move(width - 23, 0);
    m_btnMin.Widget()->move(width - 46, 0);
    m_btnMenu.Widget()->move(width - 69, 0);
    m_btnRefresh.Widget()->move(width - 92, 0);
}

void CTarnelDlg::CreateTabButtons() {
    for (int page = 0; page < kTabPageCount; ++page) {
        const TabPage& tab = kTabPages[page];
        CSkinButton& button = TabButton(page);
        CreateTabButton(button, tab.tabCommand, tab.tabBitmap);
        if (tab.tabColumn < 0)
            button.Widget()->hide();
        else
            button.Widget()->move(m_tabX + tab.tabColumn * kTabWidth, m_tabY);
    }
}

QWidget* CTarnelDlg::CreateHost(int id, const DrawRect& rect) {
    auto* host = new QWidget(view_.get());
    host->setObjectName(QString::number(id));
    host->setGeometry(rect.left, rect.top, rect.Width(), rect.Height());
    host->hide();
    return host;
}

void CTarnelDlg::CreatePages() {
    // The tab hosts stay hidden until ShowPage shows one; the right-hand area is always shown.
    const DrawRect pageRect{0, 100, 650, 574};
    for (int page = 0; page < kTabPageCount; ++page)
        m_hosts[page] = CreateHost(kTabPages[page].hostId, pageRect);
    const int right = static_cast<int>(PageId::Right);
    m_hosts[right] = CreateHost(IDC_HOST_RIGHT, DrawRect{650, 100, 900, 575});
    m_hosts[right]->show();
    for (int i = 0; i < kHostCount; ++i) {
        if (m_makePage)
            m_pages[i] = m_makePage(static_cast<PageId>(i), m_context);
        if (m_pages[i])
            m_pages[i]->Attach(m_hosts[i], hwnd_);
    }

    if (QWidget* status = m_status.Widget()) {
        status->setObjectName(QString::number(IDC_STATUS));
        status->setGeometry(0, 575, 900, 25);
        status->show();
        m_status.SetBkColor(kStatusBack, true);
        m_status.SetFont("宋体", 10, true);
    }
}

CSkinButton& CTarnelDlg::TabButton(int page) {
    CSkinButton* tabs[kPageCount] = {&m_btnUKey, &m_btnCheck, &m_btnBusiness, &m_btnCert, &m_btnService};
    return *tabs[std::clamp(page, 0, kPageCount - 1)];
}

void CTarnelDlg::ShowPage() {
    if (m_page < 0 || m_page >= kTabPageCount)
        return;
    const TabPage& shown = kTabPages[m_page];
    if (shown.channel)
        m_context.ChannelCall(m_page).Start(shown.channel);
    // The business page's tiles come with its channel's service list (answered as 8).
    if (shown.id == PageId::Business)
        m_context.ServiceListWorker().Start(hwnd_, shown.channel);
    if (CPage* page = m_pages[m_page].get())
        page->OnShown();
    for (int i = 0; i < kTabPageCount; ++i) {
        TabButton(i).m_bSelected = i == m_page;
        TabButton(i).Redraw();
        if (m_hosts[i])
            m_hosts[i]->hide();
    }
    if (m_hosts[m_page]) {
        m_hosts[m_page]->show();
        m_hosts[m_page]->update();
    }
}

bool CTarnelDlg::OnLButtonDown(Point pos) {
    if (pos.y >= 100)
        return false;
    PostMessage(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION,
                MAKELPARAM(static_cast<unsigned>(pos.x), static_cast<unsigned>(pos.y)));
    return true;
}

void CTarnelDlg::OnPaint(Surface& dc) {
    if (IsMinimized()) {
        QIcon icon = IconOf(m_hIcon);
        if (!icon.isNull()) {
            const int size = 32;
            Bitmap b(icon.pixmap(size, size).toImage());
            dc.Draw(b, (dc.Width() - size + 1) / 2, (dc.Height() - size + 1) / 2);
        }
        return;
    }
    CMemDCEx memory(dc);
    PaintBackground(memory.dc());
}

void CTarnelDlg::PaintBackground(Surface& dc) {
    if (m_pBkImage && !m_pBkImage->IsNull())
        dc.DrawPart(*m_pBkImage, DrawRect{0, 0, dc.Width(), 100}, 0, 0);
    dc.Line(0, 574, 900, 574, kLineColour);
}

// ---- messages ----

LRESULT CTarnelDlg::HandleMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_NCPAINT:
            return OnNcPaint() ? 1 : 0;
        case WM_SYSCOMMAND:
            OnSysCommand(wParam);
            return 0;
        case WM_LBUTTONDOWN:
            OnLButtonDown(Point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        case WM_NCLBUTTONDOWN:
            // The system moves the window while the button is held.
            if (view_ && view_->windowHandle())
                view_->windowHandle()->startSystemMove();
            return 0;
        case WM_CLOSE:
            OnBtnClose();
            return 0;
        case WM_DEVICECHANGE:
            return OnDeviceChange(wParam, lParam);
        case WM_TRAY_NOTIFY:
            return OnTrayNotify(wParam, lParam);
        case WM_NET_STATE_CHANGED:
            return OnNetStateChanged(wParam, lParam);
        case WM_PLATFORM_DATA:
            return OnPlatformData(wParam, lParam);
        case WM_PLATFORM_EVENT_MSG:
            return OnPlatformEventMsg(wParam, lParam);
        case WM_NOTICE_CLOSED:
            return OnNoticeClosed(wParam, lParam);
        case WM_RELEASE_NOTICE:
            m_closedMsgWnd.reset();
            return 0;
        case WM_REFRESH_PROBED:
            OnRefreshProbed(wParam != 0);
            return 0;
        case WM_START_PLUGIN_SERVICE:
            StartPluginService();
            return 0;
        case WM_KEY_INSERTED:
            return OnKeyInserted(wParam, lParam);
        case WM_KEY_REMOVED:
            return OnKeyRemoved(wParam, lParam);
        case WM_SOCKET_ACCEPT:
            return m_listener ? m_listener->OnACP(wParam, lParam) : 0;
        case WM_SOCKET_READ:
            return m_listener ? m_listener->OnRecv(wParam, lParam) : 0;
        case WM_SSL_READ:
            return m_listener ? m_listener->OnRecvSSL(wParam, lParam) : 0;
        case WM_COMMAND:
            break;
        default:
            return 0;
    }
    if (int page = PageOfTab(LOWORD(wParam)); page >= 0) {
        m_page = page;
        ShowPage();
        return 0;
    }
    switch (LOWORD(wParam)) {
        case IDC_BTN_CLOSE:
            OnBtnClose();
            break;
        case IDC_BTN_MIN:
            OnBtnMin();
            break;
        case IDC_BTN_MENU:
            OnBtnMenu();
            break;
        case IDC_BTN_REFRESH:
        case ID_MENU_REFRESH:
        case ID_TRAY_REFRESH:
            OnRefresh();
            break;
        case ID_MENU_ABOUT:
        case ID_TRAY_ABOUT:
            OnAbout();
            break;
        case ID_MENU_CONFIG:
        case ID_TRAY_CONFIG:
            OnConfig();
            break;
        case ID_TRAY_SHOW:
            OnShow();
            break;
        case ID_TRAY_EXIT:
            OnExit();
            break;
        default:
            break;
    }
    return 0;
}

bool CTarnelDlg::OnNcPaint() {
    // A hidden start: the paints of the window's creation hide it, so it first appears through
    // the tray's "显示" or a second start. Here creation paints once, and that one takes the count.
    if (m_context.StartHidden() && m_hideAtStart >= 1) {
        m_hideAtStart = 0;
        if (view_)
            view_->hide();
        return true;
    }
    return false;
}

bool CTarnelDlg::PreTranslateKey(int key) {
    return key == VK_ESCAPE || key == VK_RETURN;
}

void CTarnelDlg::OnSysCommand(WPARAM command) {
    if (!view_)
        return;
    switch (command & 0xFFF0) {
        case SC_MINIMIZE:
            dui::PrepareWindowForWebBrowsers(view_.get());
            view_->showMinimized();
            break;
        case SC_MAXIMIZE:
            break;  // the window has a fixed size
        case SC_RESTORE:
            dui::PrepareWindowForWebBrowsers(view_.get());
            view_->showNormal();
            break;
        default:
            return;
    }
    view_->update();
}

LRESULT CTarnelDlg::OnDeviceChange(WPARAM event, LPARAM lParam) {
    const auto* header = reinterpret_cast<const DeviceInterfaceBroadcast*>(lParam);
    if (!header || header->deviceType != DBT_DEVTYP_DEVICEINTERFACE)
        return 1;
    std::string path = LowerAscii(header->name);
    std::string vid = CUtil::GetVidFromPath(path);
    if (vid.empty())
        return 1;
    if (event == DBT_DEVICEARRIVAL) {
        // A pass that still runs is not waited for: the watcher rescans when it ends.
        StartWatch();
    } else if (event == DBT_DEVICEREMOVECOMPLETE) {
        // The pulled token's certificates go now, not only when the rescan comes round.
        if (m_usbThread)
            m_usbThread->DeviceRemoved(path);
        StartWatch();
        SendMessage(UKeyWindow(), WM_KEY_REMOVED, reinterpret_cast<WPARAM>(vid.c_str()),
                    static_cast<LPARAM>(hwnd_));
    }
    return 1;
}

std::string CTarnelDlg::SettingText(const char* key, const char* fallback) const {
    CAppSettings* settings = CAppSettings::GetInstance();
    std::string text = settings ? settings->GetString(key) : std::string();
    return text.empty() ? std::string(fallback) : text;
}

LRESULT CTarnelDlg::OnKeyInserted(WPARAM wParam, LPARAM) {
    WriteKeyFlag(1);
    const char* text = reinterpret_cast<const char*>(wParam);
    m_trayIcon.ShowBalloon(SettingText("STRING_ZSSBCR", "证书设备插入"), text ? text : "");
    return 0;
}

LRESULT CTarnelDlg::OnKeyRemoved(WPARAM, LPARAM) {
    WriteKeyFlag(0);
    m_trayIcon.ShowBalloon(SettingText("STRING_ZSSBBC", "证书设备拔出"), "已拔出");
    return 0;
}

std::string CTarnelDlg::StatusText() const {
    std::string format = SettingText("STRING_FORMAT", "%s  版本：V%s %s");
    std::string tip = m_context.IsConnected() ? SettingText("STRING_CONNECTTIP", TEXT_CONNECTED)
                                              : SettingText("STRING_DISCONNECTTIP", TEXT_DISCONNECTED);
    std::string hotline = SettingText("STRING_USERSERVICEPHONE", TEXT_HOTLINE);
    return FormatTexts(format, {tip, m_context.Version(), hotline});
}

LRESULT CTarnelDlg::OnNetStateChanged(WPARAM, LPARAM) {
    std::string text = StatusText();
    if (CState* state = m_context.CurrentState()) {
        if (m_context.IsConnected())
            state->OnConnected();
        else
            state->OnDisconnected();
    }
    m_status.SetWindowText(text);
    for (auto& page : m_pages) {
        if (page)
            page->OnNetStateChanged();
    }
    return 0;
}

LRESULT CTarnelDlg::OnPlatformData(WPARAM wParam, LPARAM) {
    if (wParam == PLATFORM_DATA_CHANNELS)
        m_context.RecommendAppListWorker().Start(hwnd_);
    for (auto& page : m_pages) {
        if (page)
            page->OnPlatformData(wParam);
    }
    return 0;
}

LRESULT CTarnelDlg::OnPlatformEventMsg(WPARAM, LPARAM lParam) {
    // The record is this window's from the moment the message arrives.
    std::unique_ptr<EventMsgInfo> info(reinterpret_cast<EventMsgInfo*>(lParam));
    if (!info)
        return 1;
    // At most one pop-up: a second message replaces the texts of the open one.
    if (!m_pMsgWnd)
        m_pMsgWnd = std::make_unique<CMsgWnd>();
    m_pMsgWnd->ShowNotice(hwnd_, *info);
    m_pMsgWnd->Show();
    return 1;
}

LRESULT CTarnelDlg::OnNoticeClosed(WPARAM, LPARAM) {
    // Sent from inside the pop-up's own handling: it is deleted once that has returned.
    if (m_pMsgWnd) {
        m_closedMsgWnd = std::move(m_pMsgWnd);
        PostMessage(hwnd_, WM_RELEASE_NOTICE, 0, 0);
    }
    return 1;
}

LRESULT CTarnelDlg::OnTrayNotify(WPARAM wParam, LPARAM lParam) {
    return m_trayIcon.OnTrayNotification(wParam, lParam);
}

void CTarnelDlg::OnRefresh() {
    // The probe takes up to 3 s of HTTP: it runs on a worker, and the rest of the command follows
    // when its result arrives.
    m_context.RefreshProbe().Start(hwnd_, WM_REFRESH_PROBED);
}

void CTarnelDlg::OnRefreshProbed(bool reachable) {
    m_context.SetConnected(reachable);
    OnNetStateChanged(0, 0);
    // A pass that runs is not interrupted, and no second pass follows it: a rescan is for a
    // device that changed while the pass looked, which a refresh does not tell.
    StartWatchIfIdle();
}

void CTarnelDlg::OnExit() {
    m_exiting = true;
    if (m_context.IsConnected()) {
        // Waits at most 3000 ms; a log-out still under way then is aborted as the worker goes.
        CHttpLogout logout(&m_context);
        logout.Start();
        logout.Stop();
    }
    // The exit may come (from the tray or a signal) while a box, a dialog or a menu runs, this
    // command then running inside it: each is closed as a "no" / "cancel", so that the main loop
    // ends as soon as the handlers unwind to it.
    EndModalRuns();
    EndDialog(IDOK);
}

void CTarnelDlg::OnAbout() {
    if (m_runAboutWindow)
        m_runAboutWindow(hwnd_);
}

void CTarnelDlg::OnConfig() {
    if (m_runConfigWindow)
        m_runConfigWindow(hwnd_);
}

void CTarnelDlg::OnShow() {
    SendMessage(hwnd_, WM_SYSCOMMAND, SC_RESTORE, 0);
    if (view_)
        ShowView();
    Desktop().SetForegroundWindow(hwnd_);
}

void CTarnelDlg::OnBtnClose() {
    SendMessage(hwnd_, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    if (view_)
        view_->hide();
}

void CTarnelDlg::OnBtnMin() {
    SendMessage(hwnd_, WM_SYSCOMMAND, SC_MINIMIZE, 0);
}

void CTarnelDlg::OnBtnMenu() {
    if (!m_settingsMenu || !m_btnMenu.Widget())
        return;
    Menu* popup = m_settingsMenu->GetSubMenu(0);
    if (!popup)
        return;
    // Right-aligned under the button: its right edge on the button's right edge.
    QWidget* b = m_btnMenu.Widget();
    QPoint topLeft = b->mapToGlobal(QPoint(0, 0));
    Menus().TrackPopupMenu(*popup, TPM_RIGHTALIGN, topLeft.x() + 23, topLeft.y() + b->height(), hwnd_);
}

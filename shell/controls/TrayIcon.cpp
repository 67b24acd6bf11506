/*
 * Keeps one notification record for the life of the icon. Create fills it and adds the icon; later
 * calls change single fields, set uFlags to tell the shell which of them to read, and pass the
 * same record on. m_bEnabled, set by a successful Create, gates those changes, while m_bHidden
 * marks an icon taken out of the tray whose record stays ready for adding again. Mouse events come
 * back through OnTrayNotification, which opens the menu or sends its first command.
 */
#include "shell/controls/TrayIcon.h"

#include <cstring>

using namespace zeva::platform;

namespace {
constexpr std::uint32_t kRecordSize = 504;  // the version-3 size of the ANSI record
constexpr UINT kBalloonTimeoutMs = 10000;
}  // namespace

void CTrayIcon::CopyField(char* field, std::size_t size, const std::string& text) {
    // One byte is kept for the terminating zero, so size must be at least 1; with 0 the
    // subtraction would wrap around.
    std::size_t n = std::min(text.size(), size - 1);
    // Back off to a character boundary: a UTF-8 continuation byte never starts the cut-off part.
    if (n < text.size()) {
        // With size 4 and "ab" followed by a three-byte character, n starts at 3, inside that
        // character. It steps back to 2, the lead byte, and only "ab" is copied.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
            --n;
        }
    }
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), n);
}

CTrayIcon::CTrayIcon() {
    m_tnd = NotifyIconData{};
}

CTrayIcon::CTrayIcon(HWND wnd, UINT callbackMessage, const std::string& tip, HICON icon, UINT id)
    : CTrayIcon() {
    Create(wnd, callbackMessage, tip, icon, id);
}

CTrayIcon::~CTrayIcon() {
    if (m_bEnabled) {
        m_tnd.uFlags = 0;
        Shell_NotifyIcon(NIM_DELETE, &m_tnd);
        m_bEnabled = false;
    }
}

bool CTrayIcon::Create(HWND wnd, UINT callbackMessage, const std::string& tip, HICON icon, UINT id) {
    // (The shell of every supported desktop is new enough; no version check is needed.)
    if (!wnd || !IsWindow(wnd)) {
        m_bEnabled = false;
        return false;
    }
    m_tnd.cbSize = kRecordSize;
    m_tnd.hWnd = wnd;
    m_tnd.uID = id;
    m_tnd.hIcon = icon;
    m_tnd.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    m_tnd.uCallbackMessage = callbackMessage;
    CopyField(m_tnd.szTip, sizeof m_tnd.szTip, tip);
    m_bEnabled = Shell_NotifyIcon(NIM_ADD, &m_tnd);
    return m_bEnabled;
}

bool CTrayIcon::ShowBalloon(const std::string& title, const std::string& text) {
    if (!m_bEnabled) {
        return false;
    }
    m_tnd.uTimeout = kBalloonTimeoutMs;
    m_tnd.uFlags = NIF_MESSAGE | NIF_ICON | NIF_INFO;
    m_tnd.dwInfoFlags = 0;
    CopyField(m_tnd.szInfoTitle, sizeof m_tnd.szInfoTitle, title);
    CopyField(m_tnd.szInfo, sizeof m_tnd.szInfo, text);
    Shell_NotifyIcon(NIM_MODIFY, &m_tnd);
    return true;
}

// Returns 0 for another icon's id or a missing menu, and 1 otherwise, even for mouse messages that
// are not acted on.
LRESULT CTrayIcon::OnTrayNotification(WPARAM wParam, LPARAM lParam) {
    if (wParam != m_tnd.uID) {
        return 0;
    }
    const unsigned mouse = LOWORD(static_cast<std::uintptr_t>(lParam));
    if (mouse == WM_RBUTTONUP || mouse == WM_LBUTTONUP) {
        // The icon's id doubles as the number of its menu resource; the entries are taken from the
        // first submenu.
        auto menu = LoadMenuResource(static_cast<int>(m_tnd.uID));
        Menu* popup = menu ? menu->GetSubMenu(0) : nullptr;
        if (!popup) {
            return 0;
        }
        if (mouse == WM_RBUTTONUP) {
            popup->SetDefaultItem(0);
            Point pos = Desktop().CursorPos();
            // The owner window must be in front before the menu opens, or the menu may stay up
            // when the user clicks elsewhere.
            Desktop().SetForegroundWindow(m_tnd.hWnd);
            Menus().TrackPopupMenu(*popup, 0, pos.x, pos.y, m_tnd.hWnd);
        } else {
            Desktop().SetForegroundWindow(m_tnd.hWnd);
            // A left click runs the first entry without showing the menu, the same entry that a
            // right click marks as default.
            SendMessage(m_tnd.hWnd, WM_COMMAND, popup->GetMenuItemID(0), 0);
        }
    }
    return 1;
}

void CTrayIcon::HideIcon() {
    if (m_bEnabled && !m_bHidden) {
        m_tnd.uFlags = NIF_ICON;
        Shell_NotifyIcon(NIM_DELETE, &m_tnd);
        m_bHidden = true;
    }
}

void CTrayIcon::ShowIcon() {
    // A visible icon is taken out first and then added anew; for a hidden one this call does
    // nothing. Either way an enabled icon reaches the add below with m_bHidden set.
    HideIcon();
    if (m_bEnabled && m_bHidden) {
        m_tnd.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        Shell_NotifyIcon(NIM_ADD, &m_tnd);
        m_bHidden = false;
    }
}

bool CTrayIcon::SetIcon(HICON icon) {
    if (!m_bEnabled) {
        return false;
    }
    m_tnd.uFlags = NIF_ICON;
    m_tnd.hIcon = icon;
    return Shell_NotifyIcon(NIM_MODIFY, &m_tnd);
}

bool CTrayIcon::SetTooltipText(const std::string& text) {
    if (!m_bEnabled) {
        return false;
    }
    m_tnd.uFlags = NIF_TIP;
    CopyField(m_tnd.szTip, sizeof m_tnd.szTip, text);
    return Shell_NotifyIcon(NIM_MODIFY, &m_tnd);
}

bool CTrayIcon::SetNotificationWnd(HWND wnd) {
    if (!m_bEnabled) {
        return false;
    }
    m_tnd.hWnd = wnd;
    m_tnd.uFlags = 0;
    return Shell_NotifyIcon(NIM_MODIFY, &m_tnd);
}

HICON CTrayIcon::GetIcon() const {
    return m_bEnabled ? m_tnd.hIcon : 0;
}
std::string CTrayIcon::GetTooltipText() const {
    return m_bEnabled ? std::string(m_tnd.szTip) : std::string();
}
HWND CTrayIcon::GetNotificationWnd() const {
    return m_tnd.hWnd;
}

// CTrayIcon: the program's icon in the notification area, its balloons, and the tray menu opened
// from the icon's mouse events.
#pragma once

#include <string>

#include "platform/window/Message.h"
#include "platform/window/Services.h"

class CTrayIcon {
public:
    CTrayIcon();
    CTrayIcon(zeva::platform::HWND wnd, zeva::platform::UINT callbackMessage, const std::string& tip,
              zeva::platform::HICON icon, zeva::platform::UINT id);
    virtual ~CTrayIcon();
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    bool Create(zeva::platform::HWND wnd, zeva::platform::UINT callbackMessage, const std::string& tip,
                zeva::platform::HICON icon, zeva::platform::UINT id);
    bool ShowBalloon(const std::string& title, const std::string& text);
    virtual zeva::platform::LRESULT OnTrayNotification(zeva::platform::WPARAM wParam,
                                                       zeva::platform::LPARAM lParam);

    void HideIcon();
    void ShowIcon();
    bool SetIcon(zeva::platform::HICON icon);
    bool SetTooltipText(const std::string& text);
    bool SetNotificationWnd(zeva::platform::HWND wnd);
    zeva::platform::HICON GetIcon() const;
    std::string GetTooltipText() const;
    zeva::platform::HWND GetNotificationWnd() const;

    bool IsEnabled() const { return m_bEnabled; }
    bool IsHidden() const { return m_bHidden; }

    // Copies `text` into a field of `size` bytes, keeping the terminating zero and never cutting
    // inside a character.
    static void CopyField(char* field, std::size_t size, const std::string& text);

private:
    bool m_bEnabled = false;
    bool m_bHidden = false;
    zeva::platform::NotifyIconData m_tnd;
};

// Window messages of the main window that no other subsystem defines.
#pragma once

#include "platform/window/Message.h"

// The notification-area icon's callback: wParam the icon id, lParam the mouse message.
inline constexpr zeva::platform::UINT WM_TRAY_NOTIFY = 2025;
// Sent by the notice pop-up to its owner once it has closed itself.
inline constexpr zeva::platform::UINT WM_NOTICE_CLOSED = 2028;

inline constexpr zeva::platform::UINT WM_NCPAINT = 0x0085;
inline constexpr zeva::platform::UINT WM_PAINT = 0x000F;
inline constexpr zeva::platform::UINT WM_KEYDOWN = 0x0100;

inline constexpr zeva::platform::WPARAM SC_MINIMIZE = 0xF020;
inline constexpr zeva::platform::WPARAM SC_MAXIMIZE = 0xF030;

// Key state of the mouse messages (wParam).
inline constexpr zeva::platform::WPARAM MK_LBUTTON = 0x0001, MK_RBUTTON = 0x0002, MK_SHIFT = 0x0004,
                                        MK_CONTROL = 0x0008, MK_MBUTTON = 0x0010;

inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_ESCAPE = 0x1B;

// Client coordinates of a mouse message's lParam.
inline constexpr int GET_X_LPARAM(zeva::platform::LPARAM l) {
    return static_cast<short>(zeva::platform::LOWORD(static_cast<std::uintptr_t>(l)));
}
inline constexpr int GET_Y_LPARAM(zeva::platform::LPARAM l) {
    return static_cast<short>(zeva::platform::HIWORD(static_cast<std::uintptr_t>(l)));
}

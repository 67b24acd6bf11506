// Window messages between the platform client and the main window.
#pragma once

#include "platform/window/Message.h"

// Posted, lParam 0, when platform data is stored; wParam says which (PLATFORM_DATA_*).
inline constexpr zeva::platform::UINT WM_PLATFORM_DATA = 2024;
// Sent when the platform server's reachability was set or changed.
inline constexpr zeva::platform::UINT WM_NET_STATE_CHANGED = 2026;
// Sent with a heap EventMsgInfo in lParam. A handler that returns nonzero owns (and frees) it.
inline constexpr zeva::platform::UINT WM_PLATFORM_EVENT_MSG = 2027;

inline constexpr zeva::platform::WPARAM PLATFORM_DATA_CHANNELS = 5;
inline constexpr zeva::platform::WPARAM PLATFORM_DATA_NOTICE = 6;
inline constexpr zeva::platform::WPARAM PLATFORM_DATA_RECOMMEND = 7;
inline constexpr zeva::platform::WPARAM PLATFORM_DATA_SERVICES = 8;

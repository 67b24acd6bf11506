// Device arrival and removal as WM_DEVICECHANGE messages.
//
// A window registers for device-interface notifications; the USB watcher's monitor reports each
// arrival (0x8000) or removal (0x8004) through DeviceChanges(), and every registered window gets
// WM_DEVICECHANGE with the event in wParam and a DeviceInterfaceBroadcast in lParam. The
// broadcast lives until the handler returns.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window/Message.h"

namespace zeva::platform {

constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr std::uint32_t DBT_DEVTYP_DEVICEINTERFACE = 5;

struct DeviceInterfaceBroadcast {
    std::uint32_t deviceType = DBT_DEVTYP_DEVICEINTERFACE;
    std::string name;  // "\\?\usb#vid_xxxx&pid_yyyy#<serial>#{...}"
};

using HDEVNOTIFY = std::uint64_t;

// 0 when the window does not exist.
HDEVNOTIFY RegisterDeviceNotification(HWND hwnd);
bool UnregisterDeviceNotification(HDEVNOTIFY handle);

// What the device monitor calls, from any thread.
class DeviceChangeSink {
public:
    virtual ~DeviceChangeSink() = default;
    virtual void DeviceChanged(WPARAM event, const std::string& devicePath) = 0;
};
DeviceChangeSink& DeviceChanges();

}  // namespace zeva::platform

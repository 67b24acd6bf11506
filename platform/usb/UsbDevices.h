// The USB devices present on the machine, read from sysfs (<SysfsRoot()>/bus/usb/devices).
//
// Each device is named by the path Windows gives its USB device interface:
//   \\?\usb#vid_096e&pid_0703#<instance>#{a5dcbf10-6530-11d2-901f-00c04fb951ed}
// in lower case, where <instance> is the device's serial number when it has one and its sysfs
// name ("1-1.2", the port it sits on) otherwise. Interfaces ("1-1:1.0"), root hubs ("usb1") and
// hidden names (".x", an entry a tool is still making) are not devices and are left out. The list is sorted
// by sysfs name, so it is stable.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeva::platform {

// The USB device interface class, in the lower-case form of the device paths.
inline constexpr std::string_view kUsbDeviceInterfaceClass = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

struct UsbDevice {
    std::string sysName;     // "1-1.2"
    std::string vendorId;    // four lower-case hexadecimal digits
    std::string productId;   // likewise
    std::string serial;      // "" when the device has none
    std::string devicePath;  // the Windows-form path above
};

// nullopt when the device folder cannot be read.
std::optional<std::vector<UsbDevice>> ListUsbDevices();

// The Windows-form device path for the given ids and instance text, in lower case. Characters
// that cannot stand in a path component ("#", "\", "/", control characters, spaces) become "_".
std::string UsbDevicePath(std::string_view vendorId, std::string_view productId, std::string_view instance);

}  // namespace zeva::platform

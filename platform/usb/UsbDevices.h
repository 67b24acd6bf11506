// The USB devices present on the machine, read from sysfs (<SysfsRoot()>/bus/usb/devices).
//
// Each device is named by the path Windows gives its USB device interface:
//   \\?\usb#vid_096e&pid_0703#<instance>#{a5dcbf10-6530-11d2-901f-00c04fb951ed}
// in lower case, where <instance> is the device's serial number when it has one and its sysfs
// name ("1-1.2", the port it sits on) otherwise. Interfaces ("1-1:1.0"), root hubs ("usb1") and
// hidden names (".x", an entry a tool is still making) are not devices and are left out. The list is sorted
// by sysfs name, so it is stable.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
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

// nullopt when the device folder cannot be read. A device with an attribute that breaks the rule
// of ReadSysfsAttribute is left out and reported once (SetSysfsReport).
std::optional<std::vector<UsbDevice>> ListUsbDevices();

// Real sysfs attributes are regular files of at most a page; a folder standing in for sysfs
// (ZEVA_SYSFS_ROOT) could hold anything.
inline constexpr std::size_t kSysfsAttributeLimit = 4096;

struct SysfsAttribute {
    enum class Kind {
        Value,    // read: `value` is its first line without trailing blanks
        Missing,  // no such file, or it cannot be opened (a device that has no serial, say)
        Refused,  // no regular file (a FIFO, a device node, a folder) or longer than the limit
    } kind = Kind::Missing;
    std::string value;
};
// Opens without blocking (a FIFO never holds the caller), takes only a regular file, and reads
// at most kSysfsAttributeLimit bytes.
SysfsAttribute ReadSysfsAttribute(const std::filesystem::path& file);

// Where a device left out for its attributes is reported, once per device folder and process
// (the default writes to standard error). Any thread.
void SetSysfsReport(std::function<void(const std::string&)> report);
// Reports once for `device` (a device folder's name) within this process that it was left out for
// its `attribute` ("serial", ...).
void ReportRefusedSysfsAttribute(const std::string& device, const char* attribute);

// The Windows-form device path for the given ids and instance text, in lower case. Characters
// that cannot stand in a path component ("#", "\", "/", control characters, spaces) become "_".
std::string UsbDevicePath(std::string_view vendorId, std::string_view productId, std::string_view instance);

}  // namespace zeva::platform

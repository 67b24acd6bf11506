#include "platform/usb/UsbDevices.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "platform/paths/Paths.h"
#include "platform/text/AsciiText.h"

namespace zeva::platform {

namespace {

// The first line of a sysfs attribute, without trailing white space.
std::optional<std::string> Attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.pop_back();
    return line;
}

bool IsUsbId(const std::string& id) {
    return id.size() == 4 && std::all_of(id.begin(), id.end(),
                                         [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

std::string UsbDevicePath(std::string_view vendorId, std::string_view productId, std::string_view instance) {
    std::string inst;
    for (char c : instance) {
        unsigned char u = static_cast<unsigned char>(c);
        inst.push_back(u <= 0x20 || u == 0x7f || c == '#' || c == '\\' || c == '/' ? '_' : c);
    }
    return AsciiLower("\\\\?\\usb#vid_" + std::string(vendorId) + "&pid_" + std::string(productId) + "#" +
                      inst + "#" + std::string(kUsbDeviceInterfaceClass));
}

std::optional<std::vector<UsbDevice>> ListUsbDevices() {
    const fs::path folder = SysfsRoot() / "bus" / "usb" / "devices";
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return std::nullopt;
    std::vector<UsbDevice> devices;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return std::nullopt;
        std::string name = it->path().filename().string();
        // Hidden names are entries still being made (sysfs itself has none).
        if (name.find(':') != std::string::npos || name.rfind("usb", 0) == 0 || name.rfind('.', 0) == 0)
            continue;
        auto vid = Attribute(it->path() / "idVendor");
        auto pid = Attribute(it->path() / "idProduct");
        if (!vid || !pid || !IsUsbId(*vid) || !IsUsbId(*pid))
            continue;
        UsbDevice d;
        d.sysName = name;
        d.vendorId = AsciiLower(*vid);
        d.productId = AsciiLower(*pid);
        d.serial = Attribute(it->path() / "serial").value_or("");
        d.devicePath = UsbDevicePath(d.vendorId, d.productId, d.serial.empty() ? name : d.serial);
        devices.push_back(std::move(d));
    }
    std::sort(devices.begin(), devices.end(),
              [](const UsbDevice& a, const UsbDevice& b) { return a.sysName < b.sysName; });
    return devices;
}

}  // namespace zeva::platform

#include "platform/usb/UsbDevices.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths/Paths.h"
#include "platform/text/AsciiText.h"

namespace zeva::platform {

namespace {

// The first line of an attribute of the entry open as `dir`, without trailing white space.
std::optional<std::string> Attribute(int dir, const char* name) {
    const int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buffer[256];
    ssize_t n;
    do {
        n = read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0)
        return std::nullopt;
    std::string line(buffer, static_cast<size_t>(n));
    line = line.substr(0, line.find('\n'));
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
        // Every attribute is read from the one entry that was opened, and a serial that cannot be
        // read counts only while that entry is still in place: a device pulled while it is read
        // would otherwise show up once more without its serial, as a different device.
        const int dir = open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            continue;
        auto vid = Attribute(dir, "idVendor");
        auto pid = Attribute(dir, "idProduct");
        auto serial = Attribute(dir, "serial");
        bool gone = false;
        if (!serial) {
            struct stat opened {
            }, now{};
            gone = fstat(dir, &opened) != 0 || stat(it->path().c_str(), &now) != 0 ||
                   opened.st_ino != now.st_ino || opened.st_dev != now.st_dev;
        }
        close(dir);
        if (gone || !vid || !pid || !IsUsbId(*vid) || !IsUsbId(*pid))
            continue;
        UsbDevice d;
        d.sysName = name;
        d.vendorId = AsciiLower(*vid);
        d.productId = AsciiLower(*pid);
        d.serial = serial.value_or("");
        d.devicePath = UsbDevicePath(d.vendorId, d.productId, d.serial.empty() ? name : d.serial);
        devices.push_back(std::move(d));
    }
    std::sort(devices.begin(), devices.end(),
              [](const UsbDevice& a, const UsbDevice& b) { return a.sysName < b.sysName; });
    return devices;
}

}  // namespace zeva::platform

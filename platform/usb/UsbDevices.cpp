/*
 * Lists USB devices by walking the sysfs device folder and reading three small attribute files
 * from each entry. An entry passes through a name filter, attribute reads tied to one open
 * directory, a check that it is still in place, and a check of its ids before it gets a
 * Windows-form path. Entries with a refused attribute go to a reporting function that speaks once
 * per device name. The report target and the set of names already reported are shared by all
 * threads under one mutex.
 */
#include "platform/usb/UsbDevices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

#include "platform/paths/Paths.h"
#include "platform/text/AsciiText.h"

namespace zeva::platform {

namespace {

std::mutex g_reportMutex;
std::function<void(const std::string&)> g_report;
std::set<std::string> g_reported;

bool IsUsbId(const std::string& id) {
    // The cast matters because isxdigit is undefined for negative char values. Both letter cases
    // pass here; the caller lowers them afterwards.
    return id.size() == 4 && std::all_of(id.begin(), id.end(),
                                         [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

namespace {

// `name` relative to the folder open as `dir` (AT_FDCWD: relative to nothing, for a whole path).
SysfsAttribute ReadSysfsAttributeAt(int dir, const char* name) {
    SysfsAttribute a;
    // O_NOCTTY keeps a terminal device found under this name from becoming the process's
    // controlling terminal.
    const int fd = ::openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return a;
    struct stat st {};
    // Checking the open descriptor rather than the name ensures that the file tested is the very
    // one read below. A folder can be opened read-only, so it is turned away here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        a.kind = SysfsAttribute::Kind::Refused;
        return a;
    }
    // One byte over the limit tells a longer file from one of exactly the limit.
    std::string bytes(kSysfsAttributeLimit + 1, '\0');
    std::size_t got = 0;
    bool failed = false;
    // One read may return fewer bytes than asked for, so reading goes on until end of file, an
    // error or a full buffer.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failed = true;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (failed)
        return a;  // as an attribute the kernel will not give (Missing)
    if (got > kSysfsAttributeLimit) {
        a.kind = SysfsAttribute::Kind::Refused;
        return a;
    }
    bytes.resize(got);
    // Without a newline find gives npos and the whole text is taken. An empty file yields Value
    // with an empty string, not Missing.
    std::string line = bytes.substr(0, bytes.find('\n'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.pop_back();
    a.kind = SysfsAttribute::Kind::Value;
    a.value = std::move(line);
    return a;
}

}  // namespace

SysfsAttribute ReadSysfsAttribute(const fs::path& file) {
    return ReadSysfsAttributeAt(AT_FDCWD, file.c_str());
}

void SetSysfsReport(std::function<void(const std::string&)> report) {
    std::lock_guard hold(g_reportMutex);
    g_report = std::move(report);
}

void ReportRefusedSysfsAttribute(const std::string& device, const char* attribute) {
    std::function<void(const std::string&)> report;
    {
        std::lock_guard hold(g_reportMutex);
        // The name is recorded before anything is written, so of several threads meeting the same
        // device only one reports. The key is the device alone: a second bad attribute of that
        // device stays silent.
        if (!g_reported.insert(device).second)
            return;
        // The callback is copied so that it runs after the lock is released; it may then call
        // SetSysfsReport itself without deadlock.
        report = g_report;
    }
    const std::string line = "USB device " + device + " left out: its " + attribute +
                             " is no regular file of at most " + std::to_string(kSysfsAttributeLimit) +
                             " bytes";
    if (report)
        report(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

std::string UsbDevicePath(std::string_view vendorId, std::string_view productId, std::string_view instance) {
    std::string inst;
    for (char c : instance) {
        unsigned char u = static_cast<unsigned char>(c);
        // Testing the unsigned value lets bytes from 0x80 up pass unchanged; as a signed char they
        // would be negative and count as below 0x20. A '#' must go because it separates the parts
        // of the path.
        inst.push_back(u <= 0x20 || u == 0x7f || c == '#' || c == '\\' || c == '/' ? '_' : c);
    }
    return AsciiLower("\\\\?\\usb#vid_" + std::string(vendorId) + "&pid_" + std::string(productId) + "#" +
                      inst + "#" + std::string(kUsbDeviceInterfaceClass));
}

std::optional<std::vector<UsbDevice>> ListUsbDevices() {
    const fs::path folder = SysfsRoot() / "bus" / "usb" / "devices";
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that cannot be opened gives nullopt, whereas one that opens but has no entries
    // gives an empty list.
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
        const int dir = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The entry may have vanished since it was listed; that skips this one device and not the
        // whole listing.
        if (dir < 0)
            continue;
        const SysfsAttribute vid = ReadSysfsAttributeAt(dir, "idVendor");
        const SysfsAttribute pid = ReadSysfsAttributeAt(dir, "idProduct");
        const SysfsAttribute serial = ReadSysfsAttributeAt(dir, "serial");
        bool gone = false;
        if (serial.kind == SysfsAttribute::Kind::Missing) {
            struct stat opened {
            }, now{};
            // The first call describes the directory held open, the second whatever the path names
            // now. A differing inode or file system means that another entry has taken the name,
            // so the missing serial proves nothing about the device.
            gone = ::fstat(dir, &opened) != 0 || ::stat(it->path().c_str(), &now) != 0 ||
                   opened.st_ino != now.st_ino || opened.st_dev != now.st_dev;
        }
        ::close(dir);
        if (gone)
            continue;
        bool refused = false;
        for (const auto& [attribute, label] :
             {std::pair{&vid, "idVendor"}, {&pid, "idProduct"}, {&serial, "serial"}}) {
            if (attribute->kind == SysfsAttribute::Kind::Refused) {
                refused = true;
                ReportRefusedSysfsAttribute(name, label);
                break;
            }
        }
        if (refused)
            continue;
        // Entries without both ids, or with ids that are not four hexadecimal digits, are skipped
        // without a report.
        if (vid.kind != SysfsAttribute::Kind::Value || pid.kind != SysfsAttribute::Kind::Value ||
            !IsUsbId(vid.value) || !IsUsbId(pid.value))
            continue;
        UsbDevice d;
        d.sysName = name;
        d.vendorId = AsciiLower(vid.value);
        d.productId = AsciiLower(pid.value);
        d.serial = serial.kind == SysfsAttribute::Kind::Value ? serial.value : "";
        // A device with a serial keeps its path when moved to another port; one without changes
        // with the port. Serial "AB 12" gives the instance "ab_12", and no serial at port 1-1.2
        // gives "1-1.2".
        d.devicePath = UsbDevicePath(d.vendorId, d.productId, d.serial.empty() ? name : d.serial);
        devices.push_back(std::move(d));
    }
    // Directory order is unspecified, hence the sort. It compares text, not numbers: "1-10" comes
    // before "1-2".
    std::sort(devices.begin(), devices.end(),
              [](const UsbDevice& a, const UsbDevice& b) { return a.sysName < b.sysName; });
    return devices;
}

}  // namespace zeva::platform

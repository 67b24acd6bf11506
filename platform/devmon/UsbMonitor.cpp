/*
 * Keeps a list of the USB devices present and tells a sink when one comes or goes. Start fills the
 * list without reporting, opens the descriptors and runs Loop on a thread, which sleeps in poll
 * until a uevent, a folder change, the timeout or the wake-up from Stop. Uevents go through
 * HandleDatagram, and a pass that does not end the loop finishes with PollOnce, which compares
 * sysfs with the list. Both lead to Arrived and Removed, which change the list and call the sink
 * under one lock, so a device found by two sources is reported once.
 */
#include "platform/devmon/UsbMonitor.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <vector>

#include "platform/paths/Paths.h"
#include "platform/usb/UsbDevices.h"

namespace zeva::platform {

namespace {

// nl_groups is a bit mask; bit 0 is the multicast group in which the kernel sends its own uevents.
constexpr std::uint32_t kKernelUeventGroup = 1;

// The serial number of a device that has just arrived; "" when it has none or cannot be read,
// none when the attribute breaks the rule of sysfs attributes (the device is then left out).
std::optional<std::string> ReadSerial(const std::string& sysName) {
    const SysfsAttribute serial =
        ReadSysfsAttribute(SysfsRoot() / "bus" / "usb" / "devices" / sysName / "serial");
    if (serial.kind == SysfsAttribute::Kind::Refused) {
        ReportRefusedSysfsAttribute(sysName, "serial");
        return std::nullopt;
    }
    return serial.kind == SysfsAttribute::Kind::Value ? serial.value : "";
}

// The last component of a kernel device path, when it can name a USB device folder.
std::string SysNameOf(std::string_view devPath) {
    std::size_t slash = devPath.rfind('/');
    std::string name(slash == std::string_view::npos ? devPath : devPath.substr(slash + 1));
    // "/devices/pci0000:00/usb1/1-2" gives "1-2". Names with a colon, such as "1-2:1.0", are
    // interfaces of a device, and "." or ".." would lead ReadSerial out of the device's folder.
    if (name.empty() || name == "." || name == ".." || name.find(':') != std::string::npos)
        return "";
    return name;
}

}  // namespace

// poll() returns at once for a timeout of 0 and waits without end for a negative one, so such
// values become 1 ms.
UsbMonitor::UsbMonitor(DeviceChangeSink& sink, int pollMs, bool watchFolder)
    : m_sink(sink), m_pollMs(pollMs > 0 ? pollMs : 1), m_watchFolder(watchFolder) {}

// The thread must be joined before the members go: destroying a joinable std::thread ends the
// process. The sink is held by reference and has to outlive the monitor.
UsbMonitor::~UsbMonitor() {
    Stop();
}

std::string UsbMonitor::NormaliseId(std::string_view id) {
    if (id.empty() || id.size() > 4)
        return "";
    // The size is 1 to 4 here, so the subtraction cannot wrap; "5" gets three zeros and becomes
    // "0005".
    std::string out(4 - id.size(), '0');
    for (char c : id) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return "";
        out.push_back(c);
    }
    return out;
}

bool UsbMonitor::Start() {
    if (m_thread.joinable())
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_present.clear();
        // The list is filled before the thread exists, so the first PollOnce finds these devices
        // known and does not report them.
        if (auto devices = ListUsbDevices()) {
            for (auto& d : *devices)
                m_present[d.sysName] = d;
        }
    }
    // The one descriptor Start cannot do without, since Stop has no other way to wake the thread.
    // The socket and the folder watch may fail; theirs then stay at -1.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0)
        return false;
    m_netlinkFd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (m_netlinkFd >= 0) {
        sockaddr_nl addr{};
        addr.nl_family = AF_NETLINK;
        addr.nl_groups = kKernelUeventGroup;
        if (::bind(m_netlinkFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(m_netlinkFd);
            m_netlinkFd = -1;
        }
    }
    if (m_watchFolder) {
        m_inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        const fs::path folder = SysfsRoot() / "bus" / "usb" / "devices";
        if (m_inotifyFd >= 0 &&
            ::inotify_add_watch(m_inotifyFd, folder.c_str(),
                                IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR) < 0) {
            ::close(m_inotifyFd);
            m_inotifyFd = -1;
        }
    }
    try {
        m_thread = std::thread(&UsbMonitor::Loop, this);
    } catch (...) {
        // Leaves the descriptors closed and at -1, so Start can be tried again.
        CloseAll();
        return false;
    }
    return true;
}

void UsbMonitor::CloseAll() {
    // Resetting to -1 keeps a second call from closing a number the process has since reused. The
    // loop must not be running, because it polls these descriptors.
    for (int* fd : {&m_netlinkFd, &m_inotifyFd, &m_wakeFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void UsbMonitor::Stop() {
    if (!m_thread.joinable())
        return;
    std::uint64_t one = 1;
    // Loop never reads the eventfd, so its count stays above zero and the wake-up is not lost when
    // the thread is busy outside poll. The descriptors are closed only after the join, while
    // nobody uses them.
    ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    (void)n;
    m_thread.join();
    CloseAll();
}

void UsbMonitor::Loop() {
    std::vector<char> buffer(16384);
    for (;;) {
        // A negative descriptor is left out by poll.
        pollfd fds[3] = {{m_wakeFd, POLLIN, 0}, {m_netlinkFd, POLLIN, 0}, {m_inotifyFd, POLLIN, 0}};
        int n = ::poll(fds, 3, m_pollMs);
        if (n < 0 && errno != EINTR)
            return;
        if (n > 0 && (fds[0].revents & POLLIN))
            return;
        if (n > 0 && (fds[2].revents & POLLIN)) {
            // What changed is read from the folder itself below; the events only say when.
            alignas(inotify_event) char events[4096];
            // poll reports the descriptor for as long as events are queued, so they are drained
            // here; otherwise the next poll would return at once. The descriptor is non-blocking,
            // so the read fails when the queue is empty and the loop ends.
            while (::read(m_inotifyFd, events, sizeof events) > 0) {
            }
        }
        if (n > 0 && (fds[1].revents & POLLIN)) {
            for (;;) {
                sockaddr_nl from{};
                iovec iov{buffer.data(), buffer.size()};
                msghdr msg{};
                msg.msg_name = &from;
                msg.msg_namelen = sizeof from;
                msg.msg_iov = &iov;
                msg.msg_iovlen = 1;
                ssize_t got = ::recvmsg(m_netlinkFd, &msg, MSG_DONTWAIT);
                if (got < 0) {
                    // ENOBUFS: the kernel dropped events; the poll below catches up.
                    if (errno == EINTR || errno == ENOBUFS)
                        continue;
                    break;
                }
                // A datagram cut to the buffer's size is not trusted as a whole.
                if ((msg.msg_flags & MSG_TRUNC) == 0 && msg.msg_namelen >= sizeof from)
                    HandleDatagram(buffer.data(), static_cast<std::size_t>(got), from.nl_pid);
            }
        }
        // Runs on a timeout, after events and after EINTR alike. Devices the uevents have just
        // added are already in the list, so they are not reported again.
        PollOnce();
    }
}

void UsbMonitor::HandleDatagram(const char* data, std::size_t size, std::uint32_t senderPort) {
    if (senderPort != 0 || data == nullptr || size == 0)
        return;
    // "action@devpath\0KEY=value\0KEY=value\0..."
    std::vector<std::string_view> fields;
    std::string_view all(data, size);
    while (!all.empty()) {
        std::size_t end = all.find('\0');
        fields.push_back(all.substr(0, end));
        // Without this break, end + 1 would wrap to 0, nothing would be removed and the loop would
        // never end.
        if (end == std::string_view::npos)
            break;
        all.remove_prefix(end + 1);
    }
    if (fields.empty() || fields[0].find('@') == std::string_view::npos)
        return;
    std::map<std::string_view, std::string_view> env;
    for (std::size_t i = 1; i < fields.size(); ++i) {
        std::size_t eq = fields[i].find('=');
        // emplace keeps the first value when a key is repeated.
        if (eq != std::string_view::npos)
            env.emplace(fields[i].substr(0, eq), fields[i].substr(eq + 1));
    }
    auto value = [&](std::string_view key) -> std::string_view {
        auto it = env.find(key);
        return it == env.end() ? std::string_view() : it->second;
    };
    if (value("SUBSYSTEM") != "usb" || value("DEVTYPE") != "usb_device")
        return;
    std::string sysName = SysNameOf(value("DEVPATH"));
    if (sysName.empty())
        return;
    std::string_view action = value("ACTION");
    if (action == "remove") {
        Removed(sysName);
        return;
    }
    if (action != "add")
        return;
    // PRODUCT is "vid/pid/bcdDevice" in hexadecimal without leading zeros.
    std::string_view product = value("PRODUCT");
    std::size_t s1 = product.find('/');
    // For "55c/1234/100", s1 is 3 and s2 is 8, so the ids are the 3 characters from 0 and the 8 -
    // 3 - 1 = 4 characters from 4. A missing first slash carries over into s2, so one test covers
    // both.
    std::size_t s2 = s1 == std::string_view::npos ? s1 : product.find('/', s1 + 1);
    if (s2 == std::string_view::npos)
        return;
    UsbDevice d;
    d.sysName = sysName;
    d.vendorId = NormaliseId(product.substr(0, s1));
    d.productId = NormaliseId(product.substr(s1 + 1, s2 - s1 - 1));
    if (d.vendorId.empty() || d.productId.empty())
        return;
    std::optional<std::string> serial = ReadSerial(sysName);
    if (!serial)
        return;
    d.serial = std::move(*serial);
    // A device without a serial number gets its sysfs name in the path instead, which keeps two
    // devices of the same model on different ports apart.
    d.devicePath = UsbDevicePath(d.vendorId, d.productId, d.serial.empty() ? sysName : d.serial);
    Arrived(d);
}

void UsbMonitor::PollOnce() {
    auto devices = ListUsbDevices();
    if (!devices)
        return;  // an unreadable folder says nothing about the devices
    std::set<std::string> seen;
    for (const auto& d : *devices) {
        seen.insert(d.sysName);
        bool replaced = false;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_present.find(d.sysName);
            // The sysfs name is the same for whatever sits on that port, so only a different
            // device path shows that the device was exchanged.
            replaced = it != m_present.end() && it->second.devicePath != d.devicePath;
        }
        // Another device on the same port since the last look: the old one has gone.
        if (replaced)
            Removed(d.sysName);
        Arrived(d);
    }
    // The names are collected first because Removed erases from m_present, which would upset the
    // iteration, and takes m_mutex itself, which is not recursive.
    std::vector<std::string> gone;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [name, d] : m_present)
            if (!seen.count(name))
                gone.push_back(name);
    }
    for (const auto& name : gone)
        Removed(name);
}

// Leaves m_present alone, so an injected arrival does not make PollOnce report a removal later.
void UsbMonitor::Inject(WPARAM event, const std::string& devicePath) {
    std::lock_guard lock(m_mutex);
    m_sink.DeviceChanged(event, devicePath);
}

void UsbMonitor::Arrived(const UsbDevice& device) {
    std::lock_guard lock(m_mutex);
    // Test and insertion are one step: emplace fails for a name already listed, which is what lets
    // PollOnce pass in every device it sees.
    if (!m_present.emplace(device.sysName, device).second)
        return;
    m_sink.DeviceChanged(DBT_DEVICEARRIVAL, device.devicePath);
}

void UsbMonitor::Removed(const std::string& sysName) {
    std::lock_guard lock(m_mutex);
    auto it = m_present.find(sysName);
    if (it == m_present.end())
        return;
    // Copied before the erase, which destroys the entry that holds the path.
    std::string path = it->second.devicePath;
    m_present.erase(it);
    m_sink.DeviceChanged(DBT_DEVICEREMOVECOMPLETE, path);
}

}  // namespace zeva::platform

// USB device arrival and removal, reported as device-change events.
//
// Three sources feed one list of the devices present:
//  - the kernel's uevents over netlink: only datagrams the kernel itself sent are read, and of
//    them only "add" and "remove" of SUBSYSTEM=usb with DEVTYPE=usb_device;
//  - a poll of sysfs (<SysfsRoot()>/bus/usb/devices), which catches what netlink does not deliver
//    (no netlink socket, or a namespace where the kernel's events never arrive);
//  - an inotify watch on that folder, which makes the poll run at once when an entry is made,
//    renamed or removed there: the kernel's sysfs never reports through inotify, but a sysfs of
//    our own (tests, the demo) does, so its devices are seen without waiting for the poll. A writer
//    that wants its device seen whole renames the finished folder into place;
//  - direct injection, for tests.
// A device is reported once, by whichever source sees it first. A removal carries the device path
// that was built at arrival (the serial number can no longer be read once the device is gone).
// Devices already present when the monitor starts are not reported, nor is the removal of a device
// that was never seen. The sink is called with the monitor's lock held, so events reach it in the
// order they were seen; it must not call back into the monitor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/usb/UsbDevices.h"
#include "platform/window/DeviceChange.h"

namespace zeva::platform {

class UsbMonitor {
public:
    static constexpr int kDefaultPollMs = 1000;

    // Events go to `sink` (by default the window layer's, which posts WM_DEVICECHANGE).
    // `watchFolder` false leaves the poll alone to find what netlink does not report.
    explicit UsbMonitor(DeviceChangeSink& sink = DeviceChanges(), int pollMs = kDefaultPollMs,
                        bool watchFolder = true);
    ~UsbMonitor();
    UsbMonitor(const UsbMonitor&) = delete;
    UsbMonitor& operator=(const UsbMonitor&) = delete;

    // Takes the present devices as the starting list and starts the monitor's thread. False when
    // the thread cannot be made or the monitor already runs. Without netlink the poll alone runs.
    bool Start();
    // Ends the thread and waits for it; the netlink socket and the folder watch are closed.
    void Stop();

    // Reads one netlink datagram; `senderPort` is the sender's netlink port id (0 only for the
    // kernel). Datagrams from any other sender, and anything but a usb_device add or remove, are
    // ignored.
    void HandleDatagram(const char* data, std::size_t size, std::uint32_t senderPort);
    // Compares sysfs with the list and reports the differences.
    void PollOnce();
    // Reports an event as if a source had seen it.
    void Inject(WPARAM event, const std::string& devicePath);

    // "55c" -> "055c"; lower case. "" when the text is not 1 to 4 hexadecimal digits.
    static std::string NormaliseId(std::string_view id);

private:
    void Arrived(const UsbDevice& device);
    void Removed(const std::string& sysName);
    void Loop();
    void CloseAll();

    DeviceChangeSink& m_sink;
    const int m_pollMs;
    const bool m_watchFolder;
    std::mutex m_mutex;                          // guards m_present and serialises reports
    std::map<std::string, UsbDevice> m_present;  // by sysfs name
    int m_netlinkFd = -1;
    int m_inotifyFd = -1;
    int m_wakeFd = -1;  // eventfd that ends the loop
    std::thread m_thread;
};

}  // namespace zeva::platform

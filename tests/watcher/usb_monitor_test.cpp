/*
 * Drives UsbMonitor and the USB device listing against a made-up sysfs tree in a ScopedFolderMap.
 * PlugFake and UnplugFake change the tree, and a monitor learns of it from a datagram given to
 * HandleDatagram, from a look at the folder, or from the folder watch. Its reports go to a
 * RecordingSink, whose events are compared with the expected ones, or to a registered window. The
 * order of plugging and Start matters: devices present at Start are taken as known, while a bare
 * PollOnce reports them as arrivals.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/devmon/UsbMonitor.h"
#include "platform/usb/UsbDevices.h"
#include "platform/window/DeviceChange.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/TestSupport.h"

using namespace zeva::platform;
using zeva::test::ScopedFolderMap;
using zeva::test::WriteFile;

namespace {

struct Event {
    WPARAM event;
    std::string path;
    bool operator==(const Event&) const = default;
};

// Keeps the events in the order they came. The mutex is needed because a started monitor can
// report while the test thread waits or reads.
class RecordingSink : public DeviceChangeSink {
public:
    void DeviceChanged(WPARAM event, const std::string& devicePath) override {
        std::lock_guard lock(mutex_);
        events_.push_back({event, devicePath});
        cv_.notify_all();
    }
    // Returns a copy, so the caller can compare it without holding the lock while more events come
    // in.
    std::vector<Event> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits until an event equal to `e` has arrived.
    bool WaitFor(const Event& e, int ms = 5000) {
        std::unique_lock lock(mutex_);
        // The search covers the whole list each time, so an event that came before the call counts
        // at once, and events that follow it do not hide it. A wait that runs out gives false.
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (const auto& x : events_)
                if (x == e)
                    return true;
            return false;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

// Each value is written with a newline at its end, as sysfs does. An empty serial writes no file
// at all, as for a device that has none.
void PlugFake(const ScopedFolderMap& map, const std::string& name, const std::string& vid,
              const std::string& pid, const std::string& serial) {
    auto dir = map.sysfs() / "bus" / "usb" / "devices" / name;
    WriteFile(dir / "idVendor", vid + "\n");
    WriteFile(dir / "idProduct", pid + "\n");
    if (!serial.empty())
        WriteFile(dir / "serial", serial + "\n");
}

void UnplugFake(const ScopedFolderMap& map, const std::string& name) {
    std::filesystem::remove_all(map.sysfs() / "bus" / "usb" / "devices" / name);
}

// Builds a uevent in the kernel's layout: a header "action@devpath", then KEY=value fields, each
// part ended by a zero byte. The zeros are added as chars, because inside a plain string literal
// they would end the text and be lost.
std::string Datagram(const std::string& action, const std::string& devpath, const std::string& subsystem,
                     const std::string& devtype, const std::string& product) {
    std::string d = action + "@" + devpath + '\0' + "ACTION=" + action + '\0' + "DEVPATH=" + devpath + '\0' +
                    "SUBSYSTEM=" + subsystem + '\0' + "DEVTYPE=" + devtype + '\0' + "PRODUCT=" + product +
                    '\0' + "SEQNUM=4242" + '\0';
    return d;
}

// The path expected for vendor 055c, product 0e18 and serial TK01. The serial appears in lower
// case, so a test that plugs "TK01" also checks that conversion.
const std::string kTokenPath = "\\\\?\\usb#vid_055c&pid_0e18#tk01#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

}  // namespace

TEST(UsbMonitor, IdentifiersArePaddedToFourLowerCaseDigits) {
    // An empty result means the identifier is refused: no digits, more than four, a letter outside
    // the hexadecimal range, or a sign.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"55c", "055c"}, {"E618", "e618"}, {"1", "0001"}, {"0aBc", "0abc"},
                 {"", ""},        {"12345", ""},    {"12g4", ""},  {"-1", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(UsbMonitor::NormaliseId(c.in), c.out) << c.in;
}

TEST(UsbMonitor, KernelUeventsGiveArrivalAndRemovalWithArrivalIdentifiers) {
    ScopedFolderMap map;
    RecordingSink sink;
    UsbMonitor monitor(sink);
    // The last part, 1-3, is the name of the folder that PlugFake makes, which ties the datagram
    // to the serial stored there.
    const std::string devpath = "/devices/pci0000:00/0000:00:14.0/usb1/1-3";
    PlugFake(map, "1-3", "055c", "0e18", "TK01");

    // The uevent gives 55c/E18, unpadded and partly in capitals. Brought to 055c and 0e18, they
    // match the sysfs files and kTokenPath.
    std::string add = Datagram("add", devpath, "usb", "usb_device", "55c/E18/100");
    monitor.HandleDatagram(add.data(), add.size(), 0);
    // A second add of the same device (or the poll seeing it) reports nothing more.
    monitor.HandleDatagram(add.data(), add.size(), 0);
    monitor.PollOnce();

    // Once the device is gone its serial cannot be read; the removal names it as it arrived.
    UnplugFake(map, "1-3");
    // With 0/0/0 as identifiers and the folder gone, the path in the removal can only come from
    // what the monitor kept at the arrival.
    std::string remove = Datagram("remove", devpath, "usb", "usb_device", "0/0/0");
    monitor.HandleDatagram(remove.data(), remove.size(), 0);

    EXPECT_EQ(sink.Events(),
              (std::vector<Event>{{DBT_DEVICEARRIVAL, kTokenPath}, {DBT_DEVICEREMOVECOMPLETE, kTokenPath}}));
}

TEST(UsbMonitor, DatagramsThatAreNotKernelUsbDeviceAddOrRemoveAreIgnored) {
    ScopedFolderMap map;
    // The device is really in the tree, so a case stays silent because its datagram is refused,
    // not because the device cannot be found.
    PlugFake(map, "1-4", "096e", "0703", "");
    const std::string devpath = "/devices/pci0000:00/usb1/1-4";
    struct Case {
        const char* what;
        std::string datagram;
        // Netlink gives the kernel the sender number 0; any other number, such as 1234 below, is a
        // process.
        std::uint32_t sender;
    } cases[] = {
        {"sent by a process", Datagram("add", devpath, "usb", "usb_device", "96e/703/1"), 1234},
        {"an interface", Datagram("add", devpath + ":1.0", "usb", "usb_interface", "96e/703/1"), 0},
        {"another subsystem", Datagram("add", devpath, "block", "usb_device", "96e/703/1"), 0},
        {"another action", Datagram("bind", devpath, "usb", "usb_device", "96e/703/1"), 0},
        {"a bad product", Datagram("add", devpath, "usb", "usb_device", "96e"), 0},
        {"a path that climbs", Datagram("add", "/devices/..", "usb", "usb_device", "96e/703/1"), 0},
        {"no header", std::string("ACTION=add\0SUBSYSTEM=usb", 24), 0},
    };
    for (const auto& c : cases) {
        // A new sink and monitor for each case keep a device remembered from one case from hiding
        // an event in the next.
        RecordingSink sink;
        UsbMonitor monitor(sink);
        monitor.HandleDatagram(c.datagram.data(), c.datagram.size(), c.sender);
        EXPECT_TRUE(sink.Events().empty()) << c.what;
    }
}

TEST(UsbMonitor, PollReportsChangesAfterStartButNotTheDevicesAlreadyThere) {
    ScopedFolderMap map;
    PlugFake(map, "1-1", "1d6b", "0002", "old");
    RecordingSink sink;
    // A look every 20 ms with the folder watch off, so the events below can only come from
    // polling.
    UsbMonitor monitor(sink, 20, /*watchFolder=*/false);
    ASSERT_TRUE(monitor.Start());

    PlugFake(map, "1-3", "055c", "0e18", "TK01");
    ASSERT_TRUE(sink.WaitFor({DBT_DEVICEARRIVAL, kTokenPath}));
    UnplugFake(map, "1-3");
    ASSERT_TRUE(sink.WaitFor({DBT_DEVICEREMOVECOMPLETE, kTokenPath}));
    // A different device on a port between two looks: the old one leaves, the new one arrives.
    const std::string other = "\\\\?\\usb#vid_1d6b&pid_0002#new#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    UnplugFake(map, "1-1");
    // Port, vendor and product stay the same; only the serial tells the new device from the old
    // one.
    PlugFake(map, "1-1", "1d6b", "0002", "new");
    ASSERT_TRUE(sink.WaitFor({DBT_DEVICEARRIVAL, other}));
    monitor.Stop();

    const std::string old = "\\\\?\\usb#vid_1d6b&pid_0002#old#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    // The old device was never announced, yet its removal is reported: the monitor has to remember
    // what it found at Start, not just what it has reported.
    EXPECT_TRUE(sink.WaitFor({DBT_DEVICEREMOVECOMPLETE, old}));
    for (const auto& e : sink.Events())
        EXPECT_FALSE(e.event == DBT_DEVICEARRIVAL && e.path == old) << "device present at start reported";
}

// The poll would take a minute here: what is seen comes from the folder watch.
TEST(UsbMonitor, AnEntryRenamedIntoOurOwnSysfsIsSeenWithoutWaitingForThePoll) {
    ScopedFolderMap map;
    // Made before Start, so that the folder to be watched already exists.
    std::filesystem::create_directories(map.sysfs() / "bus" / "usb" / "devices");
    RecordingSink sink;
    UsbMonitor monitor(sink, 60000);
    ASSERT_TRUE(monitor.Start());

    // Made under a hidden name first, as the token tool does: never reported half written.
    PlugFake(map, ".1-3", "055c", "0e18", "TK01");
    std::filesystem::rename(map.sysfs() / "bus" / "usb" / "devices" / ".1-3",
                            map.sysfs() / "bus" / "usb" / "devices" / "1-3");
    ASSERT_TRUE(sink.WaitFor({DBT_DEVICEARRIVAL, kTokenPath}));
    UnplugFake(map, "1-3");
    ASSERT_TRUE(sink.WaitFor({DBT_DEVICEREMOVECOMPLETE, kTokenPath}));
    monitor.Stop();
    // Exactly one arrival and one removal: the hidden name .1-3 must have added nothing, neither
    // when it was written nor when it was renamed.
    EXPECT_EQ(sink.Events().size(), 2u);
}

TEST(UsbMonitor, UnreadableDeviceFolderReportsNothing) {
    ScopedFolderMap map;
    PlugFake(map, "1-3", "055c", "0e18", "TK01");
    RecordingSink sink;
    UsbMonitor monitor(sink);
    // The monitor was not started, so this first look reports 1-3 as an arrival.
    monitor.PollOnce();
    // Removes the whole bus folder, not just the device's entry. A folder that cannot be read is
    // not an empty one, so the next look must not report 1-3 as removed.
    std::filesystem::remove_all(map.sysfs() / "bus");
    monitor.PollOnce();
    EXPECT_EQ(sink.Events(), (std::vector<Event>{{DBT_DEVICEARRIVAL, kTokenPath}}));
}

// Stop wakes the loop: its poll interval (an hour) would outlast the test's bound by far.
TEST(UsbMonitor, StopEndsTheLoopPromptly) {
    ScopedFolderMap map;
    RecordingSink sink;
    UsbMonitor monitor(sink, 3600 * 1000);
    ASSERT_TRUE(monitor.Start());
    auto stopped = std::async(std::launch::async, [&] { monitor.Stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "Stop waited for the poll interval";
    EXPECT_TRUE(monitor.Start());  // startable again
}

TEST(UsbMonitor, InjectedEventReachesRegisteredWindowAsDeviceChange) {
    EnsureApplication();
    RecordingWindow win;
    HDEVNOTIFY reg = RegisterDeviceNotification(win.hwnd());
    ASSERT_NE(reg, 0u);
    std::string path;
    win.SetReaction([&](UINT msg, WPARAM, LPARAM l) -> LRESULT {
        // The structure behind lParam is read while the message is being handled, and its name is
        // copied into path for the check afterwards.
        if (msg == WM_DEVICECHANGE)
            path = reinterpret_cast<const DeviceInterfaceBroadcast*>(l)->name;
        return 0;
    });
    // Without a sink, the injected event goes to the window registered above.
    UsbMonitor monitor;
    monitor.Inject(DBT_DEVICEREMOVECOMPLETE, kTokenPath);
    ASSERT_TRUE(win.WaitFor(WM_DEVICECHANGE, 1));
    UnregisterDeviceNotification(reg);
    auto recs = win.MessagesOf(WM_DEVICECHANGE);
    EXPECT_EQ(recs[0].wParam, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_EQ(path, kTokenPath);
}

// A folder standing in for sysfs may hold what real sysfs never does: a huge attribute, a FIFO, a
// link to an endless device. Such a device is left out and told once; the others are listed as
// before, and nothing blocks or grows without end.
TEST(UsbDevicesList, AttributesThatAreNoSmallRegularFilesLeaveTheirDeviceOut) {
    ScopedFolderMap map;
    const auto devices = map.sysfs() / "bus" / "usb" / "devices";
    PlugFake(map, "1-1", "055c", "0e18", "tk01");
    PlugFake(map, "1-2", "096e", "0703", "");
    WriteFile(devices / "1-2" / "serial", std::string(kSysfsAttributeLimit, 'A'));  // exactly a page
    PlugFake(map, "1-3", "055c", "0e18", "");
    // One byte over the limit, so this device is left out, while 1-2 with exactly the limit stays
    // in the list.
    WriteFile(devices / "1-3" / "serial", std::string(kSysfsAttributeLimit + 1, 'B'));
    PlugFake(map, "1-4", "055c", "0e18", "");
    ASSERT_EQ(::mkfifo((devices / "1-4" / "serial").c_str(), 0600),
              0);  // no writer: a read would wait forever
    PlugFake(map, "1-5", "055c", "0e18", "");
    // The link opens like a file, but reading /dev/zero to its end would never finish.
    std::filesystem::remove(devices / "1-5" / "idVendor");
    std::filesystem::create_symlink("/dev/zero", devices / "1-5" / "idVendor");
    PlugFake(map, "1-6", "055c", "0e18", "");
    std::filesystem::create_directory(devices / "1-6" / "serial");
    // A hundred megabytes, sparse: only its first page may be read.
    PlugFake(map, "1-7", "055c", "0e18", "");
    // Growing the file keeps its valid first line, 0e18, and adds zeros up to 104857600 bytes, so
    // its start alone looks like a good attribute.
    ASSERT_EQ(::truncate((devices / "1-7" / "idProduct").c_str(), 100 << 20), 0);

    std::vector<std::string> reports;
    std::mutex mutex;
    SetSysfsReport([&](const std::string& line) {
        std::lock_guard hold(mutex);
        reports.push_back(line);
    });
    // The second round must give the same list but no new reports, which the count of five below
    // confirms.
    for (int round = 0; round < 2; ++round) {
        const auto list = ListUsbDevices();
        ASSERT_TRUE(list);
        std::vector<std::string> names;
        for (const UsbDevice& d : *list)
            names.push_back(d.sysName + "=" + d.serial.substr(0, 4));
        EXPECT_EQ(names, (std::vector<std::string>{"1-1=tk01", "1-2=AAAA"}));
    }
    // The callback refers to the local reports and mutex, so it is taken away before they go out
    // of scope.
    SetSysfsReport(nullptr);
    ASSERT_EQ(reports.size(), 5u);  // once each, though listed twice
    for (const char* name : {"1-3", "1-4", "1-5", "1-6", "1-7"}) {
        bool told = false;
        for (const std::string& r : reports)
            told = told || r.find(std::string("USB device ") + name + " left out") != std::string::npos;
        EXPECT_TRUE(told) << name;
    }

    // The newline that PlugFake wrote is not part of the value.
    EXPECT_EQ(ReadSysfsAttribute(devices / "1-1" / "serial").value, "tk01");
    // 1-9 was never made, so its serial comes back as Missing and not as an empty value.
    EXPECT_EQ(ReadSysfsAttribute(devices / "1-9" / "serial").kind, SysfsAttribute::Kind::Missing);
}

// Feeds arbitrary datagrams, as the kernel's uevent socket delivers them, to the USB monitor,
// over a fake sysfs tree with one device in it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/devmon/UsbMonitor.h"

namespace fs = std::filesystem;

namespace {

// The monitor starts with no device known: the first event can only be an arrival, and the same
// datagram twice reports at most once.
class CheckingSink : public zeva::platform::DeviceChangeSink {
public:
    void DeviceChanged(zeva::platform::WPARAM event, const std::string& devicePath) override {
        if (devicePath.empty() || event != zeva::platform::DBT_DEVICEARRIVAL || ++events_ > 1)
            abort();
    }

private:
    int events_ = 0;
};

void FakeSysfs() {
    static bool done = [] {
        char pattern[] = "/tmp/zeva-uevent-fuzz-XXXXXX";
        if (!mkdtemp(pattern))
            abort();
        const fs::path device = fs::path(pattern) / "bus" / "usb" / "devices" / "1-3";
        fs::create_directories(device);
        std::ofstream(device / "idVendor") << "055c\n";
        std::ofstream(device / "idProduct") << "0e18\n";
        std::ofstream(device / "serial") << "TK01\n";
        setenv("ZEVA_SYSFS_ROOT", pattern, 1);
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FakeSysfs();
    CheckingSink sink;
    zeva::platform::UsbMonitor monitor(sink);
    // The same datagram twice: a repeated add or remove must stay quiet and sound.
    monitor.HandleDatagram(reinterpret_cast<const char*>(data), size, 0);
    monitor.HandleDatagram(reinterpret_cast<const char*>(data), size, 0);
    return 0;
}

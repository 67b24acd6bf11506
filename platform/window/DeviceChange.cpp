/*
 * Keeps a table of registered windows and turns each device event into one posted message per
 * registration. Any thread may register, unregister or report, as one mutex guards the table and
 * the handle counter.
 */
#include "platform/window/DeviceChange.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace zeva::platform {
namespace {

std::mutex g_mutex;
std::map<HDEVNOTIFY, HWND> g_registrations;
// Starts at 1 because 0 is the answer for a failed registration.
HDEVNOTIFY g_next = 1;

class Hub : public DeviceChangeSink {
public:
    void DeviceChanged(WPARAM event, const std::string& devicePath) override {
        // Copied so that the posting, which takes locks of its own, runs without this one.
        std::vector<HWND> targets;
        {
            std::lock_guard lock(g_mutex);
            for (auto& [h, hwnd] : g_registrations) {
                targets.push_back(hwnd);
            }
        }
        // Posted, not sent: the monitor must never wait for the UI thread (which may be waiting
        // for the watcher to stop).
        for (HWND hwnd : targets) {
            // Each message owns its broadcast; the raw address is taken before the move empties
            // `b`.
            auto b = std::make_shared<DeviceInterfaceBroadcast>();
            b->name = devicePath;
            LPARAM l = reinterpret_cast<LPARAM>(b.get());
            PostMessageWithPayload(hwnd, WM_DEVICECHANGE, event, std::move(b), l);
        }
    }
};

}  // namespace

HDEVNOTIFY RegisterDeviceNotification(HWND hwnd) {
    if (!IsWindow(hwnd)) {
        return 0;
    }
    std::lock_guard lock(g_mutex);
    HDEVNOTIFY h = g_next++;
    g_registrations[h] = hwnd;
    return h;
}

bool UnregisterDeviceNotification(HDEVNOTIFY handle) {
    std::lock_guard lock(g_mutex);
    return g_registrations.erase(handle) > 0;
}

DeviceChangeSink& DeviceChanges() {
    static Hub hub;
    return hub;
}

}  // namespace zeva::platform

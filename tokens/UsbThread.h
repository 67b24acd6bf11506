// CUsbThread: the USB key watcher. One pass clears the authority's hardware-key certificates from
// "MY", lets the devices settle, and for every present USB device that the vendor catalogue knows
// opens the token through the token model, registers its certificates and tells the target
// window with WM_KEY_INSERTED (sent, so each token is handled before the next is opened).
//
// Only one pass runs at a time. StartWatch while a pass runs never waits for it: it takes the new
// arguments and marks a rescan, which runs as soon as the current pass ends (also when an owner's
// Stop timed out on the pass). A pass ends early when stopped: it looks between devices and
// during its settling wait. The owner's destructor waits for the pass.
//
// A pulled token never keeps its certificates in "MY", however its pull falls against a pass: the
// watcher remembers which certificates it registered for which device, DeviceRemoved takes them
// out at once, and a pass that registered a device which was pulled meanwhile (its removal seen,
// or the device no longer listed) takes them out again before it ends.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "foundation/Thread.h"
#include "platform/window/Message.h"
#include "tokens/TokenLayer.h"

constexpr zeva::platform::UINT WM_KEY_INSERTED = 2029;
constexpr zeva::platform::UINT WM_KEY_REMOVED = 2030;

class CUsbThread : public CThread {
public:
    static constexpr uint32_t kSettleMs = 1500;

    explicit CUsbThread(ITokenLayer& tokens = DefaultTokenLayer(), uint32_t settleMs = kSettleMs);
    ~CUsbThread() override;

    // Stores the four values and starts a pass, or marks a rescan while one runs. Always true.
    // Either filter empty lets every device pass; otherwise a device passes when its VID equals the
    // VID filter or its PID equals the PID filter.
    bool StartWatch(zeva::platform::HWND target, zeva::platform::HWND reply, const std::string& vidFilter,
                    const std::string& pidFilter);
    // As StartWatch, except that a pass that still runs is left alone: it keeps its arguments and
    // no rescan follows it. For a caller that wants the tokens looked at once more, not again
    // after a change. Always true.
    bool StartWatchIfIdle(zeva::platform::HWND target, zeva::platform::HWND reply,
                          const std::string& vidFilter, const std::string& pidFilter);

    // A USB device was removed (its device path, any case): the certificates a pass registered
    // for it leave "MY" now, and a pass that is registering it takes them out when it is done.
    // Callable from any thread; it never waits for a pass.
    void DeviceRemoved(const std::string& devicePath);

protected:
    int Run() override;

private:
    struct Request {
        zeva::platform::HWND target = 0;
        zeva::platform::HWND reply = 0;
        std::string vidFilter;
        std::string pidFilter;
    };
    using Certs = std::set<std::string>;  // DER

    void Begin(Request request, bool rescanWhileBusy);
    void Pass(const Request& request);
    bool StopRequested() { return m_stopEvent.Wait(0); }
    uint64_t Removals(const std::string& path);
    // Records what a pass registered for `path`, or takes it out again when the device was
    // removed since the pass saw it (`removals` is the count the pass saw).
    void Registered(const std::string& path, uint64_t removals, Certs certs);
    // Takes out the certificates of recorded devices that are no longer listed.
    void ForgetGoneDevices();

    ITokenLayer& m_tokens;
    const uint32_t m_settleMs;
    std::mutex m_mutex;  // guards the three below
    Request m_request;
    bool m_passActive = false;  // a body is between its start and its last check for a rescan
    bool m_rescan = false;
    std::mutex m_devicesMutex;                   // guards the two below
    std::map<std::string, Certs> m_certs;        // what passes registered, by lower-case device path
    std::map<std::string, uint64_t> m_removals;  // removals seen, by lower-case device path
};

#include "tokens/UsbThread.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/Util.h"
#include "platform/certstore/CertStore.h"
#include "platform/text/AsciiText.h"
#include "tokens/CertStoreHelpers.h"

using zeva::platform::AsciiLower;
using zeva::platform::HWND;

namespace {

constexpr char kInterfaceClass[] = "{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
constexpr char kIssuer[] = "ZEVA";

std::set<std::string> MyCerts() {
    std::set<std::string> ders;
    if (auto store = zeva::platform::CertStore::OpenCurrentUser("MY"))
        for (const auto& cert : store->Certificates())
            ders.insert(cert->Der());
    return ders;
}

void Unregister(const std::set<std::string>& ders) {
    for (const auto& der : ders)
        (void)DeleteCertFromMy(der);  // one already gone is fine
}

// The lower-case paths of the devices present; nullopt when they cannot be listed.
std::optional<std::set<std::string>> ListedDevices() {
    std::vector<std::string> paths;
    if (!CUtil::EnumDeviceInterfaces(kInterfaceClass, paths))
        return std::nullopt;
    std::set<std::string> out;
    for (const auto& p : paths)
        out.insert(AsciiLower(p));
    return out;
}

}  // namespace

CUsbThread::CUsbThread(ITokenLayer& tokens, uint32_t settleMs) : m_tokens(tokens), m_settleMs(settleMs) {}

CUsbThread::~CUsbThread() {
    StopAndWait();
}

bool CUsbThread::StartWatch(HWND target, HWND reply, const std::string& vidFilter,
                            const std::string& pidFilter) {
    Begin(Request{target, reply, vidFilter, pidFilter}, true);
    return true;
}

bool CUsbThread::StartWatchIfIdle(HWND target, HWND reply, const std::string& vidFilter,
                                  const std::string& pidFilter) {
    Begin(Request{target, reply, vidFilter, pidFilter}, false);
    return true;
}

void CUsbThread::Begin(Request request, bool rescanWhileBusy) {
    {
        std::lock_guard lock(m_mutex);
        if (m_passActive) {
            if (!rescanWhileBusy)
                return;
            m_request = std::move(request);
            // A restart asked for after a stop: the rescan must not see that stop.
            m_rescan = true;
            m_stopEvent.Reset();
            return;
        }
        m_request = std::move(request);
        m_passActive = true;
    }
    if (!Start()) {
        std::lock_guard lock(m_mutex);
        m_passActive = false;
    }
}

void CUsbThread::DeviceRemoved(const std::string& devicePath) {
    const std::string path = AsciiLower(devicePath);
    Certs certs;
    {
        std::lock_guard lock(m_devicesMutex);
        ++m_removals[path];
        auto it = m_certs.find(path);
        if (it == m_certs.end())
            return;
        certs = std::move(it->second);
        m_certs.erase(it);
    }
    Unregister(certs);
}

uint64_t CUsbThread::Removals(const std::string& path) {
    std::lock_guard lock(m_devicesMutex);
    auto it = m_removals.find(path);
    return it == m_removals.end() ? 0 : it->second;
}

void CUsbThread::Registered(const std::string& path, uint64_t removals, Certs certs) {
    // Listed before the lock is taken: a removal seen after the listing moves the count.
    auto listed = ListedDevices();
    const bool gone = listed && !listed->count(path);
    {
        std::lock_guard lock(m_devicesMutex);
        Certs& recorded = m_certs[path];
        // Kept from earlier passes: a certificate registered again replaces itself and is no
        // longer new, but it is still this device's.
        certs.insert(recorded.begin(), recorded.end());
        auto it = m_removals.find(path);
        if (!gone && (it == m_removals.end() ? 0 : it->second) == removals) {
            recorded = std::move(certs);
            return;
        }
        m_certs.erase(path);
    }
    Unregister(certs);
}

void CUsbThread::ForgetGoneDevices() {
    auto listed = ListedDevices();
    if (!listed)
        return;  // an unreadable listing says nothing about the devices
    Certs certs;
    {
        std::lock_guard lock(m_devicesMutex);
        for (auto it = m_certs.begin(); it != m_certs.end();) {
            if (listed->count(it->first)) {
                ++it;
                continue;
            }
            certs.insert(it->second.begin(), it->second.end());
            it = m_certs.erase(it);
        }
    }
    Unregister(certs);
}

int CUsbThread::Run() {
    for (;;) {
        Request request;
        {
            std::lock_guard lock(m_mutex);
            request = m_request;
            m_rescan = false;
        }
        Pass(request);
        // Also after a pass that ended early: a token pulled during it leaves nothing behind.
        ForgetGoneDevices();
        std::lock_guard lock(m_mutex);
        if (!m_rescan || StopRequested()) {
            m_passActive = false;
            ClearRunning();
            return 0;
        }
    }
}

void CUsbThread::Pass(const Request& request) {
    if (StopRequested())
        return;
    DeleteIssuerHardwareCerts(kIssuer);
    if (m_stopEvent.Wait(m_settleMs))
        return;
    std::vector<std::string> paths;
    if (!CUtil::EnumDeviceInterfaces(kInterfaceClass, paths))
        return;
    for (const auto& path : paths) {
        if (StopRequested())
            return;
        const std::string vid = CUtil::GetVidFromPath(path);
        const std::string pid = CUtil::GetPidFromPath(path);
        if (!request.vidFilter.empty() && request.vidFilter != vid && !request.pidFilter.empty() &&
            request.pidFilter != pid)
            continue;
        if (m_tokens.FindPathByVidPid(vid, pid).empty())
            continue;
        const std::string key = AsciiLower(path);
        const uint64_t removals = Removals(key);
        const Certs before = MyCerts();
        if (vid == "055c" || pid == "e618") {
            m_tokens.Open(vid, pid, 1);
            m_tokens.RegistCert();
        }
        m_tokens.Open(vid, pid, 0);
        if (!(vid == "155b" && pid == "8003"))
            m_tokens.RegistCert();
        Certs added;
        const Certs after = MyCerts();
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                            std::inserter(added, added.end()));
        Registered(key, removals, std::move(added));
        // Opened again so that the model's store lists hold the certificates just registered.
        m_tokens.Open(vid, pid, 0);
        // Sent, so the target handles this token (and may use the model) before the next opens.
        zeva::platform::SendMessage(request.target, WM_KEY_INSERTED,
                                    reinterpret_cast<zeva::platform::WPARAM>(vid.c_str()),
                                    static_cast<zeva::platform::LPARAM>(request.reply));
    }
}

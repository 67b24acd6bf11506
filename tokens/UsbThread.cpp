#include "tokens/UsbThread.h"

#include <utility>
#include <vector>

#include "foundation/Util.h"
#include "tokens/CertStoreHelpers.h"

using zeva::platform::HWND;

namespace {

constexpr char kInterfaceClass[] = "{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
constexpr char kIssuer[] = "ZEVA";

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

int CUsbThread::Run() {
    for (;;) {
        Request request;
        {
            std::lock_guard lock(m_mutex);
            request = m_request;
            m_rescan = false;
        }
        Pass(request);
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
        if (vid == "055c" || pid == "e618") {
            m_tokens.Open(vid, pid, 1);
            m_tokens.RegistCert();
        }
        m_tokens.Open(vid, pid, 0);
        if (!(vid == "155b" && pid == "8003"))
            m_tokens.RegistCert();
        // Opened again so that the model's store lists hold the certificates just registered.
        m_tokens.Open(vid, pid, 0);
        // Sent, so the target handles this token (and may use the model) before the next opens.
        zeva::platform::SendMessage(request.target, WM_KEY_INSERTED,
                                    reinterpret_cast<zeva::platform::WPARAM>(vid.c_str()),
                                    static_cast<zeva::platform::LPARAM>(request.reply));
    }
}

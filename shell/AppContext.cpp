#include "shell/AppContext.h"

#include <cstring>
#include <filesystem>

#include "foundation/AppSettings.h"
#include "foundation/Constants.h"
#include "foundation/HttpClient.h"
#include "foundation/Util.h"
#include "platform/paths/Paths.h"
#include "platform/registry/Registry.h"

using namespace zeva::platform;
namespace fs = std::filesystem;

CAppContext::CAppContext()
    : m_heartBeat(this),
      m_getChannelList(this),
      m_login(this),
      m_logout(this),
      m_getPage(this),
      m_getMsg(this),
      m_getServiceList(this),
      m_getRecommendAppList(this),
      m_refreshProbe(this),
      m_initThread(this) {
    for (auto& worker : m_callChannel)
        worker = std::make_unique<CHttpCallChannel>(this);
    m_serviceCalls = std::make_unique<CServiceCallQueue>(this);
    ReadVersion();
    m_states[0] = std::make_unique<CInited>(this);
    m_states[1] = std::make_unique<CNetDisconnectState>(this);
    m_states[2] = std::make_unique<CNetConnectState>(this);
    m_stateIndex = 0;
}

CAppContext::~CAppContext() {
    // Workers use the members below them; none may run while those go away.
    StopWorkers();
    m_pState = nullptr;
    for (auto& state : m_states)
        state.reset();
}

void CAppContext::StopWorkers() {
    // The start-up thread starts the heartbeat as its last step, and the heartbeat starts the
    // poller: each starter stops before what it starts, or a pass ending meanwhile would leave a
    // worker running after this returns.
    m_initThread.StopAndWait();
    m_heartBeat.StopAndAbort();
    // A sequence still waiting for its log-in starts nothing more.
    m_connectSequence.Cancel();
    m_refreshProbe.StopAndWait();
    // Bounded: a watcher pass may be sending its token message to a window of this (the UI)
    // thread, which cannot answer while it waits here. Such a pass ends once the windows have
    // gone (its send then returns); the watcher's own destructor waits for it.
    m_usbThread.Stop();
    m_login.StopAndAbort();
    m_getChannelList.StopAndAbort();
    m_getPage.StopAndAbort();
    m_logout.StopAndAbort();
    m_getMsg.StopAndAbort();
    m_getServiceList.StopAndAbort();
    m_getRecommendAppList.StopAndAbort();
    for (auto& worker : m_callChannel)
        worker->StopAndAbort();
    if (m_serviceCalls)
        m_serviceCalls->StopAndAbort();
    // Its stop also ends a transfer in progress.
    m_delayCertThread.StopAndWait();
}

int CAppContext::CreateDataDirs() {
    std::string appData = CUtil::GetAppDataFolder();
    auto create = [](const std::string& text) -> int {
        std::optional<fs::path> native = NativePath(text);
        std::error_code ec;
        if (!native)
            return 0;
        if (fs::is_directory(*native, ec))
            return -1;  // nothing to do
        return fs::create_directory(*native, ec) ? 1 : 0;
    };
    int result = create(appData);
    if (result >= 0)
        return result;
    result = 0;
    int r = create(appData + "ZEVA\\");
    if (r >= 0)
        result = r;
    r = create(CUtil::GetAppFolder());
    if (r >= 0)
        result = r;
    return result;
}

void CAppContext::ReadVersion() {
    Registry reg;
    std::string key = std::string(REG_APP_KEY) + APP_NAME;
    if (!reg.KeyExists(RegRoot::LocalMachine, key))
        return;
    char buffer[512] = {0};
    uint32_t size = sizeof(buffer) - 1;
    if (reg.ReadValue(RegRoot::LocalMachine, key, "Version", buffer, size) == RegStatus::Ok)
        m_version.assign(buffer, strnlen(buffer, size));
    else
        m_version = BUILTIN_VERSION;
}

void CAppContext::SetMainWnd(HWND wnd) {
    m_pMainWnd.store(wnd);
    for (auto& state : m_states)
        state->m_pMainWnd = wnd;
    m_pState = m_states[0].get();
}

int CAppContext::OnDisconnected() {
    return m_pState ? m_pState->OnDisconnected() : 1;
}

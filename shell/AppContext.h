// CAppContext: the process-wide shared state of the program.
//
// It owns the platform workers, the heartbeat and the start-up thread, the channel-call workers of
// the five pages, the channel list and the recommended-applications channel, the session cookie,
// the reachable flag and the connection states. The main window, the workers and the plug-in
// service reach it; it is made before the application object and outlives every window and worker.
//
// Still to join it as its part arrives: the renewal worker.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/Util.h"
#include "platform/window/Message.h"
#include "plugin/PluginSessions.h"
#include "portal/Channels.h"
#include "portal/InitThread.h"
#include "portal/States.h"
#include "portal/Workers.h"
#include "shell/ServiceCalls.h"
#include "tokens/UKeyTypeThread.h"
#include "tokens/UsbThread.h"

class CAppContext {
public:
    CAppContext();
    virtual ~CAppContext();
    CAppContext(const CAppContext&) = delete;
    CAppContext& operator=(const CAppContext&) = delete;

    // Creates the roaming folder or, when it exists, its "ZEVA" and application folders. Nonzero
    // when the last creation attempted succeeded, 0 when none was needed or it failed.
    int CreateDataDirs();
    // m_version from HKLM "SOFTWARE\ZEVA\App\ZEVA-MOLT" "Version".
    void ReadVersion();
    // Stores the main window here and in the three states; CInited becomes current.
    void SetMainWnd(zeva::platform::HWND wnd);
    void ChangeState(int index) {
        if (index < 0 || index > 2)
            return;
        m_pState = m_states[index].get();
        m_stateIndex = index;
    }
    int OnDisconnected();

    std::string GetSessionCookie() {
        std::lock_guard<std::mutex> guard(m_cookieLock);
        return m_sessionCookie;
    }
    void SetSessionCookie(const std::string& cookie) {
        std::lock_guard<std::mutex> guard(m_cookieLock);
        m_sessionCookie = cookie;
    }

    // Is the platform server reachable? The probe of the settings' interface server unless a test
    // put another in m_probe.
    bool IsServerOnline() { return m_probe ? m_probe() : CUtil::IsServerOnline(); }
    // Removes the expired plug-in sessions (the poller calls it after every pass). Their objects
    // are released later on the UI thread, where they were made (CPluginSessions::ReleaseSwept).
    void PurgeSessions() {
        m_sessions.PurgeSessions();
        if (m_afterSweep)
            m_afterSweep();
    }

    // Stops the heartbeat, the start-up thread and every platform worker, aborting transfers that
    // outlast the stop wait. The exit calls it before the settings are released.
    void StopWorkers();

    std::atomic<zeva::platform::HWND> m_pMainWnd{0};
    CHttpHeartBeat m_heartBeat;
    CHttpGetChannelList m_getChannelList;
    CHttpLogin m_login;
    CHttpLogout m_logout;
    CHttpGetPage m_getPage;
    CHttpGetMsg m_getMsg;
    CHttpGetServiceList m_getServiceList;
    CHttpGetRecommendAppList m_getRecommendAppList;
    std::string m_sessionCookie;  // read and written only under m_cookieLock
    std::mutex m_cookieLock;
    CUsbThread m_usbThread;
    CInitThread m_initThread;
    // Built, never started.
    CUKeyTypeThread m_keyTypeThread;
    std::unique_ptr<CHttpCallChannel> m_callChannel[5];
    // The reports of tile clicks, made on this worker's thread; stopped with the others.
    std::unique_ptr<CServiceCallQueue> m_serviceCalls;
    CChannelList m_channelList;
    // Its services are guarded by m_channelList's lock as well.
    ChannelInfo m_recommendChannel;
    std::string m_registerUrl;
    std::string m_version;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_loginAnswered{false};
    std::atomic<bool> m_startHidden{false};
    // The plug-in session tables with their one lock.
    CPluginSessions m_sessions;
    CState* m_pState = nullptr;
    std::unique_ptr<CState> m_states[3];
    int m_stateIndex = 0;

    // Held by every log-in request, so the poller's re-login never overlaps the log-in worker.
    std::mutex m_loginLock;
    // How long the connect sequence waits for the log-in.
    std::atomic<uint32_t> m_loginWaitMs{10000};

    // Replaceable for tests, set before any worker starts.
    std::function<bool()> m_probe;
    std::function<void()> m_afterSweep;  // observes each sweep
};

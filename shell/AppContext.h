// CAppContext: the process-wide shared state of the program.
//
// It owns the platform workers, the heartbeat and the start-up thread, the channel-call workers of
// the five pages, the channel list and the recommended-applications channel, the session cookie,
// the reachable flag, the connection states and the certificate renewal worker. It is made before
// the application object and outlives every window and worker.
//
// The platform workers reach it through CPortalContext, the interface the platform client
// declares; the application object, the main window and its pages through the members below.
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
#include "portal/ConnectSequence.h"
#include "portal/InitThread.h"
#include "portal/PortalContext.h"
#include "portal/States.h"
#include "portal/Workers.h"
#include "shell/ServiceCalls.h"
#include "tokens/DelayCertThread.h"
#include "tokens/UKeyTypeThread.h"
#include "tokens/UsbThread.h"

class CAppContext : public CPortalContext {
public:
    CAppContext();
    ~CAppContext() override;
    CAppContext(const CAppContext&) = delete;
    CAppContext& operator=(const CAppContext&) = delete;

    // Creates the roaming folder or, when it exists, its "ZEVA" and application folders. Nonzero
    // when the last creation attempted succeeded, 0 when none was needed or it failed.
    int CreateDataDirs();
    // m_version from HKLM "SOFTWARE\ZEVA\App\ZEVA-MOLT" "Version".
    void ReadVersion();
    // Stores the main window here and in the three states; CInited becomes current.
    void SetMainWnd(zeva::platform::HWND wnd);
    void ChangeState(int index) override {
        if (index < 0 || index > 2)
            return;
        m_pState = m_states[index].get();
        m_stateIndex = index;
    }
    int OnDisconnected();

    // ---- CPortalContext ----
    zeva::platform::HWND MainWnd() const override { return m_pMainWnd.load(); }
    std::string GetSessionCookie() override {
        std::lock_guard<std::mutex> guard(m_cookieLock);
        return m_sessionCookie;
    }
    void SetSessionCookie(const std::string& cookie) override {
        std::lock_guard<std::mutex> guard(m_cookieLock);
        m_sessionCookie = cookie;
    }
    std::mutex& LoginLock() override { return m_loginLock; }
    void SetLoginAnswered() override { m_loginAnswered.store(true); }
    uint32_t LoginWaitMs() const override { return m_loginWaitMs.load(); }
    // Is the platform server reachable? The probe of the settings' interface server unless a test
    // put another in m_probe.
    bool IsServerOnline() override { return m_probe ? m_probe() : CUtil::IsServerOnline(); }
    bool IsConnected() const override { return m_connected.load(); }
    void SetConnected(bool connected) override { m_connected.store(connected); }
    CChannelList& Channels() override { return m_channelList; }
    ChannelInfo& RecommendChannel() override { return m_recommendChannel; }
    CHttpLogin& LoginWorker() override { return m_login; }
    CHttpGetChannelList& ChannelListWorker() override { return m_getChannelList; }
    CHttpGetPage& NoticePageWorker() override { return m_getPage; }
    CHttpGetMsg& EventMsgWorker() override { return m_getMsg; }
    CHttpHeartBeat& HeartBeat() override { return m_heartBeat; }
    CConnectSequence& ConnectSequence() override { return m_connectSequence; }
    // Their objects are released later on the UI thread, where they were made
    // (CPluginSessions::ReleaseSwept).
    void PurgeSessions() override { m_sessions.PurgeSessions(); }

    // Stops the heartbeat, the start-up thread and every platform worker, aborting transfers that
    // outlast the stop wait. The exit calls it before the settings are released.
    void StopWorkers();

    // ---- What the application object and the main window use ----
    CInitThread& InitThread() { return m_initThread; }
    // The refresh command's reachability probe.
    CReachabilityProbe& RefreshProbe() { return m_refreshProbe; }
    CUsbThread& UsbThread() { return m_usbThread; }
    // The channel-call worker of page `index` (0 to 4).
    CHttpCallChannel& ChannelCall(int index) { return *m_callChannel[index]; }
    CHttpGetServiceList& ServiceListWorker() { return m_getServiceList; }
    CHttpGetRecommendAppList& RecommendAppListWorker() { return m_getRecommendAppList; }
    // The current connection state; null before the main window exists.
    CState* CurrentState() const { return m_pState; }
    const std::string& Version() const { return m_version; }
    bool StartHidden() const { return m_startHidden.load(); }
    void SetStartHidden(bool hidden) { m_startHidden.store(hidden); }
    // The plug-in session tables with their one lock.
    CPluginSessions& Sessions() { return m_sessions; }
    // The worker that reports tile clicks to the platform server.
    CServiceCallQueue& ServiceCalls() { return *m_serviceCalls; }

protected:
    // The parts themselves. Tests reach them through a subclass of their own
    // (tests/support/TestAppContext.h); the program goes through the members above.

    std::atomic<zeva::platform::HWND> m_pMainWnd{0};
    CHttpHeartBeat m_heartBeat;
    CHttpGetChannelList m_getChannelList;
    CHttpLogin m_login;
    CHttpLogout m_logout;
    CHttpGetPage m_getPage;
    CHttpGetMsg m_getMsg;
    CHttpGetServiceList m_getServiceList;
    CHttpGetRecommendAppList m_getRecommendAppList;
    CReachabilityProbe m_refreshProbe;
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

    // After the log-in worker, whose pass its waiter watches: it goes first.
    CConnectSequence m_connectSequence{this};

    // Built last: it tells a missing certificate component once the rest of the context exists.
    CDelayCertThread m_delayCertThread;
};

// Connection states and the heartbeat.
//
// The shared context holds three state objects (0 CInited, 1 CNetDisconnectState,
// 2 CNetConnectState). The main window's handler of WM_NET_STATE_CHANGED calls the current
// state's OnConnected or OnDisconnected; the heartbeat probes the server periodically.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/window/Message.h"
#include "portal/AsyncHttp.h"

class CPortalContext;
using zeva::platform::HWND;

class CState {
public:
    explicit CState(CPortalContext* context);
    virtual ~CState() = default;
    virtual int OnDisconnected() { return 1; }
    virtual int OnConnected() { return 1; }

    HWND m_pMainWnd = 0;
    CPortalContext* m_pContext;
};

class CInited : public CState {
public:
    using CState::CState;
    ~CInited() override = default;
};

class CNetDisconnectState : public CState {
public:
    using CState::CState;
    int OnDisconnected() override;
    int OnConnected() override;
};

class CNetConnectState : public CState {
public:
    using CState::CState;
    int OnDisconnected() override;
    int OnConnected() override;
    virtual int OnHeartbeat();
};

// Login, channel list, notice page and poll (CConnectSequence); on the UI thread. Shared by both
// net states, as is the disconnect step.
int RunConnectSequence(CState& state);
int RunDisconnectStep(CState& state);

// The periodic reachability check. It makes no request of its own.
class CHttpHeartBeat : public CAsyncHTTP {
public:
    static constexpr uint32_t kPeriodMs = 20000;

    explicit CHttpHeartBeat(CPortalContext* context) : m_pContext(context) {}
    ~CHttpHeartBeat() override { StopAndAbort(); }
    bool Start(HWND owner);

    // Tests shorten the period; set before Start.
    void SetPeriod(uint32_t ms) { m_periodMs.store(ms); }

protected:
    int Run() override;

    CPortalContext* m_pContext;
    std::atomic<HWND> m_owner{0};
    std::atomic<uint32_t> m_periodMs{kPeriodMs};
};

// One reachability probe on a worker, for a command that must not hold the UI thread for the
// probe's seconds of HTTP. The result is posted to the owner as `message`, wParam 1 when the
// server answered, 0 when not; a Start while a probe runs changes nothing.
class CReachabilityProbe : public CThread {
public:
    explicit CReachabilityProbe(CPortalContext* context) : m_pContext(context) {}
    ~CReachabilityProbe() override { StopAndWait(); }
    bool Start(HWND owner, zeva::platform::UINT message);

protected:
    int Run() override;
    CPortalContext* m_pContext;
    std::atomic<HWND> m_owner{0};
    std::atomic<zeva::platform::UINT> m_message{0};
};

/*
 * Reacts to the platform server becoming reachable or unreachable. CHttpHeartBeat::Run notices a
 * change, stores it and sends WM_NET_STATE_CHANGED; the net states answer by beginning the shared
 * connect sequence or by making the disconnected state current. CReachabilityProbe makes a single
 * probe and only posts its result, leaving the stored reachability alone.
 */
#include "portal/States.h"

#include "portal/ConnectSequence.h"
#include "portal/PortalContext.h"
#include "portal/PortalMessages.h"
#include "portal/Workers.h"

using namespace zeva::platform;

CState::CState(CPortalContext* context) : m_pMainWnd(context->MainWnd()), m_pContext(context) {}

int RunConnectSequence(CState& state) {
    // Neither the wait's outcome nor the log-in's is consulted: the rest starts regardless, from
    // the event loop.
    state.m_pContext->ConnectSequence().Begin(state.m_pMainWnd);
    return 1;
}

int RunDisconnectStep(CState& state) {
    // Noted first, so that a sequence still waiting for its log-in does not replace state 1 with
    // state 2 later.
    state.m_pContext->ConnectSequence().NoteDisconnected();
    state.m_pContext->ChangeState(1);
    return 1;
}

int CNetDisconnectState::OnDisconnected() {
    return RunDisconnectStep(*this);
}

int CNetDisconnectState::OnConnected() {
    return RunConnectSequence(*this);
}

int CNetConnectState::OnDisconnected() {
    return RunDisconnectStep(*this);
}

int CNetConnectState::OnConnected() {
    return RunConnectSequence(*this);
}

int CNetConnectState::OnHeartbeat() {
    m_pContext->EventMsgWorker().AllowRestart();
    m_pContext->EventMsgWorker().Start(m_pMainWnd);
    return 1;
}

bool CHttpHeartBeat::Start(HWND owner) {
    if (!IsRunning())
        m_owner.store(owner);
    return CThread::Start();
}

int CHttpHeartBeat::Run() {
    // The first wait is zero, so the first probe runs at once; later ones follow a full period
    // after the previous pass ended.
    uint32_t wait = 0;
    while (!m_stopEvent.Wait(wait)) {
        wait = m_periodMs.load();
        bool reachable = m_pContext->IsServerOnline();
        // A stop during the probe discards its result, so no message is sent to a window that may
        // be closing.
        if (m_stopEvent.IsSet())
            break;
        if (reachable) {
            // A temporary state, so the event poll is restarted at every successful probe,
            // whichever state is current.
            CNetConnectState probe(m_pContext);
            probe.OnHeartbeat();
        }
        if (reachable != m_pContext->IsConnected()) {
            // Stored before the message, so that the handler already sees the new value.
            m_pContext->SetConnected(reachable);
            HWND owner = m_owner.load();
            if (owner)
                SendMessage(owner, WM_NET_STATE_CHANGED, 0, 0);
        }
    }
    return 0;
}

bool CReachabilityProbe::Start(HWND owner, UINT message) {
    if (!IsRunning()) {
        m_owner.store(owner);
        m_message.store(message);
    }
    return CThread::Start();
}

int CReachabilityProbe::Run() {
    bool reachable = m_pContext->IsServerOnline();
    // Read before ClearRunning, after which a new Start may overwrite both.
    HWND owner = m_owner.load();
    UINT message = m_message.load();
    bool stopped = m_stopEvent.IsSet();
    // A refresh asked for while the result is on its way starts a probe of its own.
    ClearRunning();
    if (!stopped)
        PostMessage(owner, message, reachable ? 1 : 0, 0);
    return 0;
}

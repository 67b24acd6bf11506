#include "portal/States.h"

#include "portal/PortalContext.h"
#include "portal/PortalMessages.h"
#include "portal/Workers.h"

using namespace zeva::platform;

CState::CState(CPortalContext* context) : m_pMainWnd(context->MainWnd()), m_pContext(context) {}

int RunConnectSequence(CState& state) {
    CPortalContext* ctx = state.m_pContext;
    ctx->LoginWorker().Start();
    // Neither the wait's outcome nor the log-in's is consulted: the rest starts regardless.
    ctx->LoginWorker().WaitForEnd(ctx->LoginWaitMs());
    ctx->ChannelListWorker().Start(state.m_pMainWnd);
    ctx->NoticePageWorker().Start(state.m_pMainWnd);
    ctx->EventMsgWorker().Start(state.m_pMainWnd);
    ctx->ChangeState(2);
    return 1;
}

int CNetDisconnectState::OnDisconnected() {
    m_pContext->ChangeState(1);
    return 1;
}

int CNetDisconnectState::OnConnected() {
    return RunConnectSequence(*this);
}

int CNetConnectState::OnDisconnected() {
    m_pContext->ChangeState(1);
    return 1;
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
    uint32_t wait = 0;
    while (!m_stopEvent.Wait(wait)) {
        wait = m_periodMs.load();
        bool reachable = m_pContext->IsServerOnline();
        if (m_stopEvent.IsSet())
            break;
        if (reachable) {
            CNetConnectState probe(m_pContext);
            probe.OnHeartbeat();
        }
        if (reachable != m_pContext->IsConnected()) {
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
    HWND owner = m_owner.load();
    UINT message = m_message.load();
    bool stopped = m_stopEvent.IsSet();
    // A refresh asked for while the result is on its way starts a probe of its own.
    ClearRunning();
    if (!stopped)
        PostMessage(owner, message, reachable ? 1 : 0, 0);
    return 0;
}

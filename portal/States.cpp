#include "portal/States.h"

#include "portal/PortalMessages.h"
#include "shell/AppContext.h"

using namespace zeva::platform;

CState::CState(CAppContext* context) : m_pMainWnd(context->m_pMainWnd.load()), m_pContext(context) {}

int RunConnectSequence(CState& state) {
    CAppContext* ctx = state.m_pContext;
    ctx->m_login.Start();
    // Neither the wait's outcome nor the log-in's is consulted: the rest starts regardless.
    ctx->m_login.WaitForEnd(ctx->m_loginWaitMs.load());
    ctx->m_getChannelList.Start(state.m_pMainWnd);
    ctx->m_getPage.Start(state.m_pMainWnd);
    ctx->m_getMsg.Start(state.m_pMainWnd);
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
    m_pContext->m_getMsg.AllowRestart();
    m_pContext->m_getMsg.Start(m_pMainWnd);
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
        if (reachable != m_pContext->m_connected.load()) {
            m_pContext->m_connected.store(reachable);
            HWND owner = m_owner.load();
            if (owner)
                SendMessage(owner, WM_NET_STATE_CHANGED, 0, 0);
        }
    }
    return 0;
}

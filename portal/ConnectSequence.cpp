#include "portal/ConnectSequence.h"

#include <algorithm>

#include "portal/PortalContext.h"
#include "portal/Workers.h"

using namespace zeva::platform;

namespace {

// The sequence's own window receives only this: the waiter's pass is over.
constexpr UINT kWaitEnded = WM_USER + 1;
// How soon the waiter notices a stop while the log-in still runs.
constexpr uint32_t kSliceMs = 100;

}  // namespace

CConnectSequence::CConnectSequence(CPortalContext* context) : m_context(context) {}

CConnectSequence::~CConnectSequence() {
    Cancel();
    if (m_window)
        DestroyMessageWindow(m_window);
}

void CConnectSequence::Begin(HWND mainWnd) {
    m_mainWnd = mainWnd;
    m_disconnected = false;
    CHttpLogin& login = m_context->LoginWorker();
    // A pass that still runs is joined: Start then starts nothing, and the wait under way (or
    // the one begun below) applies to that pass.
    const bool joined = m_waiting && login.IsRunning();
    login.Start();
    if (joined)
        return;
    m_deadline.store(
        (Clock::now() + std::chrono::milliseconds(m_context->LoginWaitMs())).time_since_epoch().count());
    if (m_waiting)
        return;  // the waiter's report finds the new pass running and waits for it
    if (!m_window)
        m_window = CreateMessageWindow(this);
    m_waiting = true;
    StartWaiter();
}

void CConnectSequence::Cancel() {
    m_waiting = false;
    m_waiter.StopAndWait();
}

void CConnectSequence::StartWaiter() {
    // Its thread could not be made: the wait is over at once, as for a log-in that never started.
    if (!m_waiter.Start())
        PostMessage(m_window, kWaitEnded, 0, 0);
}

int CConnectSequence::Waiter::Run() {
    CHttpLogin& login = m_owner.m_context->LoginWorker();
    while (!m_stopEvent.IsSet()) {
        // Read each time: a connect that starts a new pass meanwhile gives it a limit of its own.
        const Clock::time_point deadline{Clock::duration(m_owner.m_deadline.load())};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || login.WaitForEnd(static_cast<uint32_t>(std::min<long long>(left, kSliceMs))))
            break;
    }
    const bool stopped = m_stopEvent.IsSet();
    // Cleared before the report, so that the handler can start the next wait at once.
    ClearRunning();
    if (!stopped)
        PostMessage(m_owner.m_window, kWaitEnded, 0, 0);
    return 0;
}

LRESULT CConnectSequence::HandleMessage(HWND, UINT msg, WPARAM, LPARAM) {
    if (msg == kWaitEnded)
        OnWaitEnded();
    return 0;
}

void CConnectSequence::OnWaitEnded() {
    if (!m_waiting)
        return;  // cancelled while the report was on its way
    // A connect that came after the pass had ended started another one: wait for that, up to its
    // own limit.
    const Clock::time_point deadline{Clock::duration(m_deadline.load())};
    if (!m_context->LoginWorker().WaitForEnd(0) && Clock::now() < deadline) {
        StartWaiter();
        return;
    }
    m_waiting = false;
    m_context->ChannelListWorker().Start(m_mainWnd);
    m_context->NoticePageWorker().Start(m_mainWnd);
    m_context->EventMsgWorker().Start(m_mainWnd);
    if (!m_disconnected)
        m_context->ChangeState(2);
}

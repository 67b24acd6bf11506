#include "foundation/Thread.h"

#include <cassert>
#include <chrono>
#include <system_error>

namespace {
constexpr std::chrono::milliseconds kStopWait(CThread::kStopWaitMs);
}

CThread::~CThread() {
    // A worker that follows the rule has already waited for its body in its own destructor.
    // Waiting here still keeps this object alive under a body that began late, but the
    // subclass's part is gone by now.
#ifndef NDEBUG
    {
        std::lock_guard<std::mutex> lock(m_state);
        assert(!m_bodyActive && "a worker's destructor must call StopAndWait()");
    }
#endif
    StopAndWait();
}

bool CThread::OnWorkerThread() const {
    return m_thread.get_id() == std::this_thread::get_id();
}

void CThread::ThreadProc(CThread* self) {
    self->Run();
    std::lock_guard<std::mutex> lock(self->m_state);
    self->m_bodyActive = false;
    self->m_bodyEnded.notify_all();
}

bool CThread::Start() {
    std::lock_guard<std::mutex> control(m_control);
    std::unique_lock<std::mutex> state(m_state);

    if (m_running.load()) {
        if (!m_restartable.load() || m_bodyActive)
            return true;
    } else if (m_bodyActive) {
        if (OnWorkerThread())
            return false;
        if (!m_bodyEnded.wait_for(state, kStopWait, [this] { return !m_bodyActive; }))
            return false;
    }
    // The earlier run's body has returned: release its thread before making the next one.
    if (m_thread.joinable())
        m_thread.join();

    m_stopRequested.store(false);
    m_stopEvent.Reset();
    m_wakeEvent.Reset();
    // Set before the body can begin, so that a body clearing its own flag is never overwritten.
    m_running.store(true);
    m_bodyActive = true;
    try {
        m_thread = std::thread(&CThread::ThreadProc, this);
    } catch (const std::system_error&) {
        m_bodyActive = false;
        m_running.store(false);
        return false;
    }
    return true;
}

void CThread::Stop() {
    std::lock_guard<std::mutex> control(m_control);
    if (!m_running.load())
        return;
    m_stopRequested.store(true);
    m_stopEvent.Set();
    std::unique_lock<std::mutex> state(m_state);
    if (!OnWorkerThread())
        m_bodyEnded.wait_for(state, kStopWait, [this] { return !m_bodyActive; });
    if (!m_bodyActive && m_thread.joinable())
        m_thread.join();
    m_running.store(false);
}

void CThread::StopAndWait() {
    Stop();
    std::lock_guard<std::mutex> control(m_control);
    std::unique_lock<std::mutex> state(m_state);
    m_bodyEnded.wait(state, [this] { return !m_bodyActive; });
    if (m_thread.joinable())
        m_thread.join();
}

bool CThread::WaitForEnd(uint32_t ms) {
    std::unique_lock<std::mutex> state(m_state);
    if (!m_bodyActive)
        return true;
    if (OnWorkerThread())
        return false;
    if (ms == kInfinite) {
        m_bodyEnded.wait(state, [this] { return !m_bodyActive; });
        return true;
    }
    return m_bodyEnded.wait_for(state, std::chrono::milliseconds(ms), [this] { return !m_bodyActive; });
}

void CThread::SetWakeEvent() {
    if (m_running.load())
        m_wakeEvent.Set();
}

void CThread::ResetWakeEvent() {
    if (m_running.load())
        m_wakeEvent.Reset();
}

#include "shell/ServiceCalls.h"

bool CServiceCallQueue::Post(const ServiceInfo& service) {
    bool start = false;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        if (m_waiting.size() >= kMaxWaiting)
            return false;
        m_waiting.push_back(service);
        start = !m_active;
        m_active = true;
    }
    // A run that has just emptied the queue is only returning; Start waits those moments out.
    return !start || CThread::Start();
}

std::size_t CServiceCallQueue::Waiting() const {
    std::lock_guard<std::mutex> guard(m_queueLock);
    return m_waiting.size();
}

int CServiceCallQueue::Run() {
    SetInterfaceServer();
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(m_queueLock);
            if (m_waiting.empty() || IsStopRequested()) {
                m_waiting.clear();
                // Cleared together, so a Post after this starts a new run instead of relying on
                // this one.
                ClearRunning();
                m_active = false;
                return 0;
            }
            m_service = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        const std::unique_lock<std::mutex> sending = TakeSessionCookie();
        CallService();
    }
}

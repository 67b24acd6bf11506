// CServiceCallQueue: reports the services the user opens from the tiles to the platform server,
// one after the other on its own thread, so that a click never waits for the server.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>

#include "portal/Workers.h"

class CServiceCallQueue : public CHttpCallService {
public:
    // Reports that wait beyond this are dropped: a server that stalls must not make clicks pile up.
    static constexpr std::size_t kMaxWaiting = 32;

    explicit CServiceCallQueue(CPortalContext* context) : CHttpCallService(context) {}
    ~CServiceCallQueue() override { StopAndAbort(); }

    // Queues the report of a copy of `service` and returns at once; false when it was dropped.
    bool Post(const ServiceInfo& service);
    std::size_t Waiting() const;

protected:
    int Run() override;

private:
    mutable std::mutex m_queueLock;
    std::deque<ServiceInfo> m_waiting;
    bool m_active = false;  // a run takes from m_waiting until it is empty
};

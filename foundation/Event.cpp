/*
 * A flag under a mutex, with a condition variable that wakes every waiter; both waits recheck the
 * flag under the lock, so a spurious wakeup never ends a wait early.
 */
#include "foundation/Event.h"

#include <chrono>

void CEvent::Set() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = true;
    m_cv.notify_all();
}

void CEvent::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = false;
}

bool CEvent::IsSet() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_set;
}

bool CEvent::Wait(uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (ms == kInfinite) {
        m_cv.wait(lock, [this] { return m_set; });
        return true;
    }
    return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_set; });
}

// CEvent: a small manual-reset event, the stand-in for the system's event objects.
//
// Once set it stays set, and every wait returns at once, until Reset. Workers use it for their
// stop and wake events; any other code may use it where one thread signals another.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class CEvent {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    explicit CEvent(bool initiallySet = false) : m_set(initiallySet) {}
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;

    // Waits until the event is set or `ms` milliseconds have passed (kInfinite: no limit; 0: a
    // test without waiting). True when the event is set.
    bool Wait(uint32_t ms = kInfinite);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set;
};

// CThread: the base of the program's worker threads.
//
// One object runs its body (`Run`) once per start on a thread of its own. The owner asks the body
// to finish through the stop event; the body watches that event between its steps (a zero-timeout
// `m_stopEvent.Wait(0)`, or the event as the timed wait of a periodic loop).
//
// Guarantees every worker relies on:
//  - Two bodies of one object never execute at the same time, also after a Stop that timed out.
//  - Stop waits at most kStopWaitMs for the body and returns; the thread is never killed.
//  - The object is never freed under a running body: destruction waits for the body to return,
//    without limit.
//
// The rule for subclasses: the body calls virtual members of the subclass and uses its fields, so
// the base destructor runs too late to wait for it. Every worker's destructor therefore calls
// StopAndWait() as its first statement, even when it has nothing else to do:
//
//     CMyWorker::~CMyWorker() { StopAndWait(); }
//
// A body never destroys its own object.
//
// A body that does one pass and may be started again calls ClearRunning() as its last step; an
// owner that restarts a body which keeps the flag set calls AllowRestart() once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "foundation/Event.h"

class CThread {
public:
    static constexpr uint32_t kStopWaitMs = 3000;
    static constexpr uint32_t kInfinite = CEvent::kInfinite;

    CThread() = default;
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Begins a run: resets the stop and wake events, sets the running flag and starts the thread.
    //  - Running flag set, not restartable: does nothing and returns true.
    //  - Running flag set, restartable: while the earlier body still executes, does nothing and
    //    returns true; once it has returned, begins a new run.
    //  - Running flag clear while an earlier body still executes (its Stop timed out, or it has
    //    cleared its flag and is returning): waits up to kStopWaitMs for it; false, with nothing
    //    started, when it is still executing then.
    // False also when the thread cannot be made; the object stays startable.
    bool Start();

    // When the running flag is set: sets the stop flag and the stop event, waits at most
    // kStopWaitMs for the body to return and clears the running flag. Otherwise does nothing.
    // A body that has not returned keeps running on its own; the stop event stays set for it.
    void Stop();

    // Stop, then waits without limit for the body to return. Every worker's destructor calls it;
    // never called from the body itself.
    void StopAndWait();

    // Waits at most `ms` (kInfinite: no limit) for the current run's body to return. True when no
    // body executes (also when none was started).
    bool WaitForEnd(uint32_t ms);

    // Lets every later Start begin a new run although the running flag is still set.
    void AllowRestart() { m_restartable.store(true); }

    // Set and reset the wake event while the running flag is set; otherwise do nothing.
    void SetWakeEvent();
    void ResetWakeEvent();

    bool IsRunning() const { return m_running.load(); }
    bool IsStopRequested() const { return m_stopRequested.load(); }

protected:
    // The body, called once per run on the worker's own thread. Its result is ignored.
    virtual int Run() = 0;

    // For a body that ends its own run: lets the next Start begin a new run.
    void ClearRunning() { m_running.store(false); }

    CEvent m_stopEvent;  // set by Stop; reset by Start before the thread begins
    CEvent m_wakeEvent;  // set and reset only through SetWakeEvent / ResetWakeEvent

private:
    static void ThreadProc(CThread* self);
    bool OnWorkerThread() const;  // caller holds m_state

    std::mutex m_control;  // serialises Start, Stop and StopAndWait
    std::mutex m_state;    // guards m_bodyActive and m_thread
    std::condition_variable m_bodyEnded;
    bool m_bodyActive = false;
    std::thread m_thread;  // the current or last run's thread; joined once its body has returned

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_restartable{false};
};

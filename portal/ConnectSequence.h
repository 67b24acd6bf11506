// The connect sequence: log in, then start the channel list, the notice page and the event poll,
// and make the connected state current.
//
// The channel list and the rest wait for the log-in (its cookie) for at most the context's
// LoginWaitMs, but that wait never holds the UI thread: the plug-in service and the windows are
// served on the same thread, and a slow or stalled log-in would otherwise freeze them for up to
// ten seconds at every reconnection. Begin starts the log-in and returns; the rest of the sequence
// runs from the event loop once the log-in's pass has ended or the wait is up, whichever is first.
//
// Begin while a sequence waits: when the log-in it waits for still runs, the new connect joins it
// (no second log-in; the rest runs once, at the end of the same wait). When that log-in has ended
// meanwhile, a new one starts and the waiting sequence waits for it in turn, with a fresh limit.
// A disconnect noted while a sequence waits is kept: the sequence still starts its workers, as a
// sequence that had finished first would have, but leaves the disconnected state current.
//
// Everything except the waiter's body runs on the UI thread (the thread of the first Begin).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "foundation/Thread.h"
#include "platform/window/Message.h"

class CPortalContext;

class CConnectSequence : private zeva::platform::MessageHandler {
public:
    explicit CConnectSequence(CPortalContext* context);
    ~CConnectSequence() override;
    CConnectSequence(const CConnectSequence&) = delete;
    CConnectSequence& operator=(const CConnectSequence&) = delete;

    // Starts the log-in and the wait; `mainWnd` is the window the later workers report to.
    void Begin(zeva::platform::HWND mainWnd);
    // The disconnect step ran: a waiting sequence does not make the connected state current.
    void NoteDisconnected() { m_disconnected = true; }
    // A sequence is waiting for its log-in.
    bool Waiting() const { return m_waiting; }
    // Drops a waiting sequence without running the rest of it. The exit calls it before it stops
    // the workers.
    void Cancel();

private:
    using Clock = std::chrono::steady_clock;

    // Waits on its own thread for the log-in's pass to end or the deadline, then posts to the
    // sequence's window. Its wait is cut into short slices so that a stop is seen at once.
    class Waiter : public CThread {
    public:
        explicit Waiter(CConnectSequence& owner) : m_owner(owner) {}
        ~Waiter() override { StopAndWait(); }

    protected:
        int Run() override;
        CConnectSequence& m_owner;
    };

    zeva::platform::LRESULT HandleMessage(zeva::platform::HWND hwnd, zeva::platform::UINT msg,
                                          zeva::platform::WPARAM wParam,
                                          zeva::platform::LPARAM lParam) override;
    void StartWaiter();
    void OnWaitEnded();

    CPortalContext* m_context;
    zeva::platform::HWND m_window = 0;  // made on the first Begin, on the UI thread
    zeva::platform::HWND m_mainWnd = 0;
    bool m_waiting = false;
    bool m_disconnected = false;
    std::atomic<Clock::rep> m_deadline{0};  // of the current wait, read by the waiter
    Waiter m_waiter{*this};
};

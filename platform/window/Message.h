// Window messages on Qt's event loop.
//
// The program's windows talk through numbered messages with two parameters, as the desktop
// program always did. This layer keeps those semantics on top of Qt:
//  - window handles are never reused within a process;
//  - PostMessage queues a message from any thread; messages to one window arrive in the order
//    they were posted;
//  - SendMessage runs the handler at once on the window's own thread; from another thread it
//    waits until the window's thread serves it inside a message loop;
//  - a post or send to a destroyed window returns 0 / false, and senders still waiting when the
//    window goes away are released with 0;
//  - modal loops nest and keep delivering messages, timers and socket events.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QEventLoop;

namespace zeva::platform {

using HWND = std::uint64_t;  // 0 is "no window"
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_DEVICECHANGE = 0x0219;
constexpr UINT WM_USER = 0x0400;
constexpr WPARAM SC_RESTORE = 0xF120;

constexpr LPARAM MAKELPARAM(unsigned low, unsigned high) {
    return static_cast<LPARAM>((low & 0xFFFFu) | ((high & 0xFFFFu) << 16));
}
constexpr unsigned LOWORD(std::uintptr_t v) {
    return static_cast<unsigned>(v & 0xFFFFu);
}
constexpr unsigned HIWORD(std::uintptr_t v) {
    return static_cast<unsigned>((v >> 16) & 0xFFFFu);
}

// Receives the messages of one window. Called on the window's thread only.
class MessageHandler {
public:
    virtual ~MessageHandler() = default;
    virtual LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
};

// Makes sure the process has its Qt application object (on first call, from the main thread).
// Without a display the program runs on Qt's offscreen platform.
void EnsureApplication();
// Ends the application object that EnsureApplication made, once no window and no loop is left.
// Its end stops the page view's engine and joins that engine's threads; left running into the
// process's exit, they use memory that the exit's static destructors free.
void EndApplication();

// Creates a window for `handler` on the calling thread, which must run Qt's event loop to receive
// posted and sent messages. The handler must outlive the window.
HWND CreateMessageWindow(MessageHandler* handler);
// Destroys the window: queued messages are dropped, timers stop, waiting senders get 0.
// The handler receives no message after this returns (call it on the window's thread).
void DestroyMessageWindow(HWND hwnd);
bool IsWindow(HWND hwnd);
// True when the calling thread is the window's thread.
bool IsWindowThread(HWND hwnd);

bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Posts a message whose lParam points into `payload`; the layer keeps the payload alive until
// the handler has returned, and frees it also when the message is dropped.
bool PostMessageWithPayload(HWND hwnd, UINT msg, WPARAM wParam, std::shared_ptr<void> payload, LPARAM lParam);

// WM_TIMER with the timer id in wParam every `elapseMs`; setting an existing id restarts it.
// Both must be called on the window's thread.
bool SetTimer(HWND hwnd, std::uintptr_t id, UINT elapseMs);
bool KillTimer(HWND hwnd, std::uintptr_t id);

// Delivers everything that is pending for the calling thread, then returns.
void PumpMessages();
// Runs a message loop on the calling thread until `done` is true or `timeoutMs` has passed;
// returns `done()`. For tests and start-up waits.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs);

// A modal message loop: Run() delivers messages until End() is called, then returns its code.
// Loops nest: an inner loop started from a handler keeps delivering every window's messages.
class ModalLoop {
public:
    ModalLoop();
    ~ModalLoop();
    ModalLoop(const ModalLoop&) = delete;
    ModalLoop& operator=(const ModalLoop&) = delete;
    int Run();
    void End(int code);  // any thread
    bool IsRunning() const;

private:
    std::unique_ptr<QEventLoop> loop_;
    bool running_ = false;
    std::atomic<bool> endRequested_{false};  // End before Run: Run returns at once
    std::atomic<int> endCode_{0};
};

}  // namespace zeva::platform

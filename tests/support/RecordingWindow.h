// A window that records every message it receives, for tests of the subsystems that talk to
// windows (workers, watcher, plug-in service).
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/window/Message.h"

namespace zeva::platform {

class RecordingWindow : public MessageHandler {
public:
    struct Record {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
        std::thread::id thread;
    };

    RecordingWindow();  // creates the window on the calling thread
    ~RecordingWindow() override;

    HWND hwnd() const { return hwnd_; }
    // Destroys the window before the object goes: senders still waiting on it are released, as
    // the main window's are before the program stops its workers.
    void Destroy();
    std::vector<Record> Messages() const;
    std::vector<Record> MessagesOf(UINT msg) const;
    void Clear();
    // Called for each message (after recording); its result is the message's result.
    void SetReaction(std::function<LRESULT(UINT, WPARAM, LPARAM)> reaction);
    // Runs the message loop until `count` messages numbered `msg` have arrived.
    bool WaitFor(UINT msg, std::size_t count, int timeoutMs = 5000);

    LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    HWND hwnd_ = 0;
    mutable std::mutex mutex_;
    std::vector<Record> records_;
    std::function<LRESULT(UINT, WPARAM, LPARAM)> reaction_;
};

}  // namespace zeva::platform

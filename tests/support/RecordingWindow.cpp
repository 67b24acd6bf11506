/*
 * Records what a message window receives and lets a test script the replies. HandleMessage stores
 * each message before running the reaction, and WaitFor pumps the message loop until enough of
 * them are stored. One mutex guards records and reaction, so other threads can read or set them
 * meanwhile.
 */
#include "tests/support/RecordingWindow.h"

namespace zeva::platform {

RecordingWindow::RecordingWindow() {
    hwnd_ = CreateMessageWindow(this);
}

RecordingWindow::~RecordingWindow() {
    DestroyMessageWindow(hwnd_);
}

void RecordingWindow::Destroy() {
    DestroyMessageWindow(hwnd_);
}

std::vector<RecordingWindow::Record> RecordingWindow::Messages() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<RecordingWindow::Record> RecordingWindow::MessagesOf(UINT msg) const {
    std::lock_guard lock(mutex_);
    std::vector<Record> out;
    for (const auto& r : records_) {
        if (r.msg == msg) {
            out.push_back(r);
        }
    }
    return out;
}

void RecordingWindow::Clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

void RecordingWindow::SetReaction(std::function<LRESULT(UINT, WPARAM, LPARAM)> reaction) {
    std::lock_guard lock(mutex_);
    reaction_ = std::move(reaction);
}

bool RecordingWindow::WaitFor(UINT msg, std::size_t count, int timeoutMs) {
    // Messages recorded before the call count too; Clear first to wait for new ones.
    return PumpUntil([&] { return MessagesOf(msg).size() >= count; }, timeoutMs);
}

LRESULT RecordingWindow::HandleMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::function<LRESULT(UINT, WPARAM, LPARAM)> reaction;
    {
        std::lock_guard lock(mutex_);
        records_.push_back({msg, wParam, lParam, std::this_thread::get_id()});
        reaction = reaction_;
    }
    // Runs on a copy with the mutex released, so a reaction may itself call Messages, Clear or
    // SetReaction without deadlock.
    return reaction ? reaction(msg, wParam, lParam) : 0;
}

}  // namespace zeva::platform

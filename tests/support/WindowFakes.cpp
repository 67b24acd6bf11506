/*
 * Stands in for the tray, popup menus and message boxes, recording each call and answering from
 * state the test has set. User actions are simulated by posting messages to the owning window, so
 * its handler sees them only once its message loop runs. The tray and the message boxes guard
 * their state with a mutex; the menus take no lock.
 */
#include "tests/support/WindowFakes.h"

namespace zeva::platform {

bool FakeTray::NotifyIcon(std::uint32_t message, const NotifyIconData& data) {
    std::lock_guard lock(mutex_);
    // Recorded before any check, so refused calls appear in Calls as well.
    calls_.push_back({message, data});
    if (!accept) {
        return false;
    }
    auto key = std::make_pair(data.hWnd, data.uID);
    switch (message) {
        case NIM_ADD:
            // An icon is identified by window and id together; adding the same pair again fails
            // and keeps the first icon's data.
            return icons_.emplace(key, data).second;
        case NIM_DELETE:
            return icons_.erase(key) > 0;
        case NIM_MODIFY: {
            auto it = icons_.find(key);
            if (it == icons_.end()) {
                return false;
            }
            // Only the fields whose flag is set are taken over, so changing the tip leaves icon
            // and callback message as they were.
            if (data.uFlags & NIF_MESSAGE) {
                it->second.uCallbackMessage = data.uCallbackMessage;
            }
            if (data.uFlags & NIF_ICON) {
                it->second.hIcon = data.hIcon;
            }
            if (data.uFlags & NIF_TIP) {
                std::copy(std::begin(data.szTip), std::end(data.szTip), it->second.szTip);
            }
            return true;
        }
        default:
            return false;
    }
}

std::vector<FakeTray::Call> FakeTray::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

bool FakeTray::Shown(HWND hwnd, std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    return icons_.count({hwnd, id}) > 0;
}

bool FakeTray::Click(HWND hwnd, std::uint32_t id, UINT mouseMessage) {
    UINT callback = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = icons_.find({hwnd, id});
        if (it == icons_.end()) {
            return false;
        }
        callback = it->second.uCallbackMessage;
    }
    // Posted with the lock released, in the form the icon's window expects: the id in wParam, the
    // mouse message in lParam.
    return PostMessage(hwnd, callback, id, static_cast<LPARAM>(mouseMessage));
}

void FakeMenus::TrackPopupMenu(const Menu& menu, std::uint32_t flags, int x, int y, HWND owner) {
    Call c{Menu{}, flags, x, y, owner};
    c.menu.items = menu.items;
    calls.push_back(std::move(c));
    // A `choose` of 0 means that the menu was dismissed: no command is posted.
    if (choose) {
        PostMessage(owner, WM_COMMAND, choose, 0);
    }
}

int FakeMessageBoxes::Show(HWND owner, const std::string& text, const std::string& caption, UINT type) {
    std::lock_guard lock(mutex_);
    calls_.push_back({owner, text, caption, type, std::this_thread::get_id()});
    if (answers_.empty()) {
        // With no scripted answer left, a yes/no box gets No and others OK. The mask drops the
        // icon bits: 0x24 (question icon, yes/no) becomes 4, MB_YESNO.
        return (type & 0xF) == MB_YESNO ? IDNO : IDOK;
    }
    int r = answers_.front();
    answers_.pop_front();
    return r;
}

void FakeMessageBoxes::Answer(int result) {
    std::lock_guard lock(mutex_);
    // Answers are used up in the order given, one per box shown.
    answers_.push_back(result);
}

std::vector<FakeMessageBoxes::Call> FakeMessageBoxes::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace zeva::platform

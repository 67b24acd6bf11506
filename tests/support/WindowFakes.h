// Fakes of the desktop services, for tests. Each installs itself for its lifetime and puts the
// real service back afterwards. They record every call and answer as scripted.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/window/Services.h"

namespace zeva::platform {

class FakeTray : public TrayShell {
public:
    struct Call {
        std::uint32_t message;
        NotifyIconData data;
    };
    FakeTray() { SetTrayShell(this); }
    ~FakeTray() override { SetTrayShell(nullptr); }
    bool NotifyIcon(std::uint32_t message, const NotifyIconData& data) override;
    std::vector<Call> Calls() const;
    bool accept = true;  // what the shell answers

    // The icon as the notification area would show it now (after adds, modifies and deletes).
    bool Shown(HWND hwnd, std::uint32_t id) const;
    // Simulates a mouse release on the icon: posts its callback message (0 when not shown).
    bool Click(HWND hwnd, std::uint32_t id, UINT mouseMessage);

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::map<std::pair<HWND, std::uint32_t>, NotifyIconData> icons_;
};

class FakeMenus : public MenuService {
public:
    struct Call {
        Menu menu;
        std::uint32_t flags;
        int x, y;
        HWND owner;
    };
    FakeMenus() { SetMenuService(this); }
    ~FakeMenus() override { SetMenuService(nullptr); }
    void TrackPopupMenu(const Menu& menu, std::uint32_t flags, int x, int y, HWND owner) override;
    std::vector<Call> calls;
    std::uint32_t choose = 0;  // a command to post to the owner, 0 for none
};

class FakeMessageBoxes : public MessageBoxService {
public:
    struct Call {
        HWND owner;
        std::string text, caption;
        UINT type;
        std::thread::id thread;
    };
    FakeMessageBoxes() { SetMessageBoxService(this); }
    ~FakeMessageBoxes() override { SetMessageBoxService(nullptr); }
    int Show(HWND owner, const std::string& text, const std::string& caption, UINT type) override;
    void Answer(int result);  // queued answers; IDOK (or IDNO for Yes/No boxes) when none is left
    std::vector<Call> Calls() const;

private:
    mutable std::mutex mutex_;
    std::deque<int> answers_;
    std::vector<Call> calls_;
};

class FakeFileDialogs : public FileDialogService {
public:
    FakeFileDialogs() { SetFileDialogService(this); }
    ~FakeFileDialogs() override { SetFileDialogService(nullptr); }
    std::optional<std::string> SaveFileName(HWND owner, const std::string& filter) override {
        std::lock_guard lock(mutex_);
        filters.push_back(filter);
        if (answers.empty()) {
            return std::nullopt;  // cancelled
        }
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    std::deque<std::optional<std::string>> answers;  // nullopt stands for a cancel
    std::vector<std::string> filters;

private:
    std::mutex mutex_;
};

class FakeDesktop : public DesktopService {
public:
    FakeDesktop() { SetDesktopService(this); }
    ~FakeDesktop() override { SetDesktopService(nullptr); }
    Point CursorPos() override {
        ++cursorReads;
        return cursor;
    }
    void SetCursor(HWND hwnd, CursorShape shape) override {
        cursorShapes.push_back(shape);
        cursorWindows.push_back(hwnd);
    }
    Rect WorkArea() override { return workArea; }
    void SetForegroundWindow(HWND hwnd) override { foreground.push_back(hwnd); }
    Point cursor{};
    std::atomic<int> cursorReads{0};  // how often the position was asked for
    Rect workArea{0, 0, 1280, 984};
    std::vector<CursorShape> cursorShapes;
    std::vector<HWND> cursorWindows;  // the window of each shape
    std::vector<HWND> foreground;
};

class FakeUrlOpener : public UrlOpener {
public:
    FakeUrlOpener() { SetUrlOpener(this); }
    ~FakeUrlOpener() override { SetUrlOpener(nullptr); }
    bool Open(const std::string& url) override {
        std::lock_guard lock(mutex_);
        opened.push_back(url);
        return true;
    }
    std::vector<std::string> opened;

private:
    std::mutex mutex_;
};

}  // namespace zeva::platform

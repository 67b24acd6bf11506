// What the window services' files share: text conversion and running a task on the UI thread.
#pragma once

#include <QString>

#include <functional>
#include <string>
#include <thread>

namespace zeva::platform::detail {

inline QString Q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Runs `fn` on the UI thread and returns when it has run; directly when called there. False, with
// `fn` not run, when the UI loop has ended (EndGuiTasks) before it could run.
bool OnGui(const std::function<void()>& fn);

// A box, dialog, menu or modal loop running on the UI thread, for as long as this object lives.
// EndModalRuns calls `end`, which must make the run return as a "no" / "cancel"; it runs on the UI
// thread, inside the innermost run. Runs of another thread (a window of a worker's own) are left
// alone.
class ModalRun {
public:
    explicit ModalRun(std::function<void()> end);
    ~ModalRun();
    ModalRun(const ModalRun&) = delete;
    ModalRun& operator=(const ModalRun&) = delete;
    // True once EndModalRuns has ended this run.
    bool Ended() const { return ended_; }
    // True from EndModalRuns until the runs it ended have all returned: a new run must not start,
    // and answers at once as it would have been ended.
    static bool Refused();

private:
    friend void EndModalRunsNow();
    std::function<void()> end_;
    std::thread::id thread_ = std::this_thread::get_id();
    bool ended_ = false;
};
void EndModalRunsNow();

// A file the crash handler removes, as the normal exit would (the single-instance lock and socket),
// in the order they were named. The handle, for ForgetAtCrash; -1 when the table is full.
int RemoveAtCrash(const std::string& path);
void ForgetAtCrash(int handle);

}  // namespace zeva::platform::detail

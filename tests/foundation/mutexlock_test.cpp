#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "foundation/MutexLock.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using zeva::test::ScopedFolderMap;

namespace {

// A child process that takes the lock and holds it until it is killed.
class Holder {
public:
    explicit Holder(const std::string& name) {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            CMutexLockEx lock(name);
            char ok = 1;
            if (::write(fds[1], &ok, 1) != 1)
                ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(fds[1]);
        char ok = 0;
        m_ready = ::read(fds[0], &ok, 1) == 1 && ok == 1;
        ::close(fds[0]);
    }
    ~Holder() { Kill(); }
    bool ready() const { return m_ready; }
    void Kill() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
};

TEST(MutexLock, ExcludesAnotherProcessUntilItDies) {
    ScopedFolderMap map;
    Holder holder("Global\\ZEVA-MOLT update");
    ASSERT_TRUE(holder.ready());

    CMutexLockEx lock;
    ASSERT_TRUE(lock.Create("Global\\ZEVA-MOLT update"));
    EXPECT_EQ(lock.LastError(), CMutexLockEx::kErrorAlreadyExists);
    // TryLock does not wait for the holder, which lives until it is killed.
    auto tried = std::async(std::launch::async, [&] { return lock.TryLock(); });
    const bool returned = tried.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!returned)
        holder.Kill();  // lets a waiting TryLock return, so that the test ends
    EXPECT_TRUE(returned) << "TryLock waited for the holder";
    const bool took = tried.get();
    EXPECT_FALSE(returned && took);  // (a late take after the kill proves nothing)

    // Another name is not held.
    CMutexLockEx other;
    ASSERT_TRUE(other.Create("Global\\ZEVA-MOLT update2"));
    EXPECT_EQ(other.LastError(), 0);
    EXPECT_TRUE(other.TryLock());

    // The kernel releases the lock of a holder that dies without unlocking.
    holder.Kill();
    EXPECT_TRUE(lock.TryLock());
    EXPECT_EQ(lock.Name(), "Global\\ZEVA-MOLT update");
}

TEST(MutexLock, LockWaitsForTheHolderAndServesOneTake) {
    ScopedFolderMap map;
    auto first = std::make_unique<CMutexLockEx>("job");
    std::atomic<bool> taken{false};
    std::thread waiter([&] {
        CMutexLockEx second("job");  // blocks until the first is released
        taken = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(taken);
    EXPECT_TRUE(first->Unlock());
    waiter.join();
    EXPECT_TRUE(taken);

    // After Unlock the object holds nothing.
    EXPECT_FALSE(first->Unlock());
    EXPECT_FALSE(first->TryLock());
    EXPECT_EQ(first->Lock(), CMutexLockEx::kWaitFailed);
    CMutexLockEx none;
    EXPECT_FALSE(none.TryLock());
}

TEST(MutexLock, NamesNeverLeaveTheRuntimeFolder) {
    ScopedFolderMap map;
    fs::create_directories(map.tmp());
    const std::string names[] = {"..", "../../escape",        "/etc/passwd",        "a/b\\c",
                                 "",   std::string(300, 'n'), std::string(300, '/')};
    for (const std::string& name : names) {
        CMutexLockEx lock;
        ASSERT_TRUE(lock.Create(name)) << name;
        EXPECT_TRUE(lock.TryLock()) << name;
    }
    // Each name has a file of its own, and nothing was made anywhere else.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(map.tmp())) {
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();
        ++files;
    }
    EXPECT_EQ(files, static_cast<int>(std::size(names)));
    EXPECT_FALSE(fs::exists(map.root() / "escape"));
    EXPECT_NE(CMutexLockEx::LockFileName("a/b"), CMutexLockEx::LockFileName("a_b"));
}

}  // namespace

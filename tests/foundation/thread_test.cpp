#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/Event.h"
#include "foundation/Thread.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A worker whose body is set by the test; it counts its runs and how many bodies overlap.
class Worker : public CThread {
public:
    enum class Body {
        WaitForStop,    // loops on a 20-second wait of the stop event
        Quick,          // returns at once, leaving the running flag set
        QuickAndClear,  // returns at once after clearing its running flag
        IgnoreStop,     // waits for the test's gate and never looks at the stop event
    };

    explicit Worker(Body body) : m_body(body) {}
    ~Worker() override { StopAndWait(); }

    CEvent gate;
    std::atomic<int> runs{0};
    std::atomic<int> active{0};
    std::atomic<int> maxActive{0};
    std::vector<int> touched;  // used by the body until its very end

    using CThread::ClearRunning;

protected:
    int Run() override {
        int now = ++active;
        int seen = maxActive.load();
        while (now > seen && !maxActive.compare_exchange_weak(seen, now)) {
        }
        switch (m_body) {
            case Body::WaitForStop:
                while (!m_stopEvent.Wait(20000)) {
                }
                break;
            case Body::Quick:
                break;
            case Body::QuickAndClear:
                ClearRunning();
                break;
            case Body::IgnoreStop:
                while (!gate.Wait(10))
                    touched.push_back(1);
                break;
        }
        touched.push_back(2);
        ++runs;
        --active;
        return 0;
    }

private:
    Body m_body;
};

TEST(Event, ManualResetStaysSetUntilReset) {
    CEvent event;
    EXPECT_FALSE(event.Wait(0));
    auto start = Clock::now();
    EXPECT_FALSE(event.Wait(50));
    EXPECT_GE(MsSince(start), 45);
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(CEvent::kInfinite));
    event.Reset();
    EXPECT_FALSE(event.Wait(0));

    std::thread setter([&] {
        std::this_thread::sleep_for(50ms);
        event.Set();
    });
    EXPECT_TRUE(event.Wait(10000));
    setter.join();
}

TEST(Thread, StopWithoutRunDoesNothing) {
    Worker worker(Worker::Body::WaitForStop);
    worker.Stop();
    worker.Stop();
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_TRUE(worker.WaitForEnd(0));
    EXPECT_EQ(worker.runs, 0);
}

TEST(Thread, StopEndsAStopEventLoopAtOnce) {
    Worker worker(Worker::Body::WaitForStop);
    ASSERT_TRUE(worker.Start());
    EXPECT_TRUE(worker.IsRunning());
    EXPECT_FALSE(worker.WaitForEnd(50));

    // The body waits 20 s at a time: ended as Stop returns, it ended on the stop event, not by
    // Stop giving up.
    worker.Stop();
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_TRUE(worker.IsStopRequested());
    EXPECT_TRUE(worker.WaitForEnd(0));
    EXPECT_EQ(worker.runs, 1);

    // A second Stop right after does nothing; a new Start clears the request and runs again.
    worker.Stop();
    ASSERT_TRUE(worker.Start());
    EXPECT_FALSE(worker.IsStopRequested());
    worker.Stop();
    EXPECT_EQ(worker.runs, 2);
}

// What a later Start does depends on the running flag and the restart mark.
TEST(Thread, StartAgainFollowsTheRunningFlag) {
    struct Case {
        const char* name;
        Worker::Body body;
        bool restartable;
        int runsAfterSecondStart;
    } cases[] = {
        {"flag left set", Worker::Body::Quick, false, 1},
        {"flag cleared by the body", Worker::Body::QuickAndClear, false, 2},
        {"flag left set, restartable", Worker::Body::Quick, true, 2},
    };
    for (const Case& c : cases) {
        Worker worker(c.body);
        if (c.restartable)
            worker.AllowRestart();
        ASSERT_TRUE(worker.Start()) << c.name;
        ASSERT_TRUE(worker.WaitForEnd(5000)) << c.name;
        EXPECT_EQ(worker.IsRunning(), c.body == Worker::Body::Quick) << c.name;
        EXPECT_TRUE(worker.Start()) << c.name;
        ASSERT_TRUE(worker.WaitForEnd(5000)) << c.name;
        EXPECT_EQ(worker.runs, c.runsAfterSecondStart) << c.name;
    }
}

TEST(Thread, StartWhileTheBodyRunsStartsNothing) {
    for (bool restartable : {false, true}) {
        Worker worker(Worker::Body::WaitForStop);
        if (restartable)
            worker.AllowRestart();
        ASSERT_TRUE(worker.Start());
        EXPECT_TRUE(worker.Start());
        EXPECT_TRUE(worker.Start());
        worker.Stop();
        EXPECT_EQ(worker.runs, 1) << restartable;
        EXPECT_EQ(worker.maxActive, 1) << restartable;
    }
}

TEST(Thread, WaitForEndHonoursItsLimit) {
    Worker worker(Worker::Body::IgnoreStop);
    ASSERT_TRUE(worker.Start());
    auto start = Clock::now();
    EXPECT_FALSE(worker.WaitForEnd(100));
    EXPECT_GE(MsSince(start), 90);
    std::thread opener([&] {
        std::this_thread::sleep_for(100ms);
        worker.gate.Set();
    });
    EXPECT_TRUE(worker.WaitForEnd(10000));
    opener.join();
    EXPECT_EQ(worker.runs, 1);
}

// A body that ignores the stop event: Stop gives up after its limit, a new run waits for the old
// body (and is refused while it still runs), and two bodies never overlap.
TEST(Thread, TimedOutStopNeverLetsTwoBodiesOverlap) {
    Worker worker(Worker::Body::IgnoreStop);
    ASSERT_TRUE(worker.Start());

    // Returning at all proves it gave up: the body holds on until the gate opens.
    auto start = Clock::now();
    worker.Stop();
    EXPECT_GE(MsSince(start), 2900);
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_FALSE(worker.WaitForEnd(0));

    start = Clock::now();
    EXPECT_FALSE(worker.Start());  // the old body still holds the object
    EXPECT_GE(MsSince(start), 2900);
    EXPECT_EQ(worker.runs, 0);

    // Once the old body ends within the wait, the new run begins after it.
    std::thread opener([&] {
        std::this_thread::sleep_for(300ms);
        worker.gate.Set();
    });
    EXPECT_TRUE(worker.Start());
    opener.join();
    EXPECT_TRUE(worker.WaitForEnd(10000));  // the gate is still open for the second body
    EXPECT_EQ(worker.runs, 2);
    EXPECT_EQ(worker.maxActive, 1);
}

// Destroying a worker whose body outlives Stop waits for the body, which keeps using the
// worker's own fields until it returns.
TEST(Thread, DestructorWaitsForABodyThatIgnoresStop) {
    auto worker = std::make_unique<Worker>(Worker::Body::IgnoreStop);
    ASSERT_TRUE(worker->Start());
    CEvent* gate = &worker->gate;
    std::thread opener([gate] {
        std::this_thread::sleep_for(3500ms);
        gate->Set();
    });
    auto start = Clock::now();
    worker.reset();
    EXPECT_GE(MsSince(start), 3400);
    opener.join();
}

int CountEntries(const char* folder) {
    int n = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (::readdir(dir))
            ++n;
        ::closedir(dir);
    }
    return n;
}

// The event-message poller is restarted on every heartbeat tick: nothing may pile up.
TEST(Thread, RestartableWorkerStartedManyTimesKeepsNothing) {
    Worker worker(Worker::Body::Quick);
    worker.AllowRestart();
    std::thread([] {}).join();  // lets a runtime start its own helper threads first
    int threads = CountEntries("/proc/self/task");
    int fds = CountEntries("/proc/self/fd");
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(worker.Start());
        ASSERT_TRUE(worker.WaitForEnd(5000));
    }
    EXPECT_EQ(worker.runs, 300);
    // The last run's thread (its body has returned) and a just-joined one may not have left yet.
    EXPECT_LE(CountEntries("/proc/self/task"), threads + 2);
    EXPECT_EQ(CountEntries("/proc/self/fd"), fds);
    EXPECT_EQ(worker.maxActive, 1);
}

// The heartbeat restarts the poller on its own thread while the owner may stop it.
TEST(Thread, StartAndStopFromTwoThreadsNeverOverlap) {
    Worker worker(Worker::Body::WaitForStop);
    worker.AllowRestart();
    std::atomic<bool> done{false};
    std::thread starter([&] {
        for (int i = 0; i < 200; ++i)
            worker.Start();
        done = true;
    });
    while (!done) {
        worker.Stop();
        std::this_thread::yield();
    }
    starter.join();
    worker.Stop();
    EXPECT_TRUE(worker.WaitForEnd(5000));
    EXPECT_EQ(worker.maxActive, 1);
    EXPECT_GE(worker.runs, 1);
}

}  // namespace

/*
 * Checks how messages reach windows known by an HWND: posts, sends across threads, timers, device
 * notices and socket events. Handlers run on the test's own thread, while it pumps, waits, runs a
 * modal loop or sends directly; the other threads here just post, send or report a device. Most
 * checks therefore depend on when the queue is turned: a test queues something, changes the state,
 * then pumps and looks at what arrived. The socket tests add a loopback listener whose events
 * travel the same way, with the descriptor in wParam and event and error packed in lParam.
 */
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <set>
#include <thread>

#include "platform/window/DeviceChange.h"
#include "platform/window/Message.h"
#include "platform/window/SocketSelect.h"
#include "tests/support/RecordingWindow.h"

using namespace zeva::platform;

namespace {

// The plain dispatcher delivers posted events only at the start of an iteration, which lets the
// socket test queue events without delivering them.
const bool kPlainDispatcher = [] {
    // Set during static initialization because Qt chooses its event dispatcher when the
    // application object is created; setting the variable after that would change nothing.
    setenv("QT_NO_GLIB", "1", 1);
    return true;
}();

class MessageLayer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kPlainDispatcher);
        EnsureApplication();
    }
};

// A window whose behaviour can be set after it has its handle: with an empty function it answers
// 0. The nested loop test needs this, as its handler posts to its own window.
struct FnWindow : MessageHandler {
    std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> fn;
    LRESULT HandleMessage(HWND h, UINT m, WPARAM w, LPARAM l) override { return fn ? fn(h, m, w, l) : 0; }
};

TEST_F(MessageLayer, PostsFromSeveralThreadsKeepEachSendersOrder) {
    RecordingWindow win;
    constexpr int kThreads = 3, kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // wParam names the sender and lParam counts its posts from 0, so the receiver can
                // check each sender's order by itself.
                ASSERT_TRUE(PostMessage(win.hwnd(), WM_USER + 1, static_cast<WPARAM>(t), i));
            }
        });
    }
    // The senders are joined before anything is pumped, so a post must return without waiting for
    // the window's thread. All 1500 messages are then in the queue.
    for (auto& th : threads) {
        th.join();
    }
    ASSERT_TRUE(win.WaitFor(WM_USER + 1, kThreads * kEach));
    // Starting at -1 makes 0 the first number expected. There is one counter per sender because
    // the order between different senders is not fixed.
    std::vector<LPARAM> last(kThreads, -1);
    for (const auto& r : win.Messages()) {
        EXPECT_EQ(r.thread, std::this_thread::get_id());
        EXPECT_EQ(r.lParam, last[r.wParam] + 1) << "sender " << r.wParam;
        last[r.wParam] = r.lParam;
    }
}

TEST_F(MessageLayer, HandlesAreNeverReusedAndDeadWindowsRefuseMessages) {
    std::set<HWND> seen;
    HWND last = 0;
    for (int i = 0; i < 5; ++i) {
        RecordingWindow w;
        // Each window is gone before the next is made, so a handle given out twice would already
        // be in the set and the insertion would report false.
        EXPECT_TRUE(seen.insert(w.hwnd()).second);
        last = w.hwnd();
    }
    EXPECT_FALSE(IsWindow(last));
    EXPECT_FALSE(PostMessage(last, WM_USER, 0, 0));
    EXPECT_EQ(SendMessage(last, WM_USER, 0, 0), 0);
}

TEST_F(MessageLayer, QueuedMessagesOfADestroyedWindowAreDroppedAndTheirPayloadFreed) {
    FnWindow handler;
    int delivered = 0;
    handler.fn = [&](HWND, UINT, WPARAM, LPARAM) { return ++delivered; };
    HWND hwnd = CreateMessageWindow(&handler);
    auto payload = std::make_shared<int>(5);
    // After the move below the test holds no strong reference, so the weak pointer expires as soon
    // as the queue lets go of the payload.
    std::weak_ptr<int> watch = payload;
    ASSERT_TRUE(PostMessageWithPayload(hwnd, WM_USER, 0, std::move(payload), 0));
    DestroyMessageWindow(hwnd);
    PumpMessages();
    EXPECT_EQ(delivered, 0);
    EXPECT_TRUE(watch.expired());
}

TEST_F(MessageLayer, CrossThreadSendRunsOnTheWindowThreadWhileTheSenderWaits) {
    RecordingWindow win;
    std::atomic<bool> senderReturned{false};
    bool senderWasWaiting = false;
    win.SetReaction([&](UINT msg, WPARAM, LPARAM) -> LRESULT {
        senderWasWaiting = !senderReturned.load();
        return msg == WM_USER + 2 ? 42 : 0;
    });
    LRESULT result = 0;
    std::thread sender([&] {
        result = SendMessage(win.hwnd(), WM_USER + 2, 1, 2);
        senderReturned = true;
    });
    // This thread has to pump before it joins: the sender waits for an answer that the window's
    // thread must produce, and joining first would block both for good.
    ASSERT_TRUE(PumpUntil([&] { return senderReturned.load(); }, 5000));
    sender.join();
    EXPECT_EQ(result, 42);
    EXPECT_TRUE(senderWasWaiting);
    ASSERT_EQ(win.MessagesOf(WM_USER + 2).size(), 1u);
    EXPECT_EQ(win.MessagesOf(WM_USER + 2)[0].thread, std::this_thread::get_id());
    // A send on the window's own thread is a direct call.
    EXPECT_EQ(SendMessage(win.hwnd(), WM_USER + 2, 0, 0), 42);
}

TEST_F(MessageLayer, DestroyingAWindowReleasesAWaitingSenderWithZero) {
    FnWindow handler;
    std::atomic<int> handled{0};
    handler.fn = [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
        ++handled;
        return 9;
    };
    HWND hwnd = CreateMessageWindow(&handler);
    std::atomic<bool> sending{false}, done{false};
    // Neither -1 nor the handler's 9 can be mistaken for the 0 that a released sender gets.
    LRESULT result = -1;
    std::thread sender([&] {
        sending = true;
        result = SendMessage(hwnd, WM_USER, 0, 0);
        done = true;
    });
    // The flag shows that the thread is about to send, and the sleep after it gives the call time
    // to begin waiting.
    while (!sending) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // no loop runs: the send waits
    EXPECT_FALSE(done.load());
    DestroyMessageWindow(hwnd);
    sender.join();
    EXPECT_EQ(result, 0);
    // The abandoned message must not turn up later either, so the queue is turned once more before
    // the handler's count is checked.
    PumpMessages();
    EXPECT_EQ(handled.load(), 0);
}

// Message 1 runs the inner loop from inside the outer one, so outer.Run is further down the stack.
// Message 2 ends the outer loop with 7, yet message 3 must still be delivered in the inner loop,
// whose end with 5 lets both return, the inner one first.
TEST_F(MessageLayer, NestedModalLoopsKeepDeliveringAndUnwindInOrder) {
    ModalLoop outer, inner;
    std::vector<std::string> log;
    FnWindow handler;
    HWND hwnd = CreateMessageWindow(&handler);
    handler.fn = [&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
        switch (msg) {
            case WM_USER + 1: {
                log.push_back("open inner");
                PostMessage(hwnd, WM_USER + 2, 0, 0);
                int code = inner.Run();
                log.push_back("inner returned " + std::to_string(code));
                break;
            }
            case WM_USER + 2:
                log.push_back(inner.IsRunning() ? "2 inside inner" : "2 outside");
                outer.End(7);  // the outer loop ends only once the inner one has returned
                PostMessage(hwnd, WM_USER + 3, 0, 0);
                break;
            case WM_USER + 3:
                log.push_back("3");
                inner.End(5);
                break;
        }
        return 0;
    };
    PostMessage(hwnd, WM_USER + 1, 0, 0);
    int code = outer.Run();
    log.push_back("outer returned " + std::to_string(code));
    DestroyMessageWindow(hwnd);
    EXPECT_EQ(log, (std::vector<std::string>{"open inner", "2 inside inner", "3", "inner returned 5",
                                             "outer returned 7"}));
}

TEST_F(MessageLayer, AModalLoopEndedBeforeItRunsReturnsAtOnce) {
    ModalLoop loop;
    // An end that comes early is remembered together with its code, so Run does not wait for a
    // second one.
    loop.End(3);
    EXPECT_EQ(loop.Run(), 3);
}

TEST_F(MessageLayer, TimersTickUntilKilled) {
    RecordingWindow win;
    int ticks = 0;
    win.SetReaction([&](UINT msg, WPARAM id, LPARAM) -> LRESULT {
        // The count goes up for timer 5 alone, and the third tick kills the timer from within its
        // own handler.
        if (msg == WM_TIMER && id == 5 && ++ticks == 3) {
            KillTimer(win.hwnd(), 5);
        }
        return 0;
    });
    ASSERT_TRUE(SetTimer(win.hwnd(), 5, 5));
    ASSERT_TRUE(win.WaitFor(WM_TIMER, 3));
    // A second timer of the same period ticks three times more: a killed one still running
    // would have ticked meanwhile.
    RecordingWindow witness;
    ASSERT_TRUE(SetTimer(witness.hwnd(), 6, 5));
    ASSERT_TRUE(witness.WaitFor(WM_TIMER, 3));
    KillTimer(witness.hwnd(), 6);
    EXPECT_EQ(win.MessagesOf(WM_TIMER).size(), 3u);
    // The timer is already gone, so killing it again reports false.
    EXPECT_FALSE(KillTimer(win.hwnd(), 5));
}

TEST_F(MessageLayer, DeviceChangesReachRegisteredWindowsWithTheDevicePath) {
    RecordingWindow registered, other;
    std::vector<std::string> names;
    registered.SetReaction([&](UINT msg, WPARAM, LPARAM l) -> LRESULT {
        if (msg == WM_DEVICECHANGE) {
            // The lParam points to a structure, so the name is copied while the message is being
            // handled; the checks below then do not depend on how long that structure lives.
            names.push_back(reinterpret_cast<const DeviceInterfaceBroadcast*>(l)->name);
        }
        return 0;
    });
    HDEVNOTIFY h = RegisterDeviceNotification(registered.hwnd());
    ASSERT_NE(h, 0u);
    // The changes are reported from another thread, which is joined before this one pumps, so
    // reporting must not wait for the window to handle them.
    std::thread monitor([] {
        DeviceChanges().DeviceChanged(DBT_DEVICEARRIVAL, "\\\\?\\usb#vid_1234&pid_0001#sn1#{x}");
        DeviceChanges().DeviceChanged(DBT_DEVICEREMOVECOMPLETE, "\\\\?\\usb#vid_1234&pid_0001#sn1#{x}");
    });
    monitor.join();
    ASSERT_TRUE(registered.WaitFor(WM_DEVICECHANGE, 2));
    auto msgs = registered.MessagesOf(WM_DEVICECHANGE);
    EXPECT_EQ(msgs[0].wParam, DBT_DEVICEARRIVAL);
    EXPECT_EQ(msgs[1].wParam, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_EQ(names[0], "\\\\?\\usb#vid_1234&pid_0001#sn1#{x}");
    EXPECT_TRUE(other.Messages().empty());
    EXPECT_TRUE(UnregisterDeviceNotification(h));
    DeviceChanges().DeviceChanged(DBT_DEVICEARRIVAL, "p");
    PumpMessages();
    EXPECT_EQ(registered.MessagesOf(WM_DEVICECHANGE).size(), 2u);
}

// Loopback sockets: a listener and one accepted connection.
class SocketEvents : public MessageLayer {
protected:
    void SetUp() override {
        MessageLayer::SetUp();
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(listener_, 4), 0);
        // The port was left at 0 for the system to choose a free one; the address read back here
        // is the one Connect uses.
        socklen_t len = sizeof addr_;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr_), &len);
    }
    void TearDown() override {
        // A test that closes the client itself sets it back to -1, which keeps the same descriptor
        // number from being closed twice.
        if (client_ >= 0) {
            ::close(client_);
        }
        CloseSocket(listener_);
    }
    // The connection completes in the listener's backlog, so this returns before anyone has
    // accepted it and one thread can play both sides.
    void Connect() {
        client_ = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(::connect(client_, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_), 0);
    }
    static std::vector<long> EventsFor(const RecordingWindow& w, int fd) {
        std::vector<long> out;
        for (const auto& r : w.MessagesOf(WM_USER + 1)) {
            if (r.wParam == static_cast<WPARAM>(fd)) {
                out.push_back(static_cast<long>(WSAGETSELECTEVENT(r.lParam)));
            }
        }
        return out;
    }
    int listener_ = -1;
    int client_ = -1;
    sockaddr_in addr_{};
};

TEST_F(SocketEvents, AcceptReadAndCloseArriveAsMessages) {
    RecordingWindow win;
    int conn = -1;
    std::string received;
    win.SetReaction([&](UINT msg, WPARAM fd, LPARAM l) -> LRESULT {
        if (msg != WM_USER + 1) {
            return 0;
        }
        // The accepted socket asks for its own events here, in the handler, so what the client
        // sends next arrives as messages to the same window.
        if (WSAGETSELECTEVENT(l) == FD_ACCEPT) {
            conn = ::accept(static_cast<int>(fd), nullptr, nullptr);
            WSAAsyncSelect(conn, win.hwnd(), WM_USER + 1, FD_READ | FD_CLOSE);
        } else if (WSAGETSELECTEVENT(l) == FD_READ) {
            char buf[64];
            ssize_t n = ::recv(static_cast<int>(fd), buf, sizeof buf, 0);
            if (n > 0) {
                received.append(buf, static_cast<size_t>(n));
            }
        } else if (WSAGETSELECTEVENT(l) == FD_CLOSE) {
            EXPECT_EQ(WSAGETSELECTERROR(l), 0u);
            CloseSocket(static_cast<int>(fd));
        }
        return 0;
    });
    ASSERT_EQ(WSAAsyncSelect(listener_, win.hwnd(), WM_USER + 1, FD_ACCEPT), 0);
    Connect();
    ASSERT_TRUE(PumpUntil([&] { return conn >= 0; }, 5000));
    ASSERT_EQ(::send(client_, "hello", 5, 0), 5);
    ASSERT_TRUE(PumpUntil([&] { return received == "hello"; }, 5000));
    ::close(client_);
    client_ = -1;
    // The list is checked for being empty first, since back() on an empty vector is undefined.
    ASSERT_TRUE(PumpUntil(
        [&] { return !EventsFor(win, conn).empty() && EventsFor(win, conn).back() == FD_CLOSE; }, 5000));
    EXPECT_EQ(EventsFor(win, listener_), std::vector<long>{FD_ACCEPT});
    PumpMessages();  // whatever else was queued
    EXPECT_EQ(EventsFor(win, conn).back(), FD_CLOSE) << "nothing after the close";
}

TEST_F(SocketEvents, AClosedSocketsQueuedEventsNeverReachASocketReusingItsDescriptor) {
    RecordingWindow win;
    Connect();
    int conn = ::accept(listener_, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    ASSERT_EQ(::send(client_, "x", 1, 0), 1);
    PumpMessages();
    // Socket events that come while a message is handled are queued (outside handlers they are
    // handled at once): a handler's nested dispatcher pass fires the notifiers, and nothing of
    // the socket is delivered yet.
    RecordingWindow busy;
    bool queuedOnly = false;
    int pair[2] = {-1, -1};
    busy.SetReaction([&](UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == WM_USER + 2) {
            EXPECT_EQ(WSAAsyncSelect(conn, win.hwnd(), WM_USER + 1, FD_READ | FD_WRITE | FD_CLOSE), 0);
            QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents);
            queuedOnly = win.MessagesOf(WM_USER + 1).empty();
            // Closed and its number reused while its events still wait in the queue.
            CloseSocket(conn);
            // The system hands out the lowest free descriptor number, so the first socket of the
            // pair gets the one just closed. The check of pair[0] against conn below confirms it,
            // as without the reuse the test would prove nothing.
            EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
            EXPECT_EQ(WSAAsyncSelect(pair[0], win.hwnd(), WM_USER + 1, FD_READ | FD_CLOSE), 0);
        }
        return 0;
    });
    PostMessage(busy.hwnd(), WM_USER + 2, 0, 0);
    ASSERT_TRUE(busy.WaitFor(WM_USER + 2, 1));
    ASSERT_TRUE(queuedOnly);
    ASSERT_EQ(pair[0], conn) << "the descriptor is reused";
    PumpMessages();  // the closed socket's queued events, were they delivered
    // Any message here would be an old event of the closed socket, because nothing has yet been
    // written to the new pair.
    EXPECT_TRUE(win.Messages().empty());
    // The new socket itself reports normally.
    ASSERT_EQ(::write(pair[1], "y", 1), 1);
    ASSERT_TRUE(win.WaitFor(WM_USER + 1, 1));
    EXPECT_EQ(EventsFor(win, pair[0]).front(), FD_READ);
    CloseSocket(pair[0]);
    ::close(pair[1]);
}

TEST_F(SocketEvents, AResetConnectionReportsCloseWithTheErrorInTheHighWord) {
    RecordingWindow win;
    Connect();
    int conn = ::accept(listener_, nullptr, nullptr);
    ASSERT_EQ(WSAAsyncSelect(conn, win.hwnd(), WM_USER + 1, FD_READ | FD_CLOSE), 0);
    // Lingering switched on with a time of 0 makes close send a reset instead of the normal end of
    // the stream, so the other side sees a connection error.
    linger lg{1, 0};  // close with a reset
    ::setsockopt(client_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(client_);
    client_ = -1;
    ASSERT_TRUE(win.WaitFor(WM_USER + 1, 1));
    // The very first message has to be the close, with the event in the low word and the error in
    // the high word. After an orderly close, as in the accept test, that error is 0.
    auto r = win.Messages()[0];
    EXPECT_EQ(WSAGETSELECTEVENT(r.lParam), static_cast<unsigned>(FD_CLOSE));
    EXPECT_EQ(WSAGETSELECTERROR(r.lParam), static_cast<unsigned>(WSAECONNRESET));
    CloseSocket(conn);
}

}  // namespace

// The built program on a virtual display when another program already holds both plug-in ports:
// everything else starts as usual, the failures come as boxes owned by the shown main window, and
// a session's end while a box is up still runs the exit steps. Also a box that comes before the
// main window exists.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Constants.h"
#include "tests/desktop/VirtualDisplay.h"
#include "tests/e2e/RunningProgram.h"
#include "tests/support/TestSupport.h"

namespace zeva::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using test::ShownWindow;

// A loopback listener on `port` that never accepts: another program's.
class HeldPort {
public:
    explicit HeldPort(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        held_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                ::listen(fd_, 16) == 0;
    }
    ~HeldPort() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    bool Held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// The program's main window: its only shown window of the main window's size that nothing owns.
std::optional<ShownWindow> MainWindow() {
    for (const ShownWindow& w : test::ShownWindows())
        if (w.name == APP_NAME && w.transientFor == 0 && w.rect.size() == QSize(900, 600))
            return w;
    return std::nullopt;
}

// The shown boxes that `owner` owns.
std::vector<ShownWindow> OwnedBy(unsigned owner) {
    std::vector<ShownWindow> owned;
    for (const ShownWindow& w : test::ShownWindows())
        if (owner != 0 && w.transientFor == owner)
            owned.push_back(w);
    return owned;
}

// The shown windows, one a line, for a failure's message.
std::string Shown() {
    std::string text;
    for (const ShownWindow& w : test::ShownWindows())
        text += std::to_string(w.id) + " \"" + w.name + "\" owner " + std::to_string(w.transientFor) +
                " at " + std::to_string(w.rect.x()) + "," + std::to_string(w.rect.y()) + " " +
                std::to_string(w.rect.width()) + "x" + std::to_string(w.rect.height()) + "\n";
    return text;
}

class TakenPorts : public ::testing::Test {
protected:
    void TearDown() override {
        program.Stop();
        if (HasFailure())
            std::printf("---- program output ----\n%s\n---- daily log ----\n%s\n", program.Output().c_str(),
                        program.DailyLogTail(60).c_str());
    }
    std::string MyStore() {
        std::string out;
        EXPECT_EQ(program.RunTool("zeva-certstore", {"list", "MY"}, &out), 0) << out;
        return out;
    }
    // Starts the program on the virtual display with both plug-in ports held by another program,
    // Alice's token made (and plugged when `plug`), and waits for the shown main window's first
    // box: the plain port's.
    void StartWithThePortsHeld(bool plug) {
        const char* display = std::getenv("DISPLAY");
        ASSERT_NE(display, nullptr);
        program.UseDisplay(display);
        plain_.emplace(program.PlainPort());
        tls_.emplace(program.TlsPort());
        ASSERT_TRUE(plain_->Held() && tls_->Held());
        std::string out;
        ASSERT_EQ(program.RunTool("zeva-token", {"create", "SKF", "alice", "--holder", "Alice Wang"}, &out),
                  0)
            << out;
        if (plug) {
            ASSERT_EQ(program.RunTool("zeva-token", {"plug", "SKF", "alice"}, &out), 0) << out;
        }
        std::string why;
        ASSERT_TRUE(program.Start(&why)) << why;  // the held ports accept at once
        ASSERT_TRUE(WaitFor(
            [&] {
                main = MainWindow();
                boxes = main ? OwnedBy(main->id) : std::vector<ShownWindow>{};
                return !boxes.empty();
            },
            60s))
            << "no box owned by the shown main window; shown:\n"
            << Shown();
    }

    RunningProgram program;
    std::optional<ShownWindow> main;
    std::vector<ShownWindow> boxes;  // the main window's, when last looked at

private:
    std::optional<HeldPort> plain_, tls_;
};

TEST_F(TakenPorts, TheBoxesComeOwnedByTheShownWindowAndAnEndWhileOneIsUpRunsTheExitSteps) {
    ASSERT_NO_FATAL_FAILURE(StartWithThePortsHeld(false));
    // The plain port's box, alone, over the window placed as in a normal start (centred on the
    // 1280 x 1024 screen); the tray icon came before it.
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].name, APP_NAME);
    // The box carries the program's icon, which the process set-up gave every window.
    const std::vector<std::uint32_t> icon = test::PropertyWords(boxes[0].id, "_NET_WM_ICON");
    EXPECT_TRUE(icon.size() > 2 && icon.size() >= 2u + std::size_t{icon[0]} * icon[1])
        << "no icon on the box";
    EXPECT_EQ(main->rect.topLeft(), QPoint(190, 212));
    const auto tray = program.TrayRecord();
    EXPECT_NE(std::find(tray.begin(), tray.end(), "add\tZEVA-MOLT"), tray.end());

    // Answered, it gives way to the TLS port's box.
    const unsigned first = boxes[0].id;
    auto firstUp = [&] {
        boxes = OwnedBy(main->id);
        return std::any_of(boxes.begin(), boxes.end(), [&](const ShownWindow& w) { return w.id == first; });
    };
    // The key goes to the focused window: the box is given the focus first, as a user's click would.
    for (int attempt = 0; attempt < 5 && firstUp(); ++attempt) {
        test::Xdo({"windowfocus", "--sync", std::to_string(first)});
        test::PressKey("Return");
        WaitFor([&] { return !firstUp(); }, 3s);
    }
    ASSERT_TRUE(WaitFor(
        [&] {
            boxes = OwnedBy(main->id);
            return boxes.size() == 1 && boxes[0].id != first;
        },
        20s))
        << "no second box after the first was answered; shown:\n"
        << Shown();

    // While it is up the key watcher works: a token plugged now reaches "MY".
    std::string out;
    ASSERT_EQ(program.RunTool("zeva-token", {"plug", "SKF", "alice"}, &out), 0) << out;
    ASSERT_TRUE(WaitFor([&] { return MyStore().find("Alice Wang") != std::string::npos; }, 20s));
    ASSERT_EQ(OwnedBy(main->id).size(), 1u);
    ASSERT_EQ(program.InstanceFiles().size(), 2u);

    // A session's end with the box up: the exit steps run, and nothing is left behind. The bound
    // is far above the exit's own limits (the log-out waits up to 3 s): only a box that held the
    // exit reaches it.
    ASSERT_EQ(program.SignalAndWait(SIGTERM, 30s), 0) << program.Output();
    EXPECT_EQ(MyStore(), "");
    EXPECT_EQ(program.InstanceFiles(), std::vector<std::string>{});
}

// The same end while the first box, the plain port's, is still up: the exit closes it, and no
// box comes after it (the TLS port's box, shown after the exit, would hold the exit for good).
TEST_F(TakenPorts, AnEndWhileTheFirstBoxIsUpRunsTheExitSteps) {
    ASSERT_NO_FATAL_FAILURE(StartWithThePortsHeld(true));
    ASSERT_TRUE(WaitFor([&] { return MyStore().find("Alice Wang") != std::string::npos; }, 20s));
    const unsigned first = boxes[0].id;
    boxes = OwnedBy(main->id);
    ASSERT_EQ(boxes.size(), 1u) << Shown();
    ASSERT_EQ(boxes[0].id, first);

    ASSERT_EQ(program.SignalAndWait(SIGTERM, 30s), 0) << "shown:\n" << Shown() << program.Output();
    EXPECT_EQ(MyStore(), "");
    EXPECT_EQ(program.InstanceFiles(), std::vector<std::string>{});
}

using EarlyBox = TakenPorts;

TEST_F(EarlyBox, ABoxShownBeforeTheMainWindowExistsCarriesTheProgramsIcon) {
    // A program folder without its settings file, and no user copy: the start-up's box that the
    // settings are broken comes before any other window.
    const fs::path folder = program.Root() / "bare";
    fs::create_directories(folder / "skin" / "default");
    fs::copy_file(program.ProgramFolder() / "zeva-molt", folder / "zeva-molt");
    fs::copy_file(program.ProgramFolder() / "skin" / "default" / "logo.png",
                  folder / "skin" / "default" / "logo.png");
    fs::remove(program.Root() / "appdata" / "Config" / "ZEVA-MOLT.ini");
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    program.UseDisplay(display);
    program.UseProgramFolder(folder);

    std::string why;
    ASSERT_TRUE(program.Launch(&why)) << why;
    std::optional<ShownWindow> box;
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const ShownWindow& w : test::ShownWindows())
                if (w.name == APP_NAME)
                    box = w;
            return box.has_value();
        },
        60s))
        << "no box; shown:\n"
        << Shown() << program.Output();
    EXPECT_FALSE(MainWindow().has_value());
    const std::vector<std::uint32_t> icon = test::PropertyWords(box->id, "_NET_WM_ICON");
    EXPECT_TRUE(icon.size() > 2 && icon.size() >= 2u + std::size_t{icon[0]} * icon[1])
        << "no icon on the box";
}

}  // namespace
}  // namespace zeva::e2e

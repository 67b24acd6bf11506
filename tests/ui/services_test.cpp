#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/window/ExitSignals.h"
#include "platform/window/Message.h"
#include "platform/window/Services.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowFakes.h"

using namespace zeva::platform;
namespace fs = std::filesystem;

namespace {

class Services : public ::testing::Test {
protected:
    void SetUp() override { EnsureApplication(); }
};

TEST_F(Services, AMessageBoxFromAWorkerIsShownOnTheUiThreadAndReturnsTheAnswer) {
    std::thread::id boxThread;
    // Answers the box the way a user would, once it is up.
    std::function<void()> answer = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(10, answer);
            return;
        }
        boxThread = std::this_thread::get_id();
        EXPECT_EQ(box->text(), QString::fromUtf8("服务器端有新版本软件, 现在是否进行升级?"));
        box->button(QMessageBox::Yes)->click();
    };
    QTimer::singleShot(10, answer);
    std::atomic<int> result{0};
    std::thread worker([&] {
        result = MessageBox(0, "服务器端有新版本软件, 现在是否进行升级?", "ZEVA-MOLT",
                            MB_YESNO | MB_ICONINFORMATION);
    });
    ASSERT_TRUE(PumpUntil([&] { return result.load() != 0; }, 5000));
    worker.join();
    EXPECT_EQ(result.load(), IDYES);
    EXPECT_EQ(boxThread, std::this_thread::get_id());
}

TEST_F(Services, TheSaveDialogReturnsTheChosenPathOrNothingWhenCancelled) {
    zeva::test::TempDir dir;
    const std::string chosen = (dir.path() / "sign").string();
    for (bool accept : {true, false}) {
        std::function<void()> answer = [&] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!d) {
                QTimer::singleShot(10, answer);
                return;
            }
            EXPECT_EQ(d->nameFilters(), QStringList{QString::fromUtf8("证书文件 (*.cer)")});
            if (accept) {
                d->selectFile(QString::fromStdString(chosen));
                QMetaObject::invokeMethod(d, "accept");
            } else {
                d->reject();
            }
        };
        QTimer::singleShot(10, answer);
        auto result = FileDialogs().SaveFileName(0, "证书文件 (*.cer)|*.cer");
        if (accept) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, chosen);
        } else {
            EXPECT_FALSE(result.has_value());
        }
    }
}

TEST_F(Services, FakeMessageBoxesRecordAndAnswerAsScripted) {
    FakeMessageBoxes boxes;
    boxes.Answer(IDYES);
    EXPECT_EQ(MessageBox(7, "t", "c", MB_YESNO), IDYES);
    EXPECT_EQ(MessageBox(7, "t", "c", MB_YESNO), IDNO);
    EXPECT_EQ(MessageBox(7, "t", "c", MB_OK | MB_ICONHAND), IDOK);
    ASSERT_EQ(boxes.Calls().size(), 3u);
    EXPECT_EQ(boxes.Calls()[2].type, MB_OK | MB_ICONHAND);
}

TEST_F(Services, OnlyWebAddressesAreOpened) {
    FakeUrlOpener opener;
    const struct {
        const char* url;
        bool opened;
    } cases[] = {
        {"http://127.0.0.1:8080/notice?id=1", true},
        {"HTTPS://example.test/a", true},
        {"http://", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"-e http://x", false},
        {"http://a b", false},
        {"http://a\nb", false},
        {"ftp://x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OpenUrl(c.url), c.opened) << c.url;
    }
    EXPECT_EQ(opener.opened.size(), 2u);
}

// Opens a menu through the Qt menu service and returns where it appeared on screen.
QRect ShownMenu(std::uint32_t flags, int x, int y) {
    Menu menu;
    MenuItem item;
    item.id = 1;
    item.text = "一个相当长的菜单项";
    menu.items = {item, item};
    QRect shown;
    QTimer::singleShot(0, [&shown] {
        // Polls until the menu's own loop has shown it, then closes it.
        auto* poll = new QTimer(qApp);
        QObject::connect(poll, &QTimer::timeout, [poll, &shown] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                shown = popup->geometry();
                popup->close();
                poll->deleteLater();
            }
        });
        poll->start(10);
    });
    RecordingWindow owner;
    Menus().TrackPopupMenu(menu, flags, x, y, owner.hwnd());
    return shown;
}

TEST_F(Services, AMenuOpensWithTheCornerTheFlagsName) {
    QRect left = ShownMenu(TPM_LEFTALIGN, 300, 200);
    ASSERT_FALSE(left.isEmpty());
    EXPECT_EQ(left.topLeft(), QPoint(300, 200));

    QRect right = ShownMenu(TPM_RIGHTALIGN, 500, 120);
    ASSERT_FALSE(right.isEmpty());
    EXPECT_EQ(right.x() + right.width(), 500);  // the right edge at the point, not past it
    EXPECT_EQ(right.y(), 120);
    EXPECT_EQ(right.width(), left.width());
}

TEST_F(Services, TheQtTrayRefusesUnknownWindowsAndTracksItsIcons) {
    RecordingWindow win;
    NotifyIconData d;
    d.hWnd = win.hwnd();
    d.uID = 129;
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    d.uCallbackMessage = 2025;
    NotifyIconData nowhere = d;
    nowhere.hWnd = 1;
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &nowhere));
    EXPECT_TRUE(Shell_NotifyIcon(NIM_ADD, &d));
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &d));
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_INFO;
    EXPECT_TRUE(Shell_NotifyIcon(NIM_MODIFY, &d));
    EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, &d));
    EXPECT_FALSE(Shell_NotifyIcon(NIM_MODIFY, &d));
}

TEST_F(Services, AnIconFileGathersItsOtherSizesFromBesideIt) {
    zeva::test::TempDir dir;
    auto save = [&](const char* name, int size) {
        QImage img(size, size, QImage::Format_ARGB32);
        img.fill(Qt::blue);
        ASSERT_TRUE(img.save(QString::fromStdString((dir.path() / name).string()), "PNG")) << name;
    };
    save("logo.png", 32);
    save("logo-16.png", 16);
    save("logo-22.png", 22);
    save("logo-big.png", 40);  // not a size
    save("logo-.png", 41);     // no size
    save("logo-64.bmp", 64);   // another kind of file
    save("logox-48.png", 48);  // another picture
    save("other-24.png", 24);
    zeva::test::WriteFile(dir.path() / "logo-99.png", "not a picture");
    HICON h = LoadIconFile((dir.path() / "logo.png").string());
    ASSERT_NE(h, 0u);
    QList<QSize> sizes = IconOf(h).availableSizes();
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    EXPECT_EQ(sizes, (QList<QSize>{{16, 16}, {22, 22}, {32, 32}}));
    DestroyIcon(h);
    EXPECT_EQ(LoadIconFile((dir.path() / "missing.png").string()), 0u);
}

std::vector<std::string> g_qtMessages;

// Bringing a window to the front (a notice, a second start's restore) writes nothing on the terminal
// on the offscreen platform, where the program runs without a display.
TEST_F(Services, BringingAWindowToTheFrontOffscreenWritesNothing) {
    ASSERT_EQ(QGuiApplication::platformName(), QString("offscreen"));
    QWidget window;
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(PumpUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 5000));
    g_qtMessages.clear();
    QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            g_qtMessages.push_back(text.toStdString());
        });
    RaiseWindow(&window);
    RaiseWindow(&window);
    qInstallMessageHandler(previous);
    EXPECT_EQ(g_qtMessages, std::vector<std::string>{});
    EXPECT_TRUE(window.isVisible());
}

TEST_F(Services, ASecondInstanceOnlyAsksTheFirstToRestore) {
    zeva::test::TempDir dir;
    int restores = 0;
    auto first = std::make_unique<SingleInstance>(dir.path().string(), "zeva");
    ASSERT_EQ(first->Acquire([&] { ++restores; }), SingleInstance::Start::First);

    // Anything but the restore request is ignored.
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (dir.path() / "zeva.sock").string();
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(s, "shutdown\n", 9, 0), 9);
    // The first instance has read it once it closes the connection.
    EXPECT_TRUE(PumpUntil(
        [&] {
            char byte;
            const ssize_t n = ::recv(s, &byte, 1, MSG_DONTWAIT);
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        },
        10000));
    ::close(s);
    EXPECT_EQ(restores, 0);

    SingleInstance second(dir.path().string(), "zeva");
    EXPECT_EQ(second.Acquire(nullptr), SingleInstance::Start::Second);
    EXPECT_TRUE(PumpUntil([&] { return restores == 1; }, 5000));

    // The first instance's end leaves neither its lock nor its socket behind.
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "zeva.lock"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "zeva.sock"));
    SingleInstance third(dir.path().string(), "zeva");
    EXPECT_EQ(third.Acquire(nullptr), SingleInstance::Start::First);
}

// What stands where the lock or the socket belongs and is not this user's own (a link, another
// kind of entry, another user's) is never used: the lock is not taken through it, the socket is
// never spoken to, and the start is refused with a line naming it.
TEST_F(Services, ALockOrSocketThatIsNotOursIsRefusedAndNeverSpokenTo) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        bool needsRoot;
        // Plants the entries in `dir`; `held` is a lock file elsewhere that the test holds.
        std::function<void(const fs::path& dir, const fs::path& held)> plant;
        const char* why;  // the refusal's line after the folder
    } cases[] = {
        {"the lock is a link to a held lock file", false,
         [](const fs::path& dir, const fs::path& held) { fs::create_symlink(held, dir / "zeva.lock"); },
         "zeva.lock is a link: it is not a lock file of this user"},
        {"the lock is a pipe", false,
         [](const fs::path& dir, const fs::path&) {
             ASSERT_EQ(::mkfifo((dir / "zeva.lock").c_str(), 0600), 0);
         },
         "zeva.lock is not a regular file: it is not a lock file of this user"},
        {"the lock is another user's", true,
         [](const fs::path& dir, const fs::path&) {
             zeva::test::WriteFile(dir / "zeva.lock", "");
             ASSERT_EQ(::chown((dir / "zeva.lock").c_str(), 65534, 65534), 0);
         },
         "zeva.lock belongs to user 65534: it is not a lock file of this user"},
        {"the lock is held and the socket is a file", false,
         [](const fs::path& dir, const fs::path&) { zeva::test::WriteFile(dir / "zeva.sock", ""); },
         "zeva.sock is not a socket: it is not a socket of this user"},
        {"the lock is held and the socket is another user's", true,
         [](const fs::path& dir, const fs::path&) {
             ASSERT_EQ(::chown((dir / "zeva.sock").c_str(), 65534, 65534), 0);
         },
         "zeva.sock belongs to user 65534: it is not a socket of this user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root)
            continue;  // only root can give a file away
        zeva::test::TempDir dir;
        const fs::path held = dir.path() / "held.lock";
        const fs::path folder = dir.path() / "run";
        fs::create_directory(folder);
        // A listener where the socket belongs, that records whether anyone connected.
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string sock = (folder / "zeva.sock").string();
        std::strcpy(addr.sun_path, sock.c_str());
        const bool listening = std::string(c.why).find("zeva.sock belongs") != std::string::npos;
        if (listening) {
            ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            ASSERT_EQ(::listen(listener, 4), 0);
        }
        // The test holds the lock: both the file beside and, for the socket cases, the real one.
        const bool socketCase = std::string(c.name).find("socket") != std::string::npos;
        const fs::path lockFile = socketCase ? folder / "zeva.lock" : held;
        const int lockFd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lockFd, 0);
        ASSERT_EQ(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
        c.plant(folder, held);

        SingleInstance instance(folder.string(), "zeva");
        std::string why;
        EXPECT_EQ(instance.Acquire(nullptr, &why), SingleInstance::Start::Refused);
        EXPECT_EQ(why, (folder / "").string() + c.why);
        if (listening) {
            EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "the planted socket was spoken to";
        }
        ::close(listener);
        ::close(lockFd);
    }
}

TEST_F(Services, EndingSignalsReachTheUiThreadAndLaterOnesEndTheProcess) {
    std::vector<std::thread::id> calls;
    ASSERT_TRUE(CatchExitSignals([&] { calls.push_back(std::this_thread::get_id()); }));
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        calls.clear();
        ASSERT_EQ(::kill(::getpid(), signal), 0);
        EXPECT_TRUE(PumpUntil([&] { return !calls.empty(); }, 5000)) << strsignal(signal);
        EXPECT_EQ(calls, std::vector<std::thread::id>{std::this_thread::get_id()});
    }
    ReleaseExitSignals();
    EXPECT_EQ(zeva::test::RunInChild([] {
                  ::kill(::getpid(), SIGTERM);
                  return 0;
              }),
              128 + SIGTERM);
}

// Our own faults and the page engine's (a breakpoint trap, a refused system call): each writes the
// report, and leaves no lock or socket that would keep the next start from its single instance.
TEST_F(Services, ACrashWritesTheReportRemovesTheInstanceFilesAndEndsWithTheSignal) {
    for (int signal : {SIGSEGV, SIGABRT, SIGTRAP, SIGSYS}) {
        SCOPED_TRACE(strsignal(signal));
        zeva::test::TempDir dir;
        auto dump = dir.path() / "mini.dmp";
        int code = zeva::test::RunInChild([&] {
            InstallCrashHandler(dump.string());
            SingleInstance instance(dir.path().string(), "crash");
            if (instance.Acquire(nullptr) != SingleInstance::Start::First ||
                !std::filesystem::exists(dir.path() / "crash.lock") ||
                !std::filesystem::exists(dir.path() / "crash.sock"))
                return 1;
            std::raise(signal);
            return 0;
        });
        EXPECT_EQ(code, 128 + signal);
        std::string report = zeva::test::ReadFile(dump);
        EXPECT_NE(report.find("signal " + std::to_string(signal) + "\n"), std::string::npos) << report;
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "crash.lock"));
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "crash.sock"));
    }
}

}  // namespace

namespace {

// An exit request closes whatever runs modally, nested runs too, each answering "no" / "cancel";
// a box asked for before they have all returned is never shown; later ones are.
TEST_F(Services, AnExitRequestClosesEveryModalRunAsNoOrCancel) {
    struct Results {
        std::atomic<int> question{0};  // from a worker, as the update question comes
        std::atomic<int> notice{0};    // inside the question, on the UI thread
        std::optional<std::string> file = std::string("unset");
        int loop = 0;
        int later = 0;
    } r;
    ModalLoop loop;
    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        r.question = MessageBox(0, "现在是否进行升级?", "ZEVA-MOLT", MB_YESNO | MB_ICONINFORMATION);
        workerDone = true;
    });
    // Once the question is up: a modal loop inside it, a notice and a file dialog inside that.
    std::function<void()> nest = [&] {
        if (!qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            QTimer::singleShot(10, nest);
            return;
        }
        QTimer::singleShot(0, [&] {
            QTimer::singleShot(0, [&] {
                QTimer::singleShot(0,
                                   [&] { r.file = FileDialogs().SaveFileName(0, "证书文件(*.cer)|*.cer"); });
                r.notice = MessageBox(0, "导出成功", "ZEVA-MOLT", MB_OK);
            });
            r.loop = loop.Run();
        });
    };
    QTimer::singleShot(10, nest);
    std::function<void()> endAll = [&] {
        if (!qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            QTimer::singleShot(10, endAll);
            return;
        }
        EndModalRuns();
        r.later = MessageBox(0, "再问一次?", "ZEVA-MOLT", MB_YESNO);
    };
    QTimer::singleShot(10, endAll);

    ASSERT_TRUE(PumpUntil([&] { return workerDone.load() && r.loop != 0; }, 10000));
    worker.join();
    EXPECT_EQ(r.question.load(), IDNO);
    EXPECT_EQ(r.notice.load(), IDOK);
    EXPECT_EQ(r.file, std::nullopt);
    EXPECT_EQ(r.loop, IDCANCEL);
    EXPECT_EQ(r.later, IDNO);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Once the ended runs have all returned, boxes are shown again.
    std::function<void()> yes = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(10, yes);
            return;
        }
        box->button(QMessageBox::Yes)->click();
    };
    QTimer::singleShot(10, yes);
    EXPECT_EQ(MessageBox(0, "现在是否进行升级?", "ZEVA-MOLT", MB_YESNO), IDYES);
}

}  // namespace

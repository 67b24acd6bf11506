// An exit request (SIGTERM, as a desktop session's end sends it) while the UI thread runs a modal
// loop, a popup menu or the certificate dialog: the run ends through the request, whether it was
// open when the request came or opened after it, before the request was served; and one asked for
// once the request has been served answers at once. The program's exit runs on from there; a run
// the request could not end would hold the exit for good.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include <signal.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/certview/CertDialog.h"
#include "platform/window/CertificateDialog.h"
#include "platform/window/ExitSignals.h"
#include "platform/window/Message.h"
#include "platform/window/Services.h"
#include "tests/certs/CertMaker.h"
#include "tests/support/RecordingWindow.h"

using namespace zeva::platform;

namespace {

constexpr UINT kExitCommand = 40001;
// Only a failing run reaches it: the run is then closed from outside so the test ends.
constexpr int kFallbackMs = 10000;

// Whatever runs modally on the UI thread now: a popup menu or a shown dialog.
QWidget* OpenRun() {
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup;
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && (qobject_cast<QDialog*>(w) || qobject_cast<QMenu*>(w)))
            return w;
    return nullptr;
}

TEST(ExitRequest, EndsAModalLoopAPopupMenuOrTheCertificateDialogOpenedBeforeOrAfterIt) {
    EnsureApplication();
    InstallCertificateDialog();
    const std::string der = zeva::test::MakeCert(zeva::test::CertSpec{});

    // The main window's exit command: what the program's exit does with the runs. A run of the
    // same kind asked for right after (a handler's next step, before the ended run has unwound)
    // answers at once.
    RecordingWindow main;
    int exits = 0;
    int refusedAtOnce = 0;
    const std::function<void()>* current = nullptr;
    main.SetReaction([&](UINT msg, WPARAM w, LPARAM) -> LRESULT {
        if (msg == WM_COMMAND && w == kExitCommand) {
            ++exits;
            EndModalRuns();
            (*current)();
            ++refusedAtOnce;
        }
        return 0;
    });
    ASSERT_TRUE(CatchExitSignals([&] { PostMessage(main.hwnd(), WM_COMMAND, kExitCommand, 0); }));

    ModalLoop* loop = nullptr;
    struct Kind {
        const char* name;
        std::function<void()> run;
    };
    const Kind kinds[] = {
        {"modal loop",
         [&] {
             ModalLoop l;
             ModalLoop* outer = loop;
             loop = &l;
             l.Run();
             loop = outer;
         }},
        {"popup menu",
         [&] {
             Menu menu;
             for (const char* text : {"显示", "退出"}) {
                 MenuItem item;
                 item.id = static_cast<std::uint32_t>(menu.items.size() + 1);
                 item.text = text;
                 menu.items.push_back(item);
             }
             Menus().TrackPopupMenu(menu, 0, 10, 10, main.hwnd());
         }},
        {"certificate dialog", [&] { CertificateDialogs().Show(der, main.hwnd()); }},
    };
    for (const Kind& kind : kinds) {
        for (bool openFirst : {true, false}) {
            SCOPED_TRACE(std::string(kind.name) +
                         (openFirst ? ", open when the request comes" : ", opened after it"));
            exits = 0;
            refusedAtOnce = 0;
            current = &kind.run;
            bool fellBack = false;
            // Once due, it goes on closing every 100 ms: a failing run may have opened another.
            QTimer fallback;
            QObject::connect(&fallback, &QTimer::timeout, [&] {
                fellBack = true;
                fallback.setInterval(100);
                if (loop)
                    loop->End(0);
                if (QWidget* w = OpenRun())
                    w->close();
            });
            fallback.start(kFallbackMs);
            std::function<void()> request = [&] {
                if (!OpenRun() && !loop) {
                    QTimer::singleShot(10, request);
                    return;
                }
                ::kill(::getpid(), SIGTERM);
            };
            if (openFirst)
                QTimer::singleShot(0, request);
            else
                ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);  // served only once the run's loop turns
            kind.run();
            fallback.stop();
            EXPECT_FALSE(fellBack);
            EXPECT_EQ(exits, 1);
            EXPECT_EQ(refusedAtOnce, 1);
            EXPECT_EQ(OpenRun(), nullptr);
            PumpMessages();  // the ended runs have unwound: the next one runs as usual
        }
    }
    ReleaseExitSignals();
}

}  // namespace

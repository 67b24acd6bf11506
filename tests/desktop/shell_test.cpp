// The shell's windows over the real desktop services on a real X display: the main window's place,
// keys and menus, the tray icon's clicks, the title buttons' tooltips and the notice pop-up,
// driven by real pointer and key events.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "portal/PortalMessages.h"
#include "portal/Workers.h"
#include "shell/MsgWnd.h"
#include "shell/ShellMessages.h"
#include "shell/dialogs/Dialogs.h"
#include "tests/desktop/VirtualDisplay.h"
#include "tests/shell/ShellFixture.h"

namespace zeva::test {
namespace {

class DesktopShell : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // The desktop's own tray, menus and cursors; web links and message boxes stay scripted.
        SetTrayShell(nullptr);
        SetMenuService(nullptr);
        SetDesktopService(nullptr);
        // The program's set-up gives the whole application its icon before any window is made.
        QGuiApplication::setWindowIcon(
            QIcon(QString::fromStdString((folders.program() / "skin" / "default" / "logo.png").string())));
        ASSERT_TRUE(area.Owned());
    }
    // Opens the main window and waits until it is on the screen and has the keyboard.
    void OpenOnScreen() {
        Open();
        QWidget* w = dlg->Widget();
        ASSERT_TRUE(PumpUntil([w] { return w->isVisible() && !WindowOnScreen(w->winId()).isEmpty(); }, 3000));
        w->activateWindow();
        ASSERT_TRUE(PumpUntil([w] { return w->isActiveWindow(); }, 3000));
        Settle(100);
    }
    QPoint OnScreen(QWidget* w, QPoint inside) const { return w->mapToGlobal(inside); }

    TrayArea area;  // before the window: its tray icon finds a notification area
};

// A popup's items as "text" lines, "-" for a separator and a leading "*" for a bold item.
std::vector<std::string> ItemsOf(QMenu* menu) {
    std::vector<std::string> items;
    for (QAction* a : menu->actions())
        items.push_back(a->isSeparator() ? "-" : (a->font().bold() ? "*" : "") + a->text().toStdString());
    return items;
}

// Waits for the program's next popup menu, reads it, then clicks its item `choose` with the real
// pointer (or closes it when `choose` is empty).
struct ShownMenu {
    QRect rect;
    std::vector<std::string> items;
};
void WatchNextMenu(ShownMenu& shown, QTimer& poll, const QString& choose) {
    QObject::connect(&poll, &QTimer::timeout, [&shown, &poll, choose] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!popup || !popup->isVisible())
            return;
        poll.stop();
        shown.rect = WindowOnScreen(popup->winId());
        shown.items = ItemsOf(popup);
        for (QAction* a : popup->actions()) {
            if (!choose.isEmpty() && a->text() == choose) {
                QPoint p = popup->mapToGlobal(popup->actionGeometry(a).center());
                Xdo({"mousemove", std::to_string(p.x()), std::to_string(p.y())});
                Xdo({"click", "1"});
                return;
            }
        }
        popup->close();
    });
    poll.start(20);
}

TEST_F(DesktopShell, TheMainWindowOpensCentredOnTheScreen) {
    OpenOnScreen();
    EXPECT_EQ(WindowOnScreen(dlg->Widget()->winId()), QRect((1280 - 900) / 2, (1024 - 600) / 2, 900, 600));
}

// Records when the pointer last moved on a widget and when its tooltip was asked for.
class TooltipClock : public QObject {
public:
    QElapsedTimer clock;
    qint64 lastMove = -1;
    qint64 tooltip = -1;
    TooltipClock() { clock.start(); }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseMove && tooltip < 0)
            lastMove = clock.elapsed();
        if (e->type() == QEvent::ToolTip && tooltip < 0)
            tooltip = clock.elapsed();
        return false;
    }
};

// Comes before the tests that rest the pointer on the tray icon: right after one tooltip, Qt
// shows the next one almost at once, which a run of the whole program would otherwise measure.
TEST_F(DesktopShell, ATitleButtonsTooltipComesTwoHundredMillisecondsAfterThePointerStops) {
    OpenOnScreen();
    QWidget* button = Child(IDC_BTN_MENU);
    TooltipClock clock;
    button->installEventFilter(&clock);
    MovePointer(OnScreen(button, QPoint(11, 10)));
    ASSERT_TRUE(PumpUntil([] { return QToolTip::isVisible(); }, 3000));
    button->removeEventFilter(&clock);

    EXPECT_EQ(QToolTip::text().toStdString(), "设置中心");
    ASSERT_GE(clock.lastMove, 0);
    ASSERT_GE(clock.tooltip, 0);
    // Coarse timers may come up to 5% early, never late by less than nothing: the tooltip waited
    // for the pointer to rest. How long it waits is the button's style's word, which Qt follows; a
    // loaded machine may show it later than that, so the time measured gives no upper bound.
    const qint64 delay = clock.tooltip - clock.lastMove;
    EXPECT_GE(delay, 150);
    EXPECT_EQ(button->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, button), 200)
        << "the desktop's usual tooltip delay";
}

TEST_F(DesktopShell, EscapeAndEnterNeitherEndTheWindowNorPressTheFocusedButton) {
    OpenOnScreen();
    QWidget* close = Child(IDC_BTN_CLOSE);
    close->setFocus();
    ASSERT_TRUE(PumpUntil([close] { return close->hasFocus(); }, 2000));
    for (const char* key : {"Escape", "Return", "KP_Enter"}) {
        PressKey(key);
        EXPECT_TRUE(dlg->IsVisible()) << key;
        EXPECT_TRUE(Child(IDC_HOST_UKEY)->isVisible()) << key << ": another page is shown";
    }
    // Keys do reach the button: the space bar presses it, and the close button hides the window.
    PressKey("space");
    EXPECT_TRUE(PumpUntil([&] { return !dlg->IsVisible(); }, 2000));
}

TEST_F(DesktopShell, TheSettingsButtonOpensItsMenuRightAlignedBelowItAndRunsTheChosenCommand) {
    std::vector<HWND> about;
    OpenOnScreen();
    dlg->m_runAboutWindow = [&about](HWND parent) { about.push_back(parent); };
    QWidget* button = Child(IDC_BTN_MENU);
    const QRect buttonOnScreen(button->mapToGlobal(QPoint(0, 0)), button->size());

    ShownMenu shown;
    QTimer poll;
    WatchNextMenu(shown, poll, "关于");
    MovePointer(buttonOnScreen.center());
    ClickButton(1);
    ASSERT_TRUE(PumpUntil([&] { return !about.empty(); }, 3000)) << "no command from the menu";

    EXPECT_EQ(shown.rect.right(), buttonOnScreen.right()) << "the menu's right edge at the button's";
    EXPECT_EQ(shown.rect.top(), buttonOnScreen.bottom() + 1) << "just below the button";
    EXPECT_EQ(shown.items, (std::vector<std::string>{"配置", "-", "刷新", "关于"}));
    EXPECT_EQ(about, std::vector<HWND>{dlg->GetSafeHwnd()});
}

TEST_F(DesktopShell, TheShellsMenusHoldTheirCommandsInOrder) {
    OpenOnScreen();
    using Items = std::vector<std::pair<std::uint32_t, std::string>>;
    auto itemsOf = [](int resource) {
        Items items;
        auto menu = LoadMenuResource(resource);
        Menu* popup = menu ? menu->GetSubMenu(0) : nullptr;
        if (popup)
            for (const MenuItem& m : popup->items)
                items.emplace_back(m.id, m.separator ? "-" : m.text);
        return items;
    };
    EXPECT_EQ(itemsOf(IDR_TRAY_MENU), (Items{{32771, "显示"},
                                             {0, "-"},
                                             {40002, "刷新"},
                                             {40001, "配置"},
                                             {0, "-"},
                                             {32773, "关于"},
                                             {32772, "退出"}}));
    EXPECT_EQ(itemsOf(IDR_SETTINGS_MENU),
              (Items{{32793, "配置"}, {0, "-"}, {40006, "刷新"}, {32783, "关于"}}));
}

TEST_F(DesktopShell, TheTrayIconShowsTheWindowOnALeftClickOpensItsMenuOnARightClickAndIgnoresOthers) {
    std::vector<HWND> config;
    OpenOnScreen();
    dlg->m_runConfigWindow = [&config](HWND parent) { config.push_back(parent); };
    ASSERT_TRUE(PumpUntil([] { return TrayArea::IconWindow() != nullptr; }, 3000));
    ASSERT_TRUE(area.Dock({600, 0}));
    const QPoint icon(611, 11);
    MovePointer(icon);

    SendMessage(dlg->GetSafeHwnd(), WM_CLOSE, 0, 0);
    ASSERT_FALSE(dlg->IsVisible());
    ClickButton(2);
    Settle(300);
    EXPECT_FALSE(dlg->IsVisible()) << "a middle click showed the window";
    ClickButton(1);
    EXPECT_TRUE(PumpUntil([&] { return dlg->IsVisible(); }, 3000)) << "a left click did not show the window";

    ShownMenu shown;
    QTimer poll;
    WatchNextMenu(shown, poll, "配置");
    ClickButton(3);
    ASSERT_TRUE(PumpUntil([&] { return !config.empty(); }, 3000)) << "no command from the tray menu";
    EXPECT_EQ(shown.rect.topLeft(), icon) << "the menu's top-left corner at the pointer";
    EXPECT_EQ(shown.items, (std::vector<std::string>{"*显示", "-", "刷新", "配置", "-", "关于", "退出"}));
    EXPECT_EQ(config, std::vector<HWND>{dlg->GetSafeHwnd()});
}

TEST_F(DesktopShell, TheMainWindowIsMovedByItsTitleBandThroughTheWindowManager) {
    WindowManager manager;
    ASSERT_TRUE(manager.Start()) << "openbox did not start";
    OpenOnScreen();
    const WId window = dlg->Widget()->winId();
    const QPoint before = WindowOnScreen(window).topLeft();

    // Held below the band (y 100 and on) while the pointer goes as far as it takes the band's
    // drag below to start, the window stays.
    MovePointer(before + QPoint(650, 150));
    Xdo({"mousedown", "1"});
    for (int step = 1; step <= 20; ++step)
        MovePointer(before + QPoint(650 + 2 * step, 150 + step));
    Xdo({"mouseup", "1"});
    Settle();
    EXPECT_EQ(WindowOnScreen(window).topLeft(), before);

    // Held on the band (beside the tabs), it follows the pointer once the manager has taken the
    // move over.
    MovePointer(before + QPoint(650, 50));
    Xdo({"mousedown", "1"});
    int step = 0;
    const bool moved = PumpUntil(
        [&] {
            ++step;
            MovePointer(before + QPoint(650 + 2 * step, 50 + step));
            return WindowOnScreen(window).topLeft() != before;
        },
        10000);
    MovePointer(before + QPoint(650 + 2 * step + 40, 50 + step + 20));
    Xdo({"mouseup", "1"});
    ASSERT_TRUE(moved) << "the window did not follow the pointer";
    const QPoint after = WindowOnScreen(window).topLeft();
    EXPECT_GT(after.x(), before.x());
    EXPECT_GT(after.y(), before.y());
}

// What a desktop's panel and window manager read of a window of the program: the program's icon,
// the class of its desktop entry, and whether the manager is to draw a frame around it.
void ExpectProgramsOwnWindow(WId window, bool frame) {
    const std::vector<std::uint32_t> icon = PropertyWords(window, "_NET_WM_ICON");
    ASSERT_GE(icon.size(), 2u) << "no icon";
    ASSERT_GE(icon.size(), 2u + std::size_t{icon[0]} * icon[1])
        << "the first picture is " << icon[0] << "x" << icon[1];
    EXPECT_NE(std::find_if(icon.begin() + 2, icon.end(), [](std::uint32_t argb) { return argb >> 24 != 0; }),
              icon.end())
        << "an empty picture";
    EXPECT_EQ(PropertyText(window, "WM_CLASS"), std::string("zeva-molt\0zeva-molt\0", 20));
    // Motif hints: flags, functions, decorations, ...; decorations count when flag 2 is set.
    const std::vector<std::uint32_t> motif = PropertyWords(window, "_MOTIF_WM_HINTS");
    const bool framed = motif.size() < 3 || !(motif[0] & 2) || motif[2] != 0;
    EXPECT_EQ(framed, frame);
}

TEST_F(DesktopShell, TheAboutWindowIsFramelessOwnedCentredOnTheMainWindowAndDraggedByItsTitleBand) {
    OpenOnScreen();
    QWidget* main = dlg->Widget();
    main->move(100, 80);
    ASSERT_TRUE(PumpUntil([&] { return WindowOnScreen(main->winId()).topLeft() == QPoint(100, 80); }, 3000));
    ExpectProgramsOwnWindow(main->winId(), /*frame=*/false);

    // The window runs modally: it is looked at from inside its run, and always closed there.
    bool closedByItsButton = false;
    auto inspect = [&] {
        QWidget* about = nullptr;
        ASSERT_TRUE(PumpUntil(
            [&] {
                about = QApplication::activeModalWidget();
                return about && !WindowOnScreen(about->winId()).isEmpty();
            },
            3000));
        Settle(100);
        const WId window = about->winId();
        // 400 x 260, its centre on the centre of the main window (900 x 600 at 100,80).
        EXPECT_EQ(WindowOnScreen(window), QRect(350, 250, 400, 260));
        ExpectProgramsOwnWindow(window, /*frame=*/false);
        EXPECT_EQ(PropertyWords(window, "WM_TRANSIENT_FOR"),
                  std::vector<std::uint32_t>{static_cast<std::uint32_t>(main->winId())});
        EXPECT_EQ(PropertyText(window, "_NET_WM_NAME"), "ZEVA-MOLT");

        // The title band moves the window with the pointer; the window's body does not.
        MovePointer({450, 268});
        Xdo({"mousedown", "1"});
        MovePointer({470, 278});
        MovePointer({500, 298});
        Xdo({"mouseup", "1"});
        EXPECT_TRUE(PumpUntil([&] { return WindowOnScreen(window).topLeft() == QPoint(400, 280); }, 3000))
            << "at " << WindowOnScreen(window).x() << "," << WindowOnScreen(window).y();
        const QPoint dragged = WindowOnScreen(window).topLeft();
        MovePointer(dragged + QPoint(50, 120));
        Xdo({"mousedown", "1"});
        MovePointer(dragged + QPoint(80, 150));
        Xdo({"mouseup", "1"});
        Settle(200);
        EXPECT_EQ(WindowOnScreen(window).topLeft(), dragged);

        // Its own close button in the band ends it.
        MovePointer(dragged + QPoint(400 - 6 - 15, 18));
        ClickButton(1);
        closedByItsButton = PumpUntil([&] { return !about->isVisible(); }, 3000);
    };
    QTimer::singleShot(0, [&] {
        inspect();
        if (QWidget* left = QApplication::activeModalWidget())
            for (QAbstractButton* b : left->findChildren<QAbstractButton*>())
                if (b->text() == QStringLiteral("×"))
                    b->click();
    });
    RunAboutWindow(*context, dlg->GetSafeHwnd());
    EXPECT_TRUE(closedByItsButton);
}

EventMsgInfo* NewRecord(const std::string& title, const std::string& content, const std::string& url) {
    auto* info = new EventMsgInfo{};
    std::strncpy(info->title, title.c_str(), sizeof info->title - 1);
    std::strncpy(info->content, content.c_str(), sizeof info->content - 1);
    std::strncpy(info->URL, url.c_str(), sizeof info->URL - 1);
    return info;
}

TEST_F(DesktopShell, TheNoticeIsAPlainToolWindowWhoseHandStaysOverItsTexts) {
    OpenOnScreen();
    // The main window's title band lies under the notice's text, in the bottom-right corner.
    dlg->Widget()->move(380, 850);
    SendMessage(dlg->GetSafeHwnd(), WM_PLATFORM_EVENT_MSG, 0,
                reinterpret_cast<LPARAM>(NewRecord("通知", "今晚维护", "http://127.0.0.1:1/n")));
    QWidget* notice = ShownNotice();
    ASSERT_NE(notice, nullptr);
    const WId noticeWindow = notice->winId();
    ASSERT_TRUE(PumpUntil([&] { return WindowOnScreen(noticeWindow) == QRect(980, 824, 300, 200); }, 3000));
    Settle(200);

    // A tool window without a task-bar or pager entry, shown in front of the main window, that
    // other programs' windows may cover; frameless, with the program's icon and class.
    const auto types = AtomNames(noticeWindow, "_NET_WM_WINDOW_TYPE");
    EXPECT_NE(std::find(types.begin(), types.end(), "_NET_WM_WINDOW_TYPE_UTILITY"), types.end());
    const auto states = AtomNames(noticeWindow, "_NET_WM_STATE");
    for (const char* state : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_NE(std::find(states.begin(), states.end(), state), states.end()) << state;
    for (const std::string& state : states) {
        EXPECT_NE(state, "_NET_WM_STATE_ABOVE");
        EXPECT_NE(state, "_NET_WM_STATE_STAYS_ON_TOP");
    }
    EXPECT_TRUE(StackedAbove(noticeWindow, dlg->Widget()->winId()));
    ExpectProgramsOwnWindow(noticeWindow, /*frame=*/false);

    const QPoint mainWindowPlain(900, 860);  // the main window's title band, beside the notice
    const QPoint noticeText(1130, 924);      // inside the notice's text
    const QPoint noticeCorner(990, 830);     // the notice, outside its texts
    MovePointer(mainWindowPlain);
    const CursorImage arrow = ShownCursor();
    MovePointer(noticeText);
    const CursorImage hand = ShownCursor();
    EXPECT_NE(hand, arrow) << "no hand over the text";
    MovePointer(noticeCorner);
    EXPECT_EQ(ShownCursor(), arrow) << "the notice outside its texts";
    MovePointer(noticeText);
    MovePointer(mainWindowPlain);
    EXPECT_EQ(ShownCursor(), arrow) << "the hand followed the pointer out of the notice";

    // Clicking the text opens the link and closes the notice; the window beneath has its arrow.
    MovePointer(noticeText);
    ASSERT_EQ(ShownCursor(), hand);
    ClickButton(1);
    ASSERT_TRUE(PumpUntil([&] { return ShownNotice() == nullptr; }, 3000));
    Settle(200);
    EXPECT_EQ(urls.opened, std::vector<std::string>{"http://127.0.0.1:1/n"});
    EXPECT_EQ(ShownCursor(), arrow) << "the hand outlived the notice";
    MovePointer(mainWindowPlain);
    EXPECT_EQ(ShownCursor(), arrow);
}

}  // namespace
}  // namespace zeva::test

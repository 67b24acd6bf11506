// The desktop services over Qt on a real X display: tray clicks, popup menus and cursors, driven
// by real pointer events.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "platform/window/Message.h"
#include "platform/window/Services.h"
#include "tests/desktop/VirtualDisplay.h"
#include "tests/support/RecordingWindow.h"

using namespace zeva::platform;

namespace zeva::test {
namespace {

constexpr UINT kCallback = 2025;
constexpr std::uint32_t kIconId = 129;

class DesktopServices : public ::testing::Test {
protected:
    void SetUp() override { EnsureApplication(); }
};

TEST_F(DesktopServices, ClicksOnTheTrayIconReachItsWindowAsTheirOwnMouseMessages) {
    TrayArea area;
    ASSERT_TRUE(area.Owned());
    RecordingWindow win;
    QPixmap picture(22, 22);
    picture.fill(Qt::blue);
    NotifyIconData d;
    d.hWnd = win.hwnd();
    d.uID = kIconId;
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    d.uCallbackMessage = kCallback;
    d.hIcon = IconFromQIcon(QIcon(picture));
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &d));
    ASSERT_TRUE(PumpUntil([] { return TrayArea::IconWindow() != nullptr; }, 3000));
    ASSERT_TRUE(area.Dock({1200, 0}));
    Settle(200);
    MovePointer({1211, 11});

    // The icon's window acts on the left and right releases only; a middle click must never
    // pass for a left one.
    const struct {
        int button;
        UINT message;
    } cases[] = {{1, WM_LBUTTONUP}, {3, WM_RBUTTONUP}, {2, WM_MBUTTONUP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        win.Clear();
        ClickButton(c.button);
        ASSERT_TRUE(win.WaitFor(kCallback, 1, 3000));
        Settle(100);
        auto got = win.MessagesOf(kCallback);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].wParam, kIconId);
        EXPECT_EQ(static_cast<UINT>(got[0].lParam), c.message);
    }
    EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, &d));
}

// Opens `menu` through the desktop's menu service; `onShown` runs with the popup once it is up
// (and must end it); returns the popup's place on the screen.
QRect RunMenu(const Menu& menu, std::uint32_t flags, QPoint at, HWND owner,
              const std::function<void(QMenu*)>& onShown) {
    QRect shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!popup || !shown.isNull() || !popup->isVisible())
            return;
        shown = WindowOnScreen(popup->winId());
        onShown(popup);
    });
    poll.start(20);
    Menus().TrackPopupMenu(menu, flags, at.x(), at.y(), owner);
    return shown;
}

// Clicks an item of an open popup with the real pointer.
void ClickItem(QMenu* popup, const QString& text) {
    for (QAction* a : popup->actions()) {
        if (a->text() == text) {
            QPoint p = popup->mapToGlobal(popup->actionGeometry(a).center());
            Xdo({"mousemove", std::to_string(p.x()), std::to_string(p.y())});
            Xdo({"click", "1"});
            return;
        }
    }
    popup->close();
}

TEST_F(DesktopServices, AMenuSitsWithTheNamedCornerAtThePointAndPostsTheChosenCommand) {
    RecordingWindow owner;
    MenuItem open{1001, "打开", false, false, {}};
    MenuItem separator;
    separator.separator = true;
    MenuItem quit{1002, "退出", false, false, {}};
    Menu menu;
    menu.items = {open, separator, quit};

    QRect left = RunMenu(menu, TPM_LEFTALIGN, {300, 200}, owner.hwnd(), [](QMenu* m) { m->close(); });
    ASSERT_FALSE(left.isEmpty());
    EXPECT_EQ(left.topLeft(), QPoint(300, 200));

    QRect right =
        RunMenu(menu, TPM_RIGHTALIGN, {700, 150}, owner.hwnd(), [](QMenu* m) { ClickItem(m, "退出"); });
    ASSERT_FALSE(right.isEmpty());
    EXPECT_EQ(right.x() + right.width(), 700) << "the right edge at the point";
    EXPECT_EQ(right.y(), 150);
    ASSERT_TRUE(owner.WaitFor(WM_COMMAND, 1, 3000));
    EXPECT_EQ(owner.MessagesOf(WM_COMMAND)[0].wParam, 1002u);
}

TEST_F(DesktopServices, AWindowsHandCursorEndsWhereThePointerLeavesItOrItCloses) {
    // Two windows of the program side by side; the pointer starts on the plain one.
    QWidget plain;
    plain.setGeometry(100, 100, 300, 200);
    plain.show();
    QWidget link;
    link.setGeometry(500, 100, 300, 200);
    link.show();
    RecordingWindow linkWindow;
    BindWidget(linkWindow.hwnd(), &link);
    ASSERT_TRUE(PumpUntil([&] { return plain.isVisible() && link.isVisible(); }, 3000));
    Settle(200);
    MovePointer({250, 200});
    const CursorImage arrow = ShownCursor();
    ASSERT_FALSE(arrow.pixels.empty());

    MovePointer({650, 200});
    Desktop().SetCursor(linkWindow.hwnd(), CursorShape::Hand);
    Settle();
    const CursorImage hand = ShownCursor();
    EXPECT_NE(hand, arrow) << "no hand over the link window";

    // Leaving the window: the other window shows its own arrow.
    MovePointer({250, 200});
    EXPECT_EQ(ShownCursor(), arrow) << "the hand followed the pointer out of its window";
    MovePointer({650, 200});
    EXPECT_EQ(ShownCursor(), hand);
    Desktop().SetCursor(linkWindow.hwnd(), CursorShape::Arrow);
    Settle();
    EXPECT_EQ(ShownCursor(), arrow);

    // The window under the pointer closes with its hand shown: what comes out from under it
    // shows its own cursor.
    Desktop().SetCursor(linkWindow.hwnd(), CursorShape::Hand);
    Settle();
    plain.setGeometry(500, 100, 300, 200);
    link.raise();
    Settle(200);
    ASSERT_EQ(ShownCursor(), hand);
    link.hide();
    Settle(200);
    EXPECT_EQ(ShownCursor(), arrow) << "the hand outlived its window";
    BindWidget(linkWindow.hwnd(), nullptr);
}

TEST_F(DesktopServices, AMessageBoxWithAShortTextLeavesTheFrameRoomForItsWholeCaption) {
    // A frame draws the program's icon and three buttons beside the caption: 160 pixels besides
    // the caption's own width.
    for (const std::string caption : {"ZEVA-MOLT", "证书延期", "服务器端有新版本软件，请确认"}) {
        int width = 0;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            poll.stop();
            width = box->width();
            box->reject();
        });
        poll.start(20);
        MessageBox(0, "好", caption, MB_OK);
        const int needed = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar"))
                               .horizontalAdvance(QString::fromStdString(caption)) +
                           160;
        EXPECT_GE(width, needed) << caption;
    }
}

}  // namespace
}  // namespace zeva::test

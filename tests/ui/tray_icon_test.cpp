/*
 * Drives CTrayIcon against fakes of the shell's tray, the menus and the desktop, with a recording
 * window as the icon's owner. Calls on the icon end up as records in the fake tray, while mouse
 * messages go the other way and end as a shown menu or a WM_COMMAND to the window. The fixture
 * registers one menu resource under the icon's own id, which is how the icon finds its menu.
 */
#include <gtest/gtest.h>

#include "shell/controls/TrayIcon.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/WindowFakes.h"

using namespace zeva::platform;

namespace {

constexpr UINT kTrayNotify = 2025;
// Both the icon's id and the number SetUp registers the menu under; the two must stay equal for
// clicks to find the menu.
constexpr UINT kTrayId = 129;

// The fakes are fixture members, so they outlive the icons made inside the test bodies and still
// record what an icon sends when it is destroyed.
class TrayIcon : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        auto item = [](std::uint32_t id, const char* text) {
            MenuItem m;
            m.id = id;
            m.text = text;
            return m;
        };
        MenuItem separator;
        separator.separator = true;
        // The resource has one top-level entry, and its popup is what the icon shows: seven items,
        // counting the separators.
        MenuItem popup;
        popup.text = "托盘";
        popup.popup = {item(32771, "显示"), separator,           item(40002, "刷新"), item(40001, "配置"),
                       separator,           item(32773, "关于"), item(32772, "退出")};
        RegisterMenuResource(129, {popup});
    }
    FakeTray tray_;
    FakeMenus menus_;
    FakeDesktop desktop_;
    RecordingWindow win_;
};

TEST_F(TrayIcon, EachOperationSendsItsRecordFlags) {
    {
        // The inner block destroys the icon before the calls are read, so that the final
        // NIM_DELETE is among them.
        CTrayIcon icon;
        ASSERT_TRUE(icon.Create(win_.hwnd(), kTrayNotify, "ZEVA-MOLT", 5, kTrayId));
        EXPECT_TRUE(tray_.Shown(win_.hwnd(), kTrayId));
        EXPECT_TRUE(icon.ShowBalloon("ZEVA-MOLT", "设备插入（没有证书）"));
        icon.HideIcon();
        icon.ShowIcon();
        icon.SetIcon(6);
        icon.SetTooltipText("tip");
        icon.SetNotificationWnd(0);
    }
    // One row for each operation above, in order, the last being the destructor's. The flags are
    // sums of NIF bits: 7 is message 1, icon 2 and tip 4, and 0x13 is info 0x10 with icon and
    // message. Hiding sends a delete with flag 2, destruction one with 0.
    const struct {
        std::uint32_t message;
        std::uint32_t flags;
    } expected[] = {
        {NIM_ADD, 7},    {NIM_MODIFY, 0x13}, {NIM_DELETE, 2}, {NIM_ADD, 7},
        {NIM_MODIFY, 2}, {NIM_MODIFY, 4},    {NIM_MODIFY, 0}, {NIM_DELETE, 0},
    };
    auto calls = tray_.Calls();
    ASSERT_EQ(calls.size(), std::size(expected));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].message, expected[i].message) << i;
        EXPECT_EQ(calls[i].data.uFlags, expected[i].flags) << i;
        EXPECT_EQ(calls[i].data.cbSize, 504u) << i;
    }
    const auto& add = calls[0].data;
    EXPECT_EQ(add.uID, kTrayId);
    EXPECT_EQ(add.uCallbackMessage, kTrayNotify);
    EXPECT_STREQ(add.szTip, "ZEVA-MOLT");
    const auto& balloon = calls[1].data;
    EXPECT_EQ(balloon.uTimeout, 10000u);
    EXPECT_EQ(balloon.dwInfoFlags, 0u);
    EXPECT_STREQ(balloon.szInfoTitle, "ZEVA-MOLT");
    EXPECT_STREQ(balloon.szInfo, "设备插入（没有证书）");
}

TEST_F(TrayIcon, WithoutAnIconNothingIsSentToTheShell) {
    CTrayIcon neverCreated;
    EXPECT_FALSE(neverCreated.ShowBalloon("t", "x"));
    EXPECT_FALSE(neverCreated.SetTooltipText("x"));
    // The handle belongs to no window, so Create fails before the shell is asked and the list of
    // calls stays empty.
    CTrayIcon noWindow;
    EXPECT_FALSE(noWindow.Create(0x7FFFFFFF, kTrayNotify, "x", 0, kTrayId));
    EXPECT_TRUE(tray_.Calls().empty());

    tray_.accept = false;  // the shell refuses the icon
    CTrayIcon refused;
    EXPECT_FALSE(refused.Create(win_.hwnd(), kTrayNotify, "x", 0, kTrayId));
    EXPECT_FALSE(refused.ShowBalloon("t", "x"));
    // The one call is the refused add; the balloon after it sent nothing.
    EXPECT_EQ(tray_.Calls().size(), 1u);
}

// The texts are bytes of UTF-8 and each field keeps one byte for the terminator, so a cut must
// neither overrun the field nor split a character.
TEST_F(TrayIcon, LongTextsAreCutToTheirFieldsAtACharacterBoundary) {
    CTrayIcon icon;
    ASSERT_TRUE(icon.Create(win_.hwnd(), kTrayNotify, std::string(130, 'a'), 0, kTrayId));
    EXPECT_EQ(icon.GetTooltipText(), std::string(127, 'a'));

    std::string chinese;
    for (int i = 0; i < 100; ++i) {
        chinese += "证";  // three bytes each
    }
    icon.SetTooltipText(chinese);
    EXPECT_EQ(icon.GetTooltipText().size(), 126u);  // 42 whole characters, not 127 bytes
    icon.ShowBalloon(chinese, chinese);
    auto balloon = tray_.Calls().back().data;
    // Here whole characters fill the fields exactly: 21 of three bytes make 63, and 85 make 255.
    EXPECT_EQ(std::string(balloon.szInfoTitle).size(), 63u);
    EXPECT_EQ(std::string(balloon.szInfo).size(), 255u);
}

TEST_F(TrayIcon, MouseReleasesOpenTheMenuOrRunItsFirstCommand) {
    CTrayIcon icon;
    ASSERT_TRUE(icon.Create(win_.hwnd(), kTrayNotify, "ZEVA-MOLT", 0, kTrayId));
    desktop_.cursor = {640, 700};

    // The result tells whether the message was handled: 0 for an id that is not this icon's, 1 for
    // its own.
    EXPECT_EQ(icon.OnTrayNotification(128, WM_RBUTTONUP), 0) << "another icon";
    EXPECT_EQ(icon.OnTrayNotification(kTrayId, WM_RBUTTONUP), 1);
    ASSERT_EQ(menus_.calls.size(), 1u);
    const auto& shown = menus_.calls[0];
    EXPECT_EQ(shown.x, 640);
    EXPECT_EQ(shown.y, 700);
    EXPECT_EQ(shown.owner, win_.hwnd());
    EXPECT_EQ(shown.flags, 0u);
    ASSERT_EQ(shown.menu.items.size(), 7u);
    EXPECT_EQ(shown.menu.items[0].text, "显示");
    EXPECT_TRUE(shown.menu.items[0].isDefault);
    // Windows closes a tray menu on a click elsewhere only if its owner is the foreground window,
    // so the owner has to be brought forward.
    EXPECT_EQ(desktop_.foreground, std::vector<HWND>{win_.hwnd()});

    // A left release sends the first item's command straight to the window, without a menu.
    EXPECT_EQ(icon.OnTrayNotification(kTrayId, WM_LBUTTONUP), 1);
    auto commands = win_.MessagesOf(WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].wParam, 32771u);
    // A mouse move counts as handled, yet the number of shown menus stays at one.
    EXPECT_EQ(icon.OnTrayNotification(kTrayId, WM_MOUSEMOVE), 1);
    EXPECT_EQ(menus_.calls.size(), 1u);
}

TEST_F(TrayIcon, AClickOnTheShownIconReachesTheWindowAsTheCallbackMessage) {
    CTrayIcon icon;
    ASSERT_TRUE(icon.Create(win_.hwnd(), kTrayNotify, "ZEVA-MOLT", 0, kTrayId));
    // Hands the callback on as a real owner window would: wParam carries the icon's id and lParam
    // the mouse message.
    win_.SetReaction([&](UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        return msg == kTrayNotify ? icon.OnTrayNotification(w, l) : 0;
    });
    ASSERT_TRUE(tray_.Click(win_.hwnd(), kTrayId, WM_LBUTTONUP));
    ASSERT_TRUE(win_.WaitFor(WM_COMMAND, 1));
    EXPECT_EQ(win_.MessagesOf(WM_COMMAND)[0].wParam, 32771u);
}

TEST_F(TrayIcon, WithoutTheMenuResourceClicksDoNothing) {
    CTrayIcon icon;
    // Nothing is registered under 130. The icon itself is created, but both clicks return 0, as
    // for an unknown icon.
    ASSERT_TRUE(icon.Create(win_.hwnd(), kTrayNotify, "x", 0, 130));
    EXPECT_EQ(icon.OnTrayNotification(130, WM_RBUTTONUP), 0);
    EXPECT_EQ(icon.OnTrayNotification(130, WM_LBUTTONUP), 0);
    EXPECT_TRUE(menus_.calls.empty());
    EXPECT_TRUE(win_.MessagesOf(WM_COMMAND).empty());
}

}  // namespace

// The notice pop-up: placement, the link, closing, and one pop-up at a time.
#include <QAbstractButton>
#include <QWidget>
#include <cstring>
#include <thread>

#include "ShellFixture.h"
#include "portal/PortalMessages.h"
#include "portal/Workers.h"
#include "shell/MsgWnd.h"
#include "shell/ShellMessages.h"

namespace zeva::test {
namespace {

EventMsgInfo* NewRecord(const std::string& title, const std::string& content, const std::string& url) {
    auto* info = new EventMsgInfo{};
    std::strncpy(info->title, title.c_str(), sizeof info->title - 1);
    std::strncpy(info->content, content.c_str(), sizeof info->content - 1);
    std::strncpy(info->URL, url.c_str(), sizeof info->URL - 1);
    return info;
}

class Notice : public ShellTest {
protected:
    // What a label of the pop-up shows, found by its control id.
    static std::string Label(CMsgWnd* notice, UINT id) {
        QWidget* label = notice->Widget()->findChild<QWidget*>(QString::number(id));
        return label ? label->accessibleName().toStdString() : "(no label " + std::to_string(id) + ")";
    }
    static QAbstractButton* CloseButton(CMsgWnd* notice) {
        return notice->Widget()->findChild<QAbstractButton*>(QString::number(CMsgWnd::IDC_CLOSE));
    }
};

TEST_F(Notice, SitsInTheWorkAreaCornerAndShowsTheMessage) {
    desktop.workArea = Rect{100, 40, 1380, 1000};  // the area does not start at the screen's corner
    Open();
    HWND hwnd = dlg->GetSafeHwnd();
    // The poll thread sends the record and waits; the window owns and frees it.
    std::thread poll([&] {
        SendMessage(hwnd, WM_PLATFORM_EVENT_MSG, 0,
                    reinterpret_cast<LPARAM>(NewRecord("停电通知", "今晚维护", "http://127.0.0.1:1/n")));
    });
    ASSERT_TRUE(PumpUntil([&] { return dlg->NoticeWindow() != nullptr; }, 3000));
    poll.join();

    CMsgWnd* notice = dlg->NoticeWindow();
    QWidget* w = notice->Widget();
    EXPECT_EQ(w->x(), 1080);
    EXPECT_EQ(w->y(), 800);
    EXPECT_EQ(w->width(), 300);
    EXPECT_EQ(w->height(), 200);
    EXPECT_TRUE(w->windowFlags() & Qt::Tool);  // no taskbar button
    EXPECT_TRUE(notice->IsVisible());
    EXPECT_EQ(Label(notice, CMsgWnd::IDC_TITLE), "停电通知");
    EXPECT_EQ(Label(notice, CMsgWnd::IDC_CONTENT), "    今晚维护");
    ASSERT_NE(CloseButton(notice), nullptr);
    EXPECT_EQ(CloseButton(notice)->toolTip().toStdString(), "关闭");

    // A second message replaces the texts and the link of the same pop-up.
    SendMessage(hwnd, WM_PLATFORM_EVENT_MSG, 0, reinterpret_cast<LPARAM>(NewRecord("二", "", "")));
    EXPECT_EQ(dlg->NoticeWindow(), notice);
    EXPECT_EQ(Label(notice, CMsgWnd::IDC_TITLE), "二");
    EXPECT_EQ(Label(notice, CMsgWnd::IDC_CONTENT), "    ");
    SendMessage(notice->GetSafeHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(150u, 60u));
    EXPECT_EQ(urls.opened, std::vector<std::string>{}) << "the first message's link was kept";
    PumpMessages();
}

TEST_F(Notice, AClickStrictlyInsideATextOpensAWebLinkAndCloses) {
    Open();
    HWND hwnd = dlg->GetSafeHwnd();
    struct Case {
        std::string link;
        WPARAM keys;
        Point at;
        bool opened;
        bool closed;
    };
    const std::string web = "https://ca.example/notice?id=7";
    const Case cases[] = {
        {web, MK_LBUTTON, {150, 60}, true, true},                 // title
        {web, MK_LBUTTON, {150, 150}, true, true},                // content
        {web, MK_LBUTTON, {7, 51}, true, true},                   // one pixel inside the title
        {web, MK_LBUTTON, {6, 60}, false, false},                 // on the title's left edge
        {web, MK_LBUTTON, {150, 50}, false, false},               // on its top edge
        {web, MK_LBUTTON | MK_SHIFT, {150, 60}, false, false},    // with Shift
        {web, MK_LBUTTON | MK_CONTROL, {150, 60}, false, false},  // with Ctrl
        {web, MK_LBUTTON, {150, 20}, false, false},               // above the texts
        {"file:///etc/passwd", MK_LBUTTON, {150, 60}, false, true},
        {"calc.exe", MK_LBUTTON, {150, 60}, false, true},
        {"", MK_LBUTTON, {150, 60}, false, true},
    };
    for (const Case& c : cases) {
        urls.opened.clear();
        SendMessage(hwnd, WM_PLATFORM_EVENT_MSG, 0, reinterpret_cast<LPARAM>(NewRecord("t", "c", c.link)));
        CMsgWnd* notice = dlg->NoticeWindow();
        ASSERT_NE(notice, nullptr);
        SendMessage(notice->GetSafeHwnd(), WM_LBUTTONDOWN, c.keys,
                    MAKELPARAM(static_cast<unsigned>(c.at.x), static_cast<unsigned>(c.at.y)));
        EXPECT_EQ(urls.opened, c.opened ? std::vector<std::string>{c.link} : std::vector<std::string>{})
            << c.link << " at " << c.at.x << "," << c.at.y << " keys " << c.keys;
        EXPECT_EQ(dlg->NoticeWindow() == nullptr, c.closed) << c.link << " at " << c.at.x << "," << c.at.y;
        if (c.closed) {
            EXPECT_FALSE(notice->IsVisible());  // still alive until its handling has returned
            PumpMessages();
        } else {
            SendMessage(notice->GetSafeHwnd(), WM_COMMAND, CMsgWnd::IDC_CLOSE, 0);
            PumpMessages();
        }
    }
}

TEST_F(Notice, TheCloseButtonEndsThePopUpAndTheNextMessageMakesANewOne) {
    Open();
    HWND hwnd = dlg->GetSafeHwnd();
    SendMessage(hwnd, WM_PLATFORM_EVENT_MSG, 0,
                reinterpret_cast<LPARAM>(NewRecord("a", "b", "http://x.example/")));
    CMsgWnd* first = dlg->NoticeWindow();
    ASSERT_NE(first, nullptr);
    // Through the button itself, as the user clicks it.
    ASSERT_NE(CloseButton(first), nullptr);
    CloseButton(first)->click();
    EXPECT_EQ(dlg->NoticeWindow(), nullptr);
    EXPECT_TRUE(urls.opened.empty());
    PumpMessages();

    SendMessage(hwnd, WM_PLATFORM_EVENT_MSG, 0, reinterpret_cast<LPARAM>(NewRecord("c", "d", "")));
    ASSERT_NE(dlg->NoticeWindow(), nullptr);
    EXPECT_TRUE(dlg->NoticeWindow()->IsVisible());
    EXPECT_EQ(Label(dlg->NoticeWindow(), CMsgWnd::IDC_TITLE), "c");
}

TEST_F(Notice, TheCursorIsAHandOnlyStrictlyInsideTheTexts) {
    Open();
    SendMessage(dlg->GetSafeHwnd(), WM_PLATFORM_EVENT_MSG, 0,
                reinterpret_cast<LPARAM>(NewRecord("a", "b", "")));
    CMsgWnd* notice = dlg->NoticeWindow();
    ASSERT_NE(notice, nullptr);
    desktop.cursorShapes.clear();
    for (Point p : {Point{150, 60}, Point{6, 60}, Point{293, 199}, Point{294, 100}, Point{150, 10}})
        notice->OnMouseMove(p);
    EXPECT_EQ(desktop.cursorShapes,
              (std::vector<CursorShape>{CursorShape::Hand, CursorShape::Arrow, CursorShape::Hand,
                                        CursorShape::Arrow, CursorShape::Arrow}));
    // Each the pop-up's own cursor, never the whole program's.
    EXPECT_EQ(desktop.cursorWindows, std::vector<HWND>(5, notice->GetSafeHwnd()));
}

}  // namespace
}  // namespace zeva::test

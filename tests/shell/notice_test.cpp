// The notice pop-up: placement, the link, closing, and one pop-up at a time.
#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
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
    static std::string Label(QWidget* notice, UINT id) {
        QWidget* label = notice->findChild<QWidget*>(QString::number(id));
        return label ? label->accessibleName().toStdString() : "(no label " + std::to_string(id) + ")";
    }
    static QAbstractButton* CloseButton(QWidget* notice) {
        return notice->findChild<QAbstractButton*>(QString::number(CMsgWnd::IDC_CLOSE));
    }
    // The mouse as the window system gives it to the pop-up.
    static void Mouse(QWidget* notice, QEvent::Type type, Point at, Qt::KeyboardModifiers keys = {}) {
        const QPointF local(at.x, at.y);
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, local, notice->mapToGlobal(local), button, button, keys);
        QApplication::sendEvent(notice, &e);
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
    ASSERT_TRUE(PumpUntil([&] { return ShownNotice() != nullptr; }, 3000));
    poll.join();

    QWidget* w = ShownNotice();
    EXPECT_EQ(w->x(), 1080);
    EXPECT_EQ(w->y(), 800);
    EXPECT_EQ(w->width(), 300);
    EXPECT_EQ(w->height(), 200);
    EXPECT_TRUE(w->windowFlags() & Qt::Tool);  // no taskbar button
    EXPECT_EQ(Label(w, CMsgWnd::IDC_TITLE), "停电通知");
    EXPECT_EQ(Label(w, CMsgWnd::IDC_CONTENT), "    今晚维护");
    ASSERT_NE(CloseButton(w), nullptr);
    EXPECT_EQ(CloseButton(w)->toolTip().toStdString(), "关闭");

    // A second message replaces the texts and the link of the same pop-up.
    SendMessage(hwnd, WM_PLATFORM_EVENT_MSG, 0, reinterpret_cast<LPARAM>(NewRecord("二", "", "")));
    EXPECT_EQ(ShownNotice(), w);
    EXPECT_EQ(Label(w, CMsgWnd::IDC_TITLE), "二");
    EXPECT_EQ(Label(w, CMsgWnd::IDC_CONTENT), "    ");
    Mouse(w, QEvent::MouseButtonPress, {150, 60});
    EXPECT_EQ(urls.opened, std::vector<std::string>{}) << "the first message's link was kept";
    PumpMessages();
}

TEST_F(Notice, AClickStrictlyInsideATextOpensAWebLinkAndCloses) {
    Open();
    HWND hwnd = dlg->GetSafeHwnd();
    struct Case {
        std::string link;
        Qt::KeyboardModifiers keys;
        Point at;
        bool opened;
        bool closed;
    };
    const std::string web = "https://ca.example/notice?id=7";
    const Case cases[] = {
        {web, {}, {150, 60}, true, true},                     // title
        {web, {}, {150, 150}, true, true},                    // content
        {web, {}, {7, 51}, true, true},                       // one pixel inside the title
        {web, {}, {6, 60}, false, false},                     // on the title's left edge
        {web, {}, {150, 50}, false, false},                   // on its top edge
        {web, Qt::ShiftModifier, {150, 60}, false, false},    // with Shift
        {web, Qt::ControlModifier, {150, 60}, false, false},  // with Ctrl
        {web, {}, {150, 20}, false, false},                   // above the texts
        {"file:///etc/passwd", {}, {150, 60}, false, true},
        {"calc.exe", {}, {150, 60}, false, true},
        {"", {}, {150, 60}, false, true},
    };
    for (const Case& c : cases) {
        urls.opened.clear();
        SendMessage(hwnd, WM_PLATFORM_EVENT_MSG, 0, reinterpret_cast<LPARAM>(NewRecord("t", "c", c.link)));
        QPointer<QWidget> notice = ShownNotice();
        ASSERT_NE(notice, nullptr);
        Mouse(notice, QEvent::MouseButtonPress, c.at, c.keys);
        EXPECT_EQ(urls.opened, c.opened ? std::vector<std::string>{c.link} : std::vector<std::string>{})
            << c.link << " at " << c.at.x << "," << c.at.y << " keys " << c.keys.toInt();
        EXPECT_EQ(ShownNotice() == nullptr, c.closed) << c.link << " at " << c.at.x << "," << c.at.y;
        if (c.closed) {
            EXPECT_TRUE(notice && !notice->isVisible());  // still alive until its handling has returned
            PumpMessages();
        } else {
            CloseButton(notice)->click();
            PumpMessages();
        }
    }
}

TEST_F(Notice, TheCloseButtonEndsThePopUpAndTheNextMessageMakesANewOne) {
    Open();
    HWND hwnd = dlg->GetSafeHwnd();
    SendMessage(hwnd, WM_PLATFORM_EVENT_MSG, 0,
                reinterpret_cast<LPARAM>(NewRecord("a", "b", "http://x.example/")));
    QWidget* first = ShownNotice();
    ASSERT_NE(first, nullptr);
    // Through the button itself, as the user clicks it.
    ASSERT_NE(CloseButton(first), nullptr);
    CloseButton(first)->click();
    EXPECT_EQ(ShownNotice(), nullptr);
    EXPECT_TRUE(urls.opened.empty());
    PumpMessages();

    SendMessage(hwnd, WM_PLATFORM_EVENT_MSG, 0, reinterpret_cast<LPARAM>(NewRecord("c", "d", "")));
    ASSERT_NE(ShownNotice(), nullptr);
    EXPECT_EQ(Label(ShownNotice(), CMsgWnd::IDC_TITLE), "c");
}

TEST_F(Notice, TheCursorIsAHandOnlyStrictlyInsideTheTexts) {
    Open();
    SendMessage(dlg->GetSafeHwnd(), WM_PLATFORM_EVENT_MSG, 0,
                reinterpret_cast<LPARAM>(NewRecord("a", "b", "")));
    QWidget* notice = ShownNotice();
    ASSERT_NE(notice, nullptr);
    desktop.cursorShapes.clear();
    desktop.cursorWindows.clear();
    for (Point p : {Point{150, 60}, Point{6, 60}, Point{293, 199}, Point{294, 100}, Point{150, 10}})
        Mouse(notice, QEvent::MouseMove, p);
    EXPECT_EQ(desktop.cursorShapes,
              (std::vector<CursorShape>{CursorShape::Hand, CursorShape::Arrow, CursorShape::Hand,
                                        CursorShape::Arrow, CursorShape::Arrow}));
    // Each the pop-up's own cursor, never the whole program's.
    ASSERT_EQ(desktop.cursorWindows.size(), 5u);
    for (HWND w : desktop.cursorWindows)
        EXPECT_EQ(WidgetOf(w), notice);
}

}  // namespace
}  // namespace zeva::test

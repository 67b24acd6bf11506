// CMsgWnd: the notice pop-up that shows one event message of the platform server in the
// bottom-right corner of the work area. Clicking its title or text opens the message's link and
// closes it; its close button closes it. Once closed it tells its owner with WM_NOTICE_CLOSED,
// and the owner deletes it after this object's own handling has returned.
#pragma once

#include <memory>
#include <string>

#include "platform/draw/Draw.h"
#include "platform/window/Message.h"
#include "platform/window/Services.h"
#include "shell/controls/MyStatic.h"
#include "shell/controls/SkinButton.h"

struct EventMsgInfo;
class QWidget;

class CMsgWnd : public zeva::platform::MessageHandler {
public:
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 200;
    static constexpr UINT IDC_TITLE = 1090;
    static constexpr UINT IDC_CLOSE = 1091;
    static constexpr UINT IDC_CONTENT = 1092;

    CMsgWnd();
    ~CMsgWnd() override;
    CMsgWnd(const CMsgWnd&) = delete;
    CMsgWnd& operator=(const CMsgWnd&) = delete;

    // Creates the window on first use and fills it from `info`; a later call replaces the texts
    // and the link of the open window. The caller shows it (Show).
    bool ShowNotice(HWND owner, const EventMsgInfo& info);
    // Shows the window normally, in front, painted at once.
    void Show();

    // Message map: WM_COMMAND 1091, WM_CLOSE, WM_MOUSEMOVE, WM_LBUTTONDOWN.
    LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnMouseMove(zeva::platform::Point pos);
    void OnLButtonDown(WPARAM keyState, zeva::platform::Point pos);
    void OnBtnClose();
    // Paints the background over the client area (the labels and the button paint themselves).
    void OnPaint(zeva::platform::Surface& dc);

    HWND GetSafeHwnd() const { return hwnd_; }

private:
    class View;
    bool OnCreate();
    bool InsideLabel(zeva::platform::Point pos) const;

    // Declared first so that it goes last: the controls' widgets are its children.
    std::unique_ptr<View> view_;
    Bitmap m_bkImage;
    CMyStatic m_title;
    CMyStatic m_content;
    CSkinButton m_btnClose;
    std::string m_link;
    zeva::platform::Rect m_rcTitle;
    zeva::platform::Rect m_rcContent;
    HWND m_owner = 0;

    HWND hwnd_ = 0;
};

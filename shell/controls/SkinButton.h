// CSkinButton: a self-drawn push button showing one of four pictures (normal, hover, pressed,
// disabled) over a copy of what lies behind it, with hover tracking by a fast timer, a tooltip
// and an optional caption.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/draw/Draw.h"
#include "platform/window/Message.h"
#include "platform/window/Services.h"

class QWidget;
class QAbstractButton;

using zeva::platform::Bitmap;
using zeva::platform::COLORREF;
using zeva::platform::HICON;
using zeva::platform::HWND;
using zeva::platform::LPARAM;
using zeva::platform::LRESULT;
using zeva::platform::UINT;
using zeva::platform::WPARAM;

// The owner-draw record's state bits.
constexpr unsigned ODS_SELECTED = 0x0001;  // pressed
constexpr unsigned ODS_DISABLED = 0x0004;
constexpr unsigned ODS_FOCUS = 0x0010;

struct DRAWITEMSTRUCT {
    unsigned itemState = 0;
};

constexpr UINT WM_SKIN_BUTTON_HOLD = 1127;  // press-and-hold of the scroll-arrow style

class CSkinButton : public zeva::platform::MessageHandler {
public:
    CSkinButton();
    ~CSkinButton() override;
    CSkinButton(const CSkinButton&) = delete;
    CSkinButton& operator=(const CSkinButton&) = delete;

    // Creates the button's widget in `parent` at `rect` (parent coordinates); a click sends
    // WM_COMMAND with `id` to `owner`. Runs the pre-subclassing step.
    bool Create(QWidget* parent, const zeva::platform::DrawRect& rect, UINT id, HWND owner);
    QAbstractButton* Widget() const;
    HWND GetSafeHwnd() const { return hwnd_; }

    // Used by the system.
    void SetBitmaps(Bitmap normal, Bitmap hover = {}, Bitmap pressed = {}, Bitmap disabled = {});
    void SetTooltipText(const std::string& text, bool activate = true);
    bool m_bSelected = false;  // the button stands for the current choice
    // Draws the button anew at its next paint: after a change of its state from outside
    // (m_bSelected), a picture drawn before the change must not be shown.
    void Redraw();

    // The rest of the class.
    void SetBitmapFiles(const std::string& normal, const std::string& hover, const std::string& pressed,
                        const std::string& disabled);
    void SetIcons(HICON normal, HICON hover, bool iconMode = true);
    void SetCaption(const std::string& caption);
    void SetTextColors(COLORREF normal, COLORREF hover);
    void SetTextPos(int x, int y);
    void SetHoverFrame(bool on) { m_bHoverFrame = on; }
    void SetScrollStyle(int style, int glyphKind);
    void SetStandardLook(bool on);
    void SetHoldWindow(HWND hwnd);
    COLORREF GetNormalTextColor() const { return m_crNormalText; }
    COLORREF GetHoverTextColor() const { return m_crHoverText; }
    zeva::platform::Rect GetRectInParent() const;
    bool CallHoldHandler(
        const std::function<void(zeva::platform::Point, zeva::platform::Rect, int, void*)>& fn, void* user);

    // Framework steps, public so that the widget and tests can drive them.
    void PreSubclassWindow();
    void DrawItem(const DRAWITEMSTRUCT& dis);
    void OnMouseMove();
    bool OnMouseMoveDefault();  // false on the path that only starts the timer
    void OnTimer(std::uintptr_t id);
    // `parentPicture` is what the parent shows; the button sits at (x, y) in it.
    bool OnEraseBkgnd(const zeva::platform::Surface& parentPicture, int x, int y);
    void OnEnable(bool enabled) { m_bEnabled = enabled; }

    int State() const { return m_nState; }
    // What the button shows now.
    const zeva::platform::Surface& Picture() const { return m_picture; }
    int Width() const;
    int Height() const;

    LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void DrawStyle();
    void DrawImageStyle(zeva::platform::Surface& off);
    void DrawScrollStyle(zeva::platform::Surface& off);
    void DrawFrameStyle(zeva::platform::Surface& off);
    void DrawCaptionStyle(zeva::platform::Surface& off);
    zeva::platform::Rect WindowRect() const;

    Bitmap m_bmpNormal, m_bmpHover, m_bmpPressed, m_bmpDisabled, m_bmpGlyph;
    bool m_bIconMode = false;
    HICON m_hIconNormal = 0, m_hIconHover = 0;
    int m_nGlyphKind = -1;
    int m_nState = 0;
    COLORREF m_crNormalText = zeva::platform::RGB(0, 0, 0);
    COLORREF m_crHoverText = zeva::platform::RGB(255, 255, 255);
    bool m_bTracking = false;
    bool m_bEnabled = true;
    zeva::platform::Font m_font;
    bool m_bBackgroundCaptured = false;
    int m_nTextX = 21, m_nTextY = 0;
    std::optional<zeva::platform::Surface> m_background;
    std::string m_strTip;
    bool m_bTipCreated = false;
    bool m_bTipActive = false;
    std::string m_strCaption;
    bool m_bHoverFrame = false;
    int m_nDrawStyle = 0;
    bool m_bStandardLook = false;
    HWND m_hHoldWnd = 0;
    int m_nHoldCount = 0;
    bool m_bOwnerDraw = false;

    HWND hwnd_ = 0;  // for the button's timers
    UINT id_ = 0;
    HWND owner_ = 0;
    class View;
    View* widget_ = nullptr;  // owned by its parent widget
    zeva::platform::Surface m_picture{1, 1};
};

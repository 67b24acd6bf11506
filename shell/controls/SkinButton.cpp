/*
 * Draws a skinned push button into an off-screen picture and shows that picture from the widget's
 * paint event. Paint, mouse and timer events settle m_nState (0 normal, 1 hover, 2 pressed, 3
 * disabled); DrawStyle then renders the state with the painter chosen by m_nDrawStyle and replaces
 * m_picture. Drawing done outside a paint marks the picture fresh, so the next paint shows it
 * without working out the state again. Timers run on a message window made in the constructor:
 * timer 1 watches for the pointer leaving, 2 counts a held press and 101 repaints each second.
 */
#include "shell/controls/SkinButton.h"

#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>

#include "platform/paths/Paths.h"

using namespace zeva::platform;

namespace {

constexpr COLORREF kBlueText = RGB(36, 94, 219);

// Counts UTF-8 characters by skipping continuation bytes (top bits 10): three two-byte letters are
// 6 bytes and give 3.
std::size_t CharCount(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        n += (c & 0xC0) != 0x80;
    }
    return n;
}

Bitmap LoadProgramBitmap(const std::string& pathText) {
    auto path = NativePath(pathText);
    return path ? Bitmap::Load(path->string()) : Bitmap();
}

constexpr int kTooltipDelayMs = 200;

// The desktop's style, except that a button's tooltip comes 200 ms after the pointer rests on it
// rather than after the desktop's usual delay.
class TooltipDelayStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_ToolTip_WakeUpDelay) {
            return kTooltipDelayMs;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QStyle* ButtonStyle() {
    // QWidget::setStyle does not take ownership, so the style has to outlive the buttons that use
    // it; it is created on first use and never deleted.
    static QStyle* style = new TooltipDelayStyle;  // shared by every button, for the process
    return style;
}

}  // namespace

// The on-screen button: paints what CSkinButton drew and feeds it the mouse and enable events.
// A paint only draws; it never asks for another one (the button's picture covers the whole
// button, so the parent is not repainted under it either).
class CSkinButton::View : public QPushButton {
public:
    View(CSkinButton* owner, QWidget* parent) : QPushButton(parent), owner_(owner) {
        // Without tracking, Qt sends move events only while a mouse button is held, and hover
        // would never start.
        setMouseTracking(true);
        // A click has to give focus, because DrawItem reports the pressed state only for a focused
        // button.
        setFocusPolicy(Qt::StrongFocus);
        setStyle(ButtonStyle());
    }
    bool fresh = false;     // the picture was drawn outside a paint (hover) and is current
    bool painting = false;  // inside paintEvent: drawing the picture needs no further paint
    CSkinButton* owner_;

    void SetOpaque() { setAttribute(Qt::WA_OpaquePaintEvent, owner_ && !owner_->m_bStandardLook); }

protected:
    bool event(QEvent* e) override {
        bool handled = QPushButton::event(e);
        // The style's polish clears the opaque mark; it is set again once the style is done.
        if (e->type() == QEvent::Polish) {
            SetOpaque();
        }
        return handled;
    }
    void paintEvent(QPaintEvent* e) override {
        if (owner_->m_bStandardLook) {
            QPushButton::paintEvent(e);
            return;
        }
        if (!owner_->m_bBackgroundCaptured && parentWidget()) {
            QImage behind(size(), QImage::Format_ARGB32);
            behind.fill(Qt::white);
            parentWidget()->render(&behind, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
            Surface s(width(), height());
            s.Image() = behind;
            owner_->OnEraseBkgnd(s, 0, 0);
        }
        // DrawItem works the state out again from focus and press, so calling it here would wipe
        // the hover picture of a button without focus. The mark serves one paint; the next one
        // redraws from the current state.
        if (!fresh) {
            DRAWITEMSTRUCT dis;
            dis.itemState = (hasFocus() ? ODS_FOCUS : 0) | (isDown() ? ODS_SELECTED : 0) |
                            (isEnabled() ? 0 : ODS_DISABLED);
            painting = true;
            owner_->DrawItem(dis);
            painting = false;
        }
        fresh = false;
        QPainter p(this);
        PaintPart(p, e->rect(), owner_->m_picture.Image());
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (owner_->OnMouseMoveDefault()) {
            QPushButton::mouseMoveEvent(e);
        }
    }
    void changeEvent(QEvent* e) override {
        QPushButton::changeEvent(e);
        if (e->type() == QEvent::EnabledChange) {
            owner_->OnEnable(isEnabled());
        }
    }
};

CSkinButton::CSkinButton() {
    m_font.face = "Arial";
    m_font.height = PointsToHeight(9);
    hwnd_ = CreateMessageWindow(this);
}

CSkinButton::~CSkinButton() {
    DestroyMessageWindow(hwnd_);
    if (widget_) {
        widget_->owner_ = nullptr;
        delete widget_;
    }
}

bool CSkinButton::Create(QWidget* parent, const DrawRect& rect, UINT id, HWND owner) {
    if (widget_) {
        return false;
    }
    id_ = id;
    owner_ = owner;
    widget_ = new View(this, parent);
    // Named by its control id, as a dialog's child window is found by its id.
    widget_->setObjectName(QString::number(id));
    widget_->SetOpaque();
    widget_->setGeometry(rect.left, rect.top, rect.Width(), rect.Height());
    QObject::connect(widget_, &QPushButton::clicked, [this] {
        if (owner_) {
            SendMessage(owner_, WM_COMMAND, id_, 0);
        }
    });
    // A zero-sized rectangle still gets a picture of at least 1 by 1.
    m_picture = Surface(std::max(1, rect.Width()), std::max(1, rect.Height()));
    PreSubclassWindow();
    return true;
}

QAbstractButton* CSkinButton::Widget() const {
    return widget_;
}
int CSkinButton::Width() const {
    return widget_ ? widget_->width() : m_picture.Width();
}
int CSkinButton::Height() const {
    return widget_ ? widget_->height() : m_picture.Height();
}

// No paint is requested here: new pictures appear at the next draw.
void CSkinButton::SetBitmaps(Bitmap normal, Bitmap hover, Bitmap pressed, Bitmap disabled) {
    // Each picture is taken only when every one before it was given; the slots not taken are
    // cleared, so pictures of an earlier call are released rather than kept.
    bool take = !normal.IsNull();
    m_bmpNormal = take ? std::move(normal) : Bitmap();
    // With normal and pressed given but no hover, take turns false here and stays false, so
    // pressed and disabled are dropped too.
    take = take && !hover.IsNull();
    m_bmpHover = take ? std::move(hover) : Bitmap();
    take = take && !pressed.IsNull();
    m_bmpPressed = take ? std::move(pressed) : Bitmap();
    take = take && !disabled.IsNull();
    m_bmpDisabled = take ? std::move(disabled) : Bitmap();
}

void CSkinButton::SetBitmapFiles(const std::string& normal, const std::string& hover,
                                 const std::string& pressed, const std::string& disabled) {
    SetBitmaps(LoadProgramBitmap(normal), LoadProgramBitmap(hover), LoadProgramBitmap(pressed),
               LoadProgramBitmap(disabled));
}

void CSkinButton::SetTooltipText(const std::string& text, bool activate) {
    m_bTipCreated = true;
    m_strTip = text;
    m_bTipActive = activate;
    if (widget_) {
        // An empty string removes the widget's tooltip, while m_strTip keeps the text.
        widget_->setToolTip(activate ? QString::fromUtf8(text.c_str()) : QString());
    }
}

void CSkinButton::SetIcons(HICON normal, HICON hover, bool iconMode) {
    m_hIconNormal = normal;
    m_hIconHover = hover;
    m_bIconMode = iconMode;
}

void CSkinButton::SetCaption(const std::string& caption) {
    m_strCaption = caption;
    if (widget_) {
        widget_->setText(QString::fromUtf8(caption.c_str()));
    }
}

void CSkinButton::SetTextColors(COLORREF normal, COLORREF hover) {
    m_crNormalText = normal;
    m_crHoverText = hover;
    Redraw();
}

void CSkinButton::SetTextPos(int x, int y) {
    m_nTextX = x;
    m_nTextY = y;
}

// The style selects the painter in DrawStyle: 0 pictures or icons, 1 scroll glyphs, 2 a round
// frame with a line glyph, 3 caption only. The glyph kind is read by styles 1 and 2, each with its
// own meaning for the number.
void CSkinButton::SetScrollStyle(int style, int glyphKind) {
    m_bmpGlyph = LoadProgramBitmap("Image\\FolderScrollbar.bmp");
    m_nDrawStyle = style;
    m_nGlyphKind = glyphKind;
}

void CSkinButton::SetStandardLook(bool on) {
    m_bStandardLook = on;
    // The standard look leaves parts of the button to the parent; the skin picture covers all.
    if (widget_) {
        widget_->SetOpaque();
    }
}

void CSkinButton::SetHoldWindow(HWND hwnd) {
    m_hHoldWnd = hwnd;
    SetTimer(hwnd_, 101, 1000);
}

Rect CSkinButton::WindowRect() const {
    if (!widget_) {
        return {};
    }
    QPoint tl = widget_->mapToGlobal(QPoint(0, 0));
    return {tl.x(), tl.y(), tl.x() + widget_->width(), tl.y() + widget_->height()};
}

Rect CSkinButton::GetRectInParent() const {
    if (!widget_) {
        return {};
    }
    QRect g = widget_->geometry();
    // Right and bottom are exclusive, hence the sums: for left 10 and width 50 this gives 60,
    // where QRect::right() would give 59.
    return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

// Calls fn only in the pressed state. It advances the same counter as timer 2, so the number
// passed to fn includes that timer's ticks.
bool CSkinButton::CallHoldHandler(const std::function<void(Point, Rect, int, void*)>& fn, void* user) {
    if (m_nState == 2 && fn) {
        ++m_nHoldCount;
        fn(Desktop().CursorPos(), WindowRect(), m_nHoldCount, user);
    }
    return true;
}

void CSkinButton::PreSubclassWindow() {
    if (!m_bStandardLook) {
        m_bOwnerDraw = true;
        Redraw();
    }
}

// Pressed needs both focus and selection, and hover needs focus plus tracking; otherwise the state
// falls back to 0. The disabled test comes last so that it overrides the others, and clearing
// m_bEnabled keeps OnMouseMoveDefault from starting a hover.
void CSkinButton::DrawItem(const DRAWITEMSTRUCT& dis) {
    m_nState = 0;
    if (dis.itemState & ODS_FOCUS) {
        if (dis.itemState & ODS_SELECTED) {
            m_nState = 2;
        } else if (m_bTracking) {
            m_nState = 1;
        }
    }
    if (dis.itemState & ODS_DISABLED) {
        m_nState = 3;
        m_bEnabled = false;
    }
    DrawStyle();
}

// Starts a hover once; while m_bTracking is set, further moves draw nothing. False tells the view
// not to pass the move on to QPushButton.
bool CSkinButton::OnMouseMoveDefault() {
    if (!m_bTracking && m_bEnabled) {
        m_bTracking = true;
        m_nState = 1;
        // The pointer may have left before this event is handled. Nothing is drawn then, and timer
        // 1 finds it outside and resets the state.
        if (!WindowRect().Contains(Desktop().CursorPos())) {
            SetTimer(hwnd_, 1, 10);
            return false;
        }
        DrawStyle();
        SetTimer(hwnd_, 1, 10);
    }
    return true;
}

void CSkinButton::OnMouseMove() {
    OnMouseMoveDefault();
}

void CSkinButton::OnTimer(std::uintptr_t id) {
    if (id == 1) {
        // Polling the cursor every 10 ms ends the hover, in place of a leave event.
        if (!WindowRect().Contains(Desktop().CursorPos())) {
            KillTimer(hwnd_, 1);
            m_bTracking = false;
            m_nState = 0;
            DrawStyle();
        }
    } else if (id == 2) {
        // The message goes out on the first tick of a press only, with the screen position as its
        // parameters; later ticks just count.
        if (m_nHoldCount == 0 && m_hHoldWnd) {
            Point p = Desktop().CursorPos();
            SendMessage(m_hHoldWnd, WM_SKIN_BUTTON_HOLD, static_cast<WPARAM>(p.x), p.y);
        }
        ++m_nHoldCount;
    } else if (id == 101) {
        if (widget_) {
            widget_->update();
        }
    }
    // Runs after a tick of any timer, so a release or a pointer that left stops timer 2 and the
    // next press counts from 0 again.
    if (m_nState != 2) {
        KillTimer(hwnd_, 2);
        m_nHoldCount = 0;
    }
}

// Keeps the first background it is given and ignores later ones. x and y locate the button inside
// the given picture; the view passes 0, 0 because its picture is already cropped to the button.
bool CSkinButton::OnEraseBkgnd(const Surface& parentPicture, int x, int y) {
    if (m_bStandardLook || m_bBackgroundCaptured) {
        return true;
    }
    Surface bg(Width(), Height());
    bg.Copy(parentPicture, {x, y, x + Width(), y + Height()}, 0, 0);
    m_background = std::move(bg);
    m_bBackgroundCaptured = true;
    return true;
}

LRESULT CSkinButton::HandleMessage(HWND, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_TIMER) {
        OnTimer(wParam);
    }
    return 0;
}

void CSkinButton::Redraw() {
    if (widget_) {
        // Clearing the mark makes the coming paint draw again; otherwise a waiting hover picture
        // would appear with the old colours.
        widget_->fresh = false;
        widget_->update();
    }
}

void CSkinButton::DrawStyle() {
    if (m_bStandardLook) {
        return;
    }
    Surface off(Width(), Height());
    if (m_background) {
        off.Copy(*m_background, {0, 0, Width(), Height()}, 0, 0);
    }
    switch (m_nDrawStyle) {
        case 0:
            DrawImageStyle(off);
            break;
        case 1:
            DrawScrollStyle(off);
            break;
        case 2:
            DrawFrameStyle(off);
            break;
        case 3:
            DrawCaptionStyle(off);
            break;
        // An unknown style shows just the captured background.
        default:
            break;
    }
    m_picture = std::move(off);
    // Drawn outside a paint (hover, a timer): show it with one paint of this button only.
    if (widget_ && !widget_->painting) {
        widget_->fresh = true;
        widget_->update();
    }
}

void CSkinButton::DrawImageStyle(Surface& off) {
    const int w = Width(), h = Height();
    const DrawRect all{0, 0, w, h};
    if (m_bIconMode) {
        HICON icon = (m_nState == 1 || m_nState == 2) ? m_hIconHover : m_hIconNormal;
        int size = 16;
        QIcon q = IconOf(icon);
        if (!q.isNull()) {
            QPainter p(&off.Image());
            q.paint(&p, 0, (h - size) / 2, size, size);
        }
        // Icon mode has its own colours: hover is the fixed blue and pressed takes m_crHoverText,
        // while picture mode uses m_crHoverText for both.
        COLORREF colour = m_nState == 1 ? kBlueText : (m_nState == 2 ? m_crHoverText : m_crNormalText);
        if (m_nState == 1 && m_bHoverFrame) {
            off.Frame(all, kBlueText);
        }
        if (!m_strCaption.empty()) {
            off.Text(m_strCaption, {size + 2, std::max(0, (h - 20) / 2), w, h}, DT_LEFT | DT_SINGLELINE,
                     m_font, colour);
        }
        return;
    }
    const Bitmap* image = nullptr;
    COLORREF colour = m_crNormalText;
    // A selected button keeps the pressed picture in every state, even disabled, and gets no hover
    // frame.
    if (m_bSelected) {
        image = &m_bmpPressed;
        colour = m_crHoverText;
    } else {
        switch (m_nState) {
            case 0:
                image = &m_bmpNormal;
                colour = m_crNormalText;
                break;
            case 1:
                image = &m_bmpHover;
                colour = m_crHoverText;
                break;
            case 2:
                image = &m_bmpPressed;
                colour = m_crHoverText;
                break;
            case 3:
                image = &m_bmpDisabled;
                colour = m_crNormalText;
                break;
            default:
                break;
        }
    }
    if (image && !image->IsNull()) {
        // A picture is fitted only when it exceeds the button in some direction. An 80x20 picture
        // on a 60x30 button is stretched to 60x30; on a 100x30 button it stays 80x20 at the top
        // left.
        if (w < image->Width() || h < image->Height()) {
            off.Stretch(*image, all);
        } else {
            off.Draw(*image, 0, 0);
        }
    }
    if (!m_bSelected && m_nState == 1 && m_bHoverFrame) {
        off.Frame(all, colour);
    }
    if (!m_strCaption.empty()) {
        off.Text(m_strCaption, {m_nTextX, m_nTextY, w, h}, DT_LEFT | DT_SINGLELINE, m_font, colour);
    }
}

void CSkinButton::DrawScrollStyle(Surface& off) {
    // Glyph cells start 18 pixels apart, with kinds across and states down. Kind 2 in hover reads
    // {18, 18, 33, 32}; a disabled button uses the normal row, and other kinds draw no glyph.
    int column = m_nGlyphKind == 1 ? 0 : m_nGlyphKind == 2 ? 18 : m_nGlyphKind == 3 ? 36 : -1;
    if (column >= 0) {
        int row = m_nState == 1 ? 18 : m_nState == 2 ? 36 : 0;
        int height = m_nGlyphKind == 3 ? 15 : 14;
        off.DrawPart(m_bmpGlyph, {column, row, column + 15, row + height}, 0, 0);
    }
    // Drawing the pressed state is what starts the hold count in OnTimer.
    if (m_nState == 2) {
        SetTimer(hwnd_, 2, 20);
    }
}

void CSkinButton::DrawFrameStyle(Surface& off) {
    const int w = Width(), h = Height();
    static const COLORREF pens[] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(225, 225, 225)};
    static const COLORREF text[] = {RGB(97, 113, 197), kBlueText, 0, 0};
    // Keeps the index inside the four-entry tables. The zeros in text are not read, since states 2
    // and 3 take member colours below.
    int s = (m_nState >= 0 && m_nState <= 3) ? m_nState : 0;
    off.RoundFrame({0, 0, w, h}, 2, pens[s]);
    // A small line glyph at the left: arrows and bars by kind.
    int cy = h / 2;
    // Kinds 1 to 4 point right, left, up and down; 5 is a minus and 6 a plus. As y grows downward,
    // kind 3 at height 20 runs from (7, 12) up to (10, 9) and down to (13, 12).
    switch (m_nGlyphKind) {
        case 1:
            off.Line(8, cy - 3, 12, cy, pens[s]);
            off.Line(12, cy, 8, cy + 3, pens[s]);
            break;
        case 2:
            off.Line(12, cy - 3, 8, cy, pens[s]);
            off.Line(8, cy, 12, cy + 3, pens[s]);
            break;
        case 3:
            off.Line(7, cy + 2, 10, cy - 1, pens[s]);
            off.Line(10, cy - 1, 13, cy + 2, pens[s]);
            break;
        case 4:
            off.Line(7, cy - 2, 10, cy + 1, pens[s]);
            off.Line(10, cy + 1, 13, cy - 2, pens[s]);
            break;
        case 5:
            off.Line(7, cy, 14, cy, pens[s]);
            break;
        case 6:
            off.Line(7, cy, 14, cy, pens[s]);
            off.Line(10, cy - 3, 10, cy + 4, pens[s]);
            break;
        default:
            break;
    }
    COLORREF colour = s == 2 ? m_crHoverText : s == 3 ? m_crNormalText : text[s];
    if (!m_strCaption.empty()) {
        off.Text(m_strCaption, {23, 5, w, h}, DT_LEFT | DT_SINGLELINE, m_font, colour);
    }
}

void CSkinButton::DrawCaptionStyle(Surface& off) {
    const int w = Width(), h = Height();
    if (m_nState == 1 && m_bHoverFrame) {
        off.Frame({0, 0, w, h}, kBlueText);
    }
    if (!m_strCaption.empty()) {
        // Short captions start further right to look centred: at width 60, three characters start
        // at 20 and four at 12. Counting bytes would misplace non-ASCII text.
        int x = CharCount(m_strCaption) < 4 ? w / 3 : w / 5;
        COLORREF colour = (m_nState == 1 || m_nState == 2) ? m_crHoverText : m_crNormalText;
        off.Text(m_strCaption, {x, (h - 20) / 2, w, h}, DT_LEFT | DT_SINGLELINE, m_font, colour);
    }
}

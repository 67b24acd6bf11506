#include "shell/MsgWnd.h"

#include <QAbstractButton>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <cstring>

#include "foundation/Constants.h"
#include "foundation/Util.h"
#include "platform/paths/Paths.h"
#include "portal/Workers.h"
#include "shell/ShellMessages.h"

using namespace zeva::platform;

namespace {

// The record's texts are fixed fields; a field without its terminator ends at the field.
std::string FieldText(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

Bitmap LoadSkinBitmap(const std::string& name) {
    auto path = NativePath(CUtil::GetModuleFolder() + "skin\\default\\" + name);
    return path ? Bitmap::Load(path->string()) : Bitmap();
}

WPARAM KeyState(const QMouseEvent* e) {
    WPARAM state = 0;
    Qt::MouseButtons b = e->buttons();
    if (b & Qt::LeftButton)
        state |= MK_LBUTTON;
    if (b & Qt::RightButton)
        state |= MK_RBUTTON;
    if (b & Qt::MiddleButton)
        state |= MK_MBUTTON;
    if (e->modifiers() & Qt::ShiftModifier)
        state |= MK_SHIFT;
    if (e->modifiers() & Qt::ControlModifier)
        state |= MK_CONTROL;
    return state;
}

LPARAM PointParam(const QMouseEvent* e) {
    QPoint p = e->position().toPoint();
    return MAKELPARAM(static_cast<unsigned>(p.x()), static_cast<unsigned>(p.y()));
}

}  // namespace

// The pop-up's top-level widget: paints through CMsgWnd and turns mouse events into messages.
class CMsgWnd::View : public QWidget {
public:
    explicit View(CMsgWnd* owner)
        // A plain tool window without a task-bar button; other programs' windows may cover it.
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), owner_(owner) {
        setMouseTracking(true);
        setAttribute(Qt::WA_ShowWithoutActivating, false);
        setFixedSize(kWidth, kHeight);
        setAttribute(Qt::WA_OpaquePaintEvent);  // the picture covers the whole window
        setWindowTitle(QString::fromUtf8(APP_NAME));
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        // The background picture never changes once loaded: stretched once at the screen's
        // device-pixel ratio, copied in logical coordinates on each paint.
        const double ratio = devicePixelRatioF();
        if (picture_.isNull() || picture_.devicePixelRatio() != ratio) {
            Surface s(width(), height(), RGB(255, 255, 255), ratio);
            owner_->OnPaint(s);
            picture_ = s.Image().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        }
        QPainter p(this);
        PaintPart(p, e->rect(), picture_);
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        SendMessage(owner_->hwnd_, WM_MOUSEMOVE, KeyState(e), PointParam(e));
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) {
            SendMessage(owner_->hwnd_, WM_LBUTTONDOWN, KeyState(e), PointParam(e));
        }
    }

private:
    CMsgWnd* owner_;
    QImage picture_;
};

CMsgWnd::CMsgWnd() {
    m_bkImage = LoadSkinBitmap("notice_bg.bmp");
    hwnd_ = CreateMessageWindow(this);
}

CMsgWnd::~CMsgWnd() {
    DestroyMessageWindow(hwnd_);
    BindWidget(hwnd_, nullptr);
}

bool CMsgWnd::ShowNotice(HWND owner, const EventMsgInfo& info) {
    if (!view_) {
        // The bottom-right corner of the work area, wherever the area starts.
        Rect work = Desktop().WorkArea();
        view_ = std::make_unique<View>(this);
        view_->move(work.right - kWidth, work.bottom - kHeight);
        BindWidget(hwnd_, view_.get());
        if (!OnCreate()) {
            return false;
        }
    }
    m_owner = owner;

    m_title.SetFont("宋体", 12);
    m_title.SetTransparent(true);
    m_title.SetWindowText(FieldText(info.title, sizeof info.title));

    m_content.SetFont("宋体", 12);
    m_content.SetTransparent(true);
    m_content.SetWindowText("    " + FieldText(info.content, sizeof info.content));

    m_link = FieldText(info.URL, sizeof info.URL);

    auto rectOf = [](const CMyStatic& label) {
        QWidget* w = label.Widget();
        return w ? Rect{w->x(), w->y(), w->x() + w->width(), w->y() + w->height()} : Rect{};
    };
    m_rcTitle = rectOf(m_title);
    m_rcContent = rectOf(m_content);
    return true;
}

bool CMsgWnd::OnCreate() {
    // Title: centred on one line; content: word-wrapped. Mouse events go to the pop-up itself,
    // which decides from the label rectangles.
    m_title.Create(view_.get(), "", SS_CENTER | SS_CENTERIMAGE, DrawRect{6, 50, 294, 70});
    m_content.Create(view_.get(), "", 0, DrawRect{6, 70, 294, 200});
    // Each named by its control id, as a dialog's child window is found by its id.
    m_title.Widget()->setObjectName(QString::number(IDC_TITLE));
    m_content.Widget()->setObjectName(QString::number(IDC_CONTENT));
    for (CMyStatic* label : {&m_title, &m_content}) {
        label->Widget()->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->Widget()->show();
    }

    Bitmap strip = LoadSkinBitmap("close.bmp");
    m_btnClose.Create(view_.get(), DrawRect{277, 0, 300, 21}, IDC_CLOSE, hwnd_);
    m_btnClose.Widget()->show();
    if (!strip.IsNull()) {
        m_btnClose.SetBitmaps(strip.Cut({0, 0, 23, 21}), strip.Cut({23, 0, 46, 21}),
                              strip.Cut({46, 0, 69, 21}), strip.Cut({0, 0, 23, 21}));
    }
    m_btnClose.SetTooltipText("关闭", true);
    return true;
}

void CMsgWnd::Show() {
    if (!view_) {
        return;
    }
    // A notice, not a window of its own in the task bar: the states go on before the window is
    // mapped, where the window manager reads them.
    KeepOffTaskbar(view_.get());
    view_->show();
    Desktop().SetForegroundWindow(hwnd_);
    view_->repaint();
}

void CMsgWnd::OnPaint(Surface& dc) {
    if (!m_bkImage.IsNull()) {
        dc.Stretch(m_bkImage, DrawRect{0, 0, dc.Width(), dc.Height()});
    }
}

bool CMsgWnd::InsideLabel(Point p) const {
    auto strictlyInside = [&p](const Rect& r) {
        return p.x > r.left && p.x < r.right && p.y > r.top && p.y < r.bottom;
    };
    return strictlyInside(m_rcTitle) || strictlyInside(m_rcContent);
}

void CMsgWnd::OnMouseMove(Point pos) {
    Desktop().SetCursor(hwnd_, InsideLabel(pos) ? CursorShape::Hand : CursorShape::Arrow);
}

void CMsgWnd::OnLButtonDown(WPARAM keyState, Point pos) {
    if (keyState != MK_LBUTTON || !InsideLabel(pos)) {
        return;
    }
    // Only web addresses are opened, as one argument of the desktop's opener.
    OpenUrl(m_link);
    OnBtnClose();
}

void CMsgWnd::OnBtnClose() {
    SendMessage(hwnd_, WM_CLOSE, 0, 0);
    if (m_owner) {
        SendMessage(m_owner, WM_NOTICE_CLOSED, 0, 0);
    }
}

LRESULT CMsgWnd::HandleMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_COMMAND:
            if (LOWORD(wParam) == IDC_CLOSE) {
                OnBtnClose();
            }
            return 0;
        case WM_CLOSE:
            // The window goes off screen now; the object (and with it the widget) goes when the
            // owner deletes it, after this handling has returned.
            if (view_) {
                view_->hide();
            }
            return 0;
        case WM_MOUSEMOVE:
            OnMouseMove(Point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        case WM_LBUTTONDOWN:
            OnLButtonDown(wParam, Point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        default:
            return 0;
    }
}

/*
 * Shows a label that paints its own background, text or icon on a plain QWidget, and adds an
 * off-screen drawing buffer and a holder of loaded bitmaps. Setters store values in the label and
 * can ask the widget to paint. That paint builds a Surface, lets the label erase and then draw
 * into it, and puts the finished image on screen. In transparent mode the Surface starts as the
 * parent's background instead of a flat colour.
 */
#include "shell/controls/MyStatic.h"

#include <QEvent>
#include <QIcon>
#include <QPainter>
#include <QWidget>

#include <cstdlib>

#include "platform/paths/Paths.h"

using namespace zeva::platform;

class CMyStatic::View : public QWidget {
public:
    View(CMyStatic* owner, QWidget* parent) : QWidget(parent), owner_(owner) { SetOpaque(); }
    CMyStatic* owner_;
    // An opaque label fills its whole rectangle, so a change of its text repaints only the label.
    void SetOpaque() { setAttribute(Qt::WA_OpaquePaintEvent, owner_ && !owner_->m_bTransparent); }

protected:
    bool event(QEvent* e) override {
        bool handled = QWidget::event(e);
        // The style's polish clears the opaque mark; it is set again once the style is done.
        if (e->type() == QEvent::Polish) {
            SetOpaque();
        }
        return handled;
    }
    void paintEvent(QPaintEvent*) override {
        Surface s(width(), height());
        if (owner_->m_bTransparent && parentWidget()) {
            QImage behind(size(), QImage::Format_ARGB32);
            behind.fill(Qt::white);
            // The parent's own background is rendered without its children, so this label is not
            // painted again from inside its own paint. The region is in the parent's coordinates;
            // pixels the parent leaves alone stay white.
            parentWidget()->render(&behind, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
            s.Image() = behind;
        }
        // Erasing comes first: in opaque mode it fills the whole surface and would cover the text
        // or icon.
        owner_->OnEraseBkgnd(s);
        owner_->OnPaint(s);
        QPainter p(this);
        p.drawImage(0, 0, s.Image());
    }
};

CMyStatic::CMyStatic() = default;

CMyStatic::~CMyStatic() {
    if (view_) {
        view_->owner_ = nullptr;
        delete view_;
    }
}

bool CMyStatic::Create(QWidget* parent, const std::string& text, unsigned style, const DrawRect& rect,
                       const Font* controlFont) {
    m_text = text;
    m_style = style;
    m_width = rect.Width();
    m_height = rect.Height();
    if (controlFont) {
        m_controlFont = *controlFont;
    }
    if (parent) {
        view_ = new View(this, parent);
        view_->setGeometry(rect.left, rect.top, rect.Width(), rect.Height());
        view_->setAccessibleName(QString::fromStdString(m_text));
    }
    PreSubclassWindow();
    return true;
}

QWidget* CMyStatic::Widget() const {
    return view_;
}

// Runs at the end of Create, even without a parent, and replaces a font set before that call, so
// SetFont belongs after Create.
void CMyStatic::PreSubclassWindow() {
    // The font the control reports, else the default GUI font.
    if (m_controlFont) {
        m_font = *m_controlFont;
    } else {
        m_font = Font{};
        m_font.face = "Arial";
        m_font.height = PointsToHeight(9);
    }
}

// repaint() paints before the setter returns, unlike the queued update() in SetWindowText. When
// several properties change together, pass redraw as false for all but the last.
void CMyStatic::Redraw() {
    if (view_) {
        view_->repaint();
    }
}

void CMyStatic::SetWindowText(const std::string& text) {
    m_text = text;
    if (view_) {
        // The label paints its text itself: assistive tools read it as a plain label's.
        view_->setAccessibleName(QString::fromStdString(m_text));
        view_->update();
    }
}

void CMyStatic::SetBkColor(COLORREF colour, bool redraw) {
    m_crBk = colour;
    if (redraw) {
        Redraw();
    }
}

void CMyStatic::SetTextColor(COLORREF colour, bool redraw) {
    m_crText = colour;
    if (redraw) {
        Redraw();
    }
}

void CMyStatic::SetIcon(HICON icon, bool redraw) {
    m_hIcon = icon;
    if (redraw) {
        Redraw();
    }
}

void CMyStatic::SetFont(const char* faceName, int points, bool redraw) {
    Font f;
    if (faceName) {
        // A face name has at most 31 characters (bytes), never cut inside a character.
        std::string face(faceName);
        if (face.size() > 31) {
            std::size_t cut = 31;
            // Steps back over UTF-8 continuation bytes (top bits 10). With 30 ASCII letters and
            // then a two-byte character, face[31] is a continuation byte, so cut drops to 30 and
            // the whole character goes.
            while (cut > 0 && (static_cast<unsigned char>(face[cut]) & 0xC0) == 0x80) {
                --cut;
            }
            face.resize(cut);
        }
        f.face = face;
    } else {
        f = m_font;
    }
    f.height = PointsToHeight(points);
    f.weight = m_bBold ? 700 : 400;
    m_font = f;
    if (redraw) {
        Redraw();
    }
}

void CMyStatic::SetFont(const Font& font, bool redraw) {
    m_font = font;
    m_font.weight = m_bBold ? 700 : 400;
    if (redraw) {
        Redraw();
    }
}

void CMyStatic::SetBold(bool bold, bool redraw) {
    m_bBold = bold;
    m_font.weight = bold ? 700 : 400;
    if (redraw) {
        Redraw();
    }
}

void CMyStatic::SetTransparent(bool transparent, bool redraw) {
    m_bTransparent = transparent;
    m_exStyle |= WS_EX_TRANSPARENT;  // added whatever the flag, as the label always did
    if (view_) {
        view_->SetOpaque();
    }
    if (redraw) {
        Redraw();
    }
}

int CMyStatic::HeightToPoints(int height) {
    // The sign of the height is ignored and the division rounds down: at 96 pixels per inch, -12
    // gives 9 points and 13 also gives 9.
    return std::abs(height) * 72 / LogPixelsY();
}

unsigned CMyStatic::DrawTextFlags(unsigned style) {
    unsigned flags = 0;
    if (style & SS_CENTER) {
        flags |= DT_CENTER;
    }
    if (style & SS_RIGHT) {
        flags |= DT_RIGHT;
    }
    if (style & SS_CENTERIMAGE) {
        flags |= DT_SINGLELINE | DT_VCENTER;
    }
    if (style & SS_NOPREFIX) {
        flags |= DT_NOPREFIX;
    }
    if (style & (SS_ENDELLIPSIS | SS_PATHELLIPSIS)) {
        flags |= DT_WORD_ELLIPSIS;
    }
    if (style & SS_ENDELLIPSIS) {
        flags |= DT_END_ELLIPSIS;
    }
    if (style & SS_PATHELLIPSIS) {
        flags |= DT_PATH_ELLIPSIS;
    }
    // Text wraps only when no single-line or ellipsis style is present. Style 0x1 gives DT_CENTER
    // | DT_WORDBREAK, while 0x201 gives DT_CENTER | DT_SINGLELINE | DT_VCENTER and no wrapping.
    if (!(style & (0x4 | 0x8 | SS_CENTERIMAGE | SS_ENDELLIPSIS | SS_PATHELLIPSIS))) {
        flags |= DT_WORDBREAK;
    }
    return flags;
}

void CMyStatic::OnPaint(Surface& dc) {
    const int w = view_ ? view_->width() : m_width;
    const int h = view_ ? view_->height() : m_height;
    if (m_hIcon) {
        QIcon icon = IconOf(m_hIcon);
        QPainter p(&dc.Image());
        icon.paint(&p, (w - 32) / 2, (h - 32) / 2, 32, 32);
        return;
    }
    dc.Text(m_text, {0, 0, w, h}, DrawTextFlags(m_style), m_font, m_crText, !m_bTransparent, m_crBk);
}

bool CMyStatic::OnEraseBkgnd(Surface& dc) {
    if (m_bTransparent) {
        return false;  // default processing: the parent's picture stays
    }
    const int w = view_ ? view_->width() : m_width;
    const int h = view_ ? view_->height() : m_height;
    dc.Fill({0, 0, w, h}, m_crBk);
    return true;
}

CMemDCEx::CMemDCEx(Surface& target, std::optional<DrawRect> rect)
    : m_target(target), m_rect(rect ? *rect : DrawRect{0, 0, target.Width(), target.Height()}) {
    m_memory = std::make_unique<Surface>(m_rect.Width(), m_rect.Height(), target.BackgroundColour());
    m_memory->SetOrigin(m_rect.left, m_rect.top);
}

CMemDCEx::~CMemDCEx() {
    // The target is held by reference, so it must outlive this object. Whatever was drawn straight
    // onto it inside the rectangle meanwhile is covered by this copy.
    m_target.Copy(*m_memory, {0, 0, m_rect.Width(), m_rect.Height()}, m_rect.left, m_rect.top);
}

CImageResource::~CImageResource() {
    Clear();
}

Bitmap* CImageResource::LoadBitmapFile(const std::string& path) {
    if (path.empty()) {
        return nullptr;
    }
    auto native = NativePath(path);
    // A list keeps its elements in place as it grows, so pointers handed out earlier stay valid
    // until Clear or destruction. Loading the same path twice adds two entries.
    m_bitmaps.push_back(native ? Bitmap::Load(native->string()) : Bitmap());
    return &m_bitmaps.back();
}

void CImageResource::Clear() {
    m_bitmaps.clear();
}

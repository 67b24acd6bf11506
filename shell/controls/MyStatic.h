// CMyStatic: a self-painted static text with its own colours, font, optional icon and a
// transparent mode. CMemDCEx: off-screen painting. CImageResource: owner of loaded pictures.
#pragma once

#include <list>
#include <memory>
#include <optional>
#include <string>

#include "platform/draw/Draw.h"
#include "platform/window/Services.h"

class QWidget;

// Static styles that decide how the text is laid out.
constexpr unsigned SS_CENTER = 0x1, SS_RIGHT = 0x2, SS_NOPREFIX = 0x80, SS_CENTERIMAGE = 0x200,
                   SS_ENDELLIPSIS = 0x4000, SS_PATHELLIPSIS = 0x8000;
constexpr unsigned WS_EX_TRANSPARENT = 0x20;

class CMyStatic {
public:
    CMyStatic();
    ~CMyStatic();
    CMyStatic(const CMyStatic&) = delete;
    CMyStatic& operator=(const CMyStatic&) = delete;

    // Creates the label's widget in `parent` at `rect` with `text` and the static `style`.
    bool Create(QWidget* parent, const std::string& text, unsigned style,
                const zeva::platform::DrawRect& rect, const zeva::platform::Font* controlFont = nullptr);
    QWidget* Widget() const;

    void PreSubclassWindow();
    void SetBkColor(zeva::platform::COLORREF colour, bool redraw = true);
    void SetFont(const char* faceName, int points, bool redraw = true);
    void SetFont(const zeva::platform::Font& font, bool redraw = true);
    void SetTransparent(bool transparent, bool redraw = true);
    void SetBold(bool bold, bool redraw = true);
    void SetTextColor(zeva::platform::COLORREF colour, bool redraw = true);
    void SetIcon(zeva::platform::HICON icon, bool redraw = true);
    void SetWindowText(const std::string& text);
    static int HeightToPoints(int height);

    // The text-drawing flags for a static style.
    static unsigned DrawTextFlags(unsigned style);
    // Paints the label into `dc` (its client area at the origin).
    void OnPaint(zeva::platform::Surface& dc);
    bool OnEraseBkgnd(zeva::platform::Surface& dc);

    const zeva::platform::Font& GetFont() const { return m_font; }
    zeva::platform::COLORREF TextColour() const { return m_crText; }
    zeva::platform::COLORREF BkColour() const { return m_crBk; }
    bool Transparent() const { return m_bTransparent; }
    unsigned ExStyle() const { return m_exStyle; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

private:
    void Redraw();

    zeva::platform::Font m_font;
    zeva::platform::COLORREF m_crText = zeva::platform::RGB(0, 0, 0);  // the system's button text
    zeva::platform::COLORREF m_crBk = zeva::platform::RGB(255, 255, 255);
    bool m_bBold = false;
    zeva::platform::HICON m_hIcon = 0;
    bool m_bTransparent = false;

    std::string m_text;
    unsigned m_style = 0;
    unsigned m_exStyle = 0;
    int m_width = 0, m_height = 0;
    std::optional<zeva::platform::Font> m_controlFont;
    class View;
    View* view_ = nullptr;  // owned by its parent widget
};

// Off-screen painting: drawings go to a hidden picture of `rect` and are copied to the target in
// one step when the object goes away.
class CMemDCEx {
public:
    explicit CMemDCEx(zeva::platform::Surface& target,
                      std::optional<zeva::platform::DrawRect> rect = std::nullopt);
    ~CMemDCEx();
    CMemDCEx(const CMemDCEx&) = delete;
    CMemDCEx& operator=(const CMemDCEx&) = delete;
    // Draw here with the target's coordinates.
    zeva::platform::Surface& dc() { return *m_memory; }

private:
    zeva::platform::Surface& m_target;
    zeva::platform::DrawRect m_rect;
    std::unique_ptr<zeva::platform::Surface> m_memory;
};

class CImageResource {
public:
    CImageResource() = default;
    virtual ~CImageResource();
    CImageResource(const CImageResource&) = delete;
    CImageResource& operator=(const CImageResource&) = delete;

    // nullptr for an empty path. A file that cannot be read still gives a (null) bitmap that
    // this object owns; drawing it draws nothing.
    zeva::platform::Bitmap* LoadBitmapFile(const std::string& path);
    void Clear();
    std::size_t Count() const { return m_bitmaps.size(); }

private:
    std::list<zeva::platform::Bitmap> m_bitmaps;
};

// Bitmaps and off-screen drawing for the self-drawn windows.
//
// A Bitmap is a reference-counted picture: copies share the pixels, and the pixels go when the
// last copy does. A Surface is an off-screen picture to draw on (fills, frames, pictures,
// stretched pictures, text); windows paint into one and copy it to the screen in one step.
// Colours are 0x00BBGGRR values as the program keeps them.
//
// High-DPI screens: every size and position here is in logical pixels. A picture file "name.png"
// may have a sharper twin "name@2x.png" (Qt's convention); Load takes the twin when the screen
// scale is above 1, and a Surface holds DrawScale() device pixels per logical pixel, so what is
// drawn on a Surface stays sharp when a widget paints it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QImage>
#include <QRect>

namespace zeva::platform {

using COLORREF = std::uint32_t;
constexpr COLORREF RGB(unsigned r, unsigned g, unsigned b) {
    return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}
constexpr unsigned GetRValue(COLORREF c) {
    return c & 0xFF;
}
constexpr unsigned GetGValue(COLORREF c) {
    return (c >> 8) & 0xFF;
}
constexpr unsigned GetBValue(COLORREF c) {
    return (c >> 16) & 0xFF;
}

struct DrawRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

class Bitmap {
public:
    Bitmap() = default;
    explicit Bitmap(QImage image);
    Bitmap(int width, int height, COLORREF fill);
    // BMP or PNG (by content); a null bitmap when the file cannot be read. Above scale 1 the
    // file's "@2x" twin is read instead when it can be, as a picture of scale 2.
    static Bitmap Load(const std::string& nativePath);

    bool IsNull() const { return !image_ || image_->isNull(); }
    // Logical size: a scale-2 picture of 64 x 64 pixels is 32 x 32.
    int Width() const;
    int Height() const;
    // Image `index` of `count` equal images laid side by side (an image strip).
    Bitmap Strip(int index, int count) const;
    Bitmap Cut(const DrawRect& r) const;   // keeps the picture's scale
    COLORREF PixelAt(int x, int y) const;  // logical coordinates
    const QImage& Image() const;

private:
    std::shared_ptr<const QImage> image_;
};

// Text-drawing flags.
constexpr unsigned DT_LEFT = 0x0, DT_CENTER = 0x1, DT_RIGHT = 0x2, DT_VCENTER = 0x4, DT_BOTTOM = 0x8,
                   DT_WORDBREAK = 0x10, DT_SINGLELINE = 0x20, DT_NOPREFIX = 0x800, DT_PATH_ELLIPSIS = 0x4000,
                   DT_END_ELLIPSIS = 0x8000, DT_WORD_ELLIPSIS = 0x40000;

struct Font {
    std::string face = "Arial";
    int height = -12;  // logical height: negative is the character height in pixels
    int weight = 400;
    bool italic = false;
    bool underline = false;
};
// Device pixels per logical pixel that surfaces are made with and pictures chosen for: the
// application's device pixel ratio (QT_SCALE_FACTOR, a high-DPI screen), 1 without a GUI.
double DrawScale();
// "dir/name@2x.ext" for "dir/name.ext".
std::string AtScale2(const std::string& path);

// Paints the part `area` (logical pixels) of a cached picture, made at any device-pixel ratio, at
// the same logical place of `painter`'s device: the source is taken in the picture's own pixels.
void PaintPart(class QPainter& painter, const QRect& area, const QImage& picture);

// Pixels per logical inch of the display (as the drawing code assumes: 96).
int LogPixelsY();
// The height of a font of `points` points: -(points * LogPixelsY() / 72), rounded half away from 0.
int PointsToHeight(int points);

class Surface {
public:
    // `width` x `height` logical pixels at `scale` device pixels each (0: DrawScale()).
    Surface(int width, int height, COLORREF fill = RGB(255, 255, 255), double scale = 0);
    int Width() const;
    int Height() const;

    void Fill(const DrawRect& r, COLORREF c);
    void Frame(const DrawRect& r, COLORREF c);  // one-pixel frame along the four edges
    void RoundFrame(const DrawRect& r, int corner, COLORREF c);
    void Line(int x1, int y1, int x2, int y2, COLORREF c);
    void Draw(const Bitmap& b, int x, int y);  // unscaled
    void DrawPart(const Bitmap& b, const DrawRect& source, int x, int y);
    void Stretch(const Bitmap& b, const DrawRect& dest);  // the whole bitmap onto dest
    void Copy(const Surface& from, const DrawRect& source, int x, int y);
    // Draws `text` (UTF-8) in `r`; `opaqueBackground` fills the text's box with `background`.
    void Text(const std::string& text, const DrawRect& r, unsigned flags, const Font& font, COLORREF colour,
              bool opaqueBackground = false, COLORREF background = 0);
    COLORREF PixelAt(int x, int y) const;  // logical coordinates, origin not applied
    // Logical (0, 0) is device (-x, -y): drawing at (x, y) lands on device pixel (0, 0).
    void SetOrigin(int x, int y) {
        originX_ = x;
        originY_ = y;
    }
    COLORREF BackgroundColour() const { return background_; }
    Bitmap Snapshot() const { return Bitmap(image_); }
    const QImage& Image() const { return image_; }
    QImage& Image() { return image_; }

private:
    void Begin(class QPainter& p);
    QImage image_;
    int originX_ = 0;
    int originY_ = 0;
    COLORREF background_ = RGB(255, 255, 255);
};

}  // namespace zeva::platform

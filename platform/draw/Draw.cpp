/*
 * Draws pictures, lines and text into QImage buffers through QPainter, with callers working in
 * logical coordinates whatever the pixel density. An image carries its scale as its device pixel
 * ratio: QPainter applies it to the destination by itself, while source rectangles and pixel reads
 * count raw pixels and are multiplied here. Bitmap holds a picture that may be null and is not
 * changed once made; Surface is the buffer drawn on. Its drawing calls each open their own
 * QPainter and pass it to Begin for the origin shift, so no pen, font or mode carries over to the
 * next call.
 */
#include "platform/draw/Draw.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>

#include <cmath>

namespace zeva::platform {
namespace {

QColor ToQ(COLORREF c) {
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}
QRect ToQ(const DrawRect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}
COLORREF FromQ(QRgb p) {
    return RGB(qRed(p), qGreen(p), qBlue(p));
}
// A logical rectangle of `image` in its own device pixels.
QRectF ToDevice(const DrawRect& r, const QImage& image) {
    const double k = image.devicePixelRatio();
    return QRectF(r.left * k, r.top * k, r.Width() * k, r.Height() * k);
}
QSize LogicalSize(const QImage& image) {
    return image.deviceIndependentSize().toSize();
}
QImage Read(const std::string& nativePath) {
    QImage img;
    if (!nativePath.empty()) {
        img.load(QString::fromUtf8(nativePath.c_str()));
    }
    return img;
}

}  // namespace

// A null image leaves image_ empty, which the other methods take as the null bitmap. The
// conversion keeps the device pixel ratio, on which Load relies for its "@2x" pictures.
Bitmap::Bitmap(QImage image) {
    if (!image.isNull()) {
        image_ = std::make_shared<const QImage>(image.convertToFormat(QImage::Format_ARGB32));
    }
}

Bitmap::Bitmap(int width, int height, COLORREF fill) {
    if (width > 0 && height > 0) {
        QImage img(width, height, QImage::Format_ARGB32);
        img.fill(ToQ(fill));
        image_ = std::make_shared<const QImage>(std::move(img));
    }
}

Bitmap Bitmap::Load(const std::string& nativePath) {
    QImage img = Read(nativePath);
    if (img.isNull()) {
        return Bitmap();
    }
    if (DrawScale() > 1) {
        // A twin that does not fit its picture's place would misplace everything drawn after it.
        QImage sharp = Read(AtScale2(nativePath));
        // size() counts raw pixels, so a 16 x 16 picture needs a twin of exactly 32 x 32. With the
        // ratio set to 2 it still measures 16 x 16 to callers. Any scale above 1, such as 1.25,
        // uses the twin.
        if (!sharp.isNull() && sharp.size() == img.size() * 2) {
            sharp.setDevicePixelRatio(2);
            return Bitmap(std::move(sharp));
        }
    }
    return Bitmap(std::move(img));
}

int Bitmap::Width() const {
    return image_ ? LogicalSize(*image_).width() : 0;
}
int Bitmap::Height() const {
    return image_ ? LogicalSize(*image_).height() : 0;
}

Bitmap Bitmap::Strip(int index, int count) const {
    if (IsNull() || count <= 0 || index < 0 || index >= count) {
        return Bitmap();
    }
    // The division drops the remainder: a picture 100 wide in 3 parts gives parts of 33, the last
    // from 66 to 99, and the final column belongs to none.
    int w = Width() / count;
    return Cut({index * w, 0, index * w + w, Height()});
}

Bitmap Bitmap::Cut(const DrawRect& r) const {
    if (IsNull()) {
        return Bitmap();
    }
    // Rounds outwards to whole raw pixels and clips to the picture, so the result can be smaller
    // than asked: columns 8 to 14 of a picture 10 wide give 2 columns.
    QRect q = ToDevice(r, *image_).toAlignedRect().intersected(image_->rect());
    return q.isEmpty() ? Bitmap() : Bitmap(image_->copy(q));  // the copy keeps the scale
}

COLORREF Bitmap::PixelAt(int x, int y) const {
    if (IsNull()) {
        return 0;
    }
    const double k = image_->devicePixelRatio();
    const int dx = static_cast<int>(x * k), dy = static_cast<int>(y * k);
    // Outside the picture the answer is 0, the same value as black, so callers cannot tell the two
    // apart. At scale 2, the point (3, 4) reads raw pixel (6, 8).
    return image_->valid(dx, dy) ? FromQ(image_->pixel(dx, dy)) : 0;
}

const QImage& Bitmap::Image() const {
    // Static, so the reference returned for a null bitmap stays valid after the call.
    static const QImage empty;
    return image_ ? *image_ : empty;
}

double DrawScale() {
    const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Without a GUI application there is no screen to ask, and the scale is 1. The result is never
    // below 1.
    return app ? std::max(1.0, app->devicePixelRatio()) : 1.0;
}

std::string AtScale2(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return path + "@2x";
    }
    return path.substr(0, dot) + "@2x" + path.substr(dot);
}

int LogPixelsY() {
    // Stays 96 at every DrawScale, since the image's pixel ratio already enlarges the text; a
    // higher value would scale it twice.
    return 96;
}

int PointsToHeight(int points) {
    // Multiply-divide rounding: half away from zero.
    long long num = static_cast<long long>(points) * LogPixelsY();
    // Adding half the divisor before dividing rounds to nearest: 10 points give num = 960 and
    // (1920 + 72) / 144 = 13, returned as -13. The sign is put back afterwards because integer
    // division truncates towards zero.
    long long q = (std::llabs(num) * 2 + 72) / (2 * 72);
    return -static_cast<int>(num < 0 ? -q : q);
}

void PaintPart(QPainter& painter, const QRect& area, const QImage& picture) {
    const double k = picture.devicePixelRatio();
    // `area` names the same logical place in the painter and in the picture; only the source side
    // needs scaling. At scale 2, an area 20 wide at x = 10 reads 40 raw pixels from 20.
    painter.drawImage(QRectF(area), picture,
                      QRectF(area.x() * k, area.y() * k, area.width() * k, area.height() * k));
}

Surface::Surface(int width, int height, COLORREF fill, double scale) {
    const double k = scale > 0 ? scale : DrawScale();
    // Sizes below 1 become 1, so the image is not empty, and rounding up keeps a fractional scale
    // from cutting off the last edge: 5 at scale 1.5 is 7.5 and becomes 8 raw pixels.
    image_ = QImage(static_cast<int>(std::ceil(std::max(width, 1) * k)),
                    static_cast<int>(std::ceil(std::max(height, 1) * k)), QImage::Format_ARGB32);
    image_.setDevicePixelRatio(k);
    image_.fill(ToQ(fill));
}

int Surface::Width() const {
    return LogicalSize(image_).width();
}
int Surface::Height() const {
    return LogicalSize(image_).height();
}

void Surface::Fill(const DrawRect& r, COLORREF c) {
    QPainter p(&image_);
    Begin(p);
    p.fillRect(ToQ(r), ToQ(c));
}

void Surface::Frame(const DrawRect& r, COLORREF c) {
    if (r.Width() <= 0 || r.Height() <= 0) {
        return;
    }
    QPainter p(&image_);
    Begin(p);
    p.setPen(ToQ(c));
    // A one-pixel pen covers one pixel more than the size given to drawRect, so 1 is taken off to
    // keep the right and bottom edges inside `r`.
    p.drawRect(r.left, r.top, r.Width() - 1, r.Height() - 1);
}

void Surface::RoundFrame(const DrawRect& r, int corner, COLORREF c) {
    QPainter p(&image_);
    Begin(p);
    p.setPen(ToQ(c));
    p.drawRoundedRect(QRectF(r.left, r.top, r.Width() - 1, r.Height() - 1), corner, corner);
}

void Surface::Line(int x1, int y1, int x2, int y2, COLORREF c) {
    QPainter p(&image_);
    Begin(p);
    p.setPen(ToQ(c));
    p.drawLine(x1, y1, x2, y2);
}

void Surface::Draw(const Bitmap& b, int x, int y) {
    if (b.IsNull()) {
        return;
    }
    QPainter p(&image_);
    Begin(p);
    p.drawImage(x, y, b.Image());
}

void Surface::DrawPart(const Bitmap& b, const DrawRect& source, int x, int y) {
    if (b.IsNull() || source.Width() <= 0 || source.Height() <= 0) {
        return;
    }
    QPainter p(&image_);
    Begin(p);
    p.drawImage(QRectF(x, y, source.Width(), source.Height()), b.Image(), ToDevice(source, b.Image()));
}

void Surface::Stretch(const Bitmap& b, const DrawRect& dest) {
    if (b.IsNull()) {
        return;
    }
    QPainter p(&image_);
    Begin(p);
    p.drawImage(ToQ(dest), b.Image());
}

void Surface::Copy(const Surface& from, const DrawRect& source, int x, int y) {
    if (source.Width() <= 0 || source.Height() <= 0) {
        return;
    }
    QPainter p(&image_);
    Begin(p);
    // Source mode replaces the destination pixels, alpha included, instead of blending over them.
    // `source` counts from the corner of the other surface's image, without that surface's origin;
    // x and y do pass through this one's.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QRectF(x, y, source.Width(), source.Height()), from.image_, ToDevice(source, from.image_));
}

void Surface::Text(const std::string& text, const DrawRect& r, unsigned flags, const Font& font,
                   COLORREF colour, bool opaqueBackground, COLORREF background) {
    QPainter p(&image_);
    Begin(p);
    QFont f(QString::fromUtf8(font.face.c_str()));
    // The sign of the height is ignored, so the negative values from PointsToHeight work directly.
    // Qt needs a pixel size above 0, hence the minimum of 1.
    f.setPixelSize(std::max(1, std::abs(font.height)));
    f.setWeight(font.weight >= 700 ? QFont::Bold : QFont::Normal);
    f.setItalic(font.italic);
    f.setUnderline(font.underline);
    p.setFont(f);
    p.setPen(ToQ(colour));
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (!(flags & DT_NOPREFIX)) {
        // Doubled ampersands are set aside first, or the removal of single ones would take them
        // too: "A&&B &C" becomes "A&B C".
        s.replace(QLatin1String("&&"), QString(QChar(0xE000)));
        s.remove(QLatin1Char('&'));
        s.replace(QChar(0xE000), QLatin1Char('&'));
    }
    int align = (flags & DT_CENTER) ? Qt::AlignHCenter : (flags & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    // Vertical centring and bottom alignment apply to single-line text only; otherwise the text
    // starts at the top.
    if (flags & DT_SINGLELINE) {
        align |= (flags & DT_VCENTER)  ? Qt::AlignVCenter
                 : (flags & DT_BOTTOM) ? Qt::AlignBottom
                                       : Qt::AlignTop;
        s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    } else {
        align |= Qt::AlignTop;
        if (flags & DT_WORDBREAK) {
            align |= Qt::TextWrapAnywhere | Qt::TextWordWrap;
        }
    }
    QRect box = ToQ(r);
    if (flags & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS)) {
        Qt::TextElideMode mode = (flags & DT_PATH_ELLIPSIS) ? Qt::ElideMiddle : Qt::ElideRight;
        // Shortened with the font that draws it and after the ampersands are gone, so the measured
        // width is that of the visible text.
        s = QFontMetrics(f).elidedText(s, mode, box.width());
    }
    if (opaqueBackground) {
        // Only the part of the box the text takes up is filled, and before the text is drawn,
        // which the fill would otherwise cover.
        QRect used = p.boundingRect(box, align, s).intersected(box);
        p.fillRect(used, ToQ(background));
    }
    p.drawText(box, align, s);
}

void Surface::Begin(QPainter& p) {
    if (originX_ || originY_) {
        // Moves the origin to the image's corner: with an origin of (100, 50), a call at (100, 50)
        // draws at (0, 0).
        p.translate(-originX_, -originY_);
    }
}

COLORREF Surface::PixelAt(int x, int y) const {
    // Reads from the image's corner; the origin that Begin applies to drawing is not taken into
    // account.
    const double k = image_.devicePixelRatio();
    const int dx = static_cast<int>(x * k), dy = static_cast<int>(y * k);
    return image_.valid(dx, dy) ? FromQ(image_.pixel(dx, dy)) : 0;
}

}  // namespace zeva::platform

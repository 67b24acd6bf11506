#include "platform/draw/Draw.h"

#include <QFont>
#include <QFontMetrics>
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

}  // namespace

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
    QImage img;
    if (nativePath.empty() || !img.load(QString::fromUtf8(nativePath.c_str()))) {
        return Bitmap();
    }
    return Bitmap(std::move(img));
}

Bitmap Bitmap::Strip(int index, int count) const {
    if (IsNull() || count <= 0 || index < 0 || index >= count) {
        return Bitmap();
    }
    int w = Width() / count;
    return Cut({index * w, 0, index * w + w, Height()});
}

Bitmap Bitmap::Cut(const DrawRect& r) const {
    if (IsNull()) {
        return Bitmap();
    }
    QRect q = ToQ(r).intersected(image_->rect());
    return q.isEmpty() ? Bitmap() : Bitmap(image_->copy(q));
}

COLORREF Bitmap::PixelAt(int x, int y) const {
    if (IsNull() || !image_->valid(x, y)) {
        return 0;
    }
    return FromQ(image_->pixel(x, y));
}

const QImage& Bitmap::Image() const {
    static const QImage empty;
    return image_ ? *image_ : empty;
}

int LogPixelsY() {
    return 96;
}

int PointsToHeight(int points) {
    // Multiply-divide rounding: half away from zero.
    long long num = static_cast<long long>(points) * LogPixelsY();
    long long q = (std::llabs(num) * 2 + 72) / (2 * 72);
    return -static_cast<int>(num < 0 ? -q : q);
}

Surface::Surface(int width, int height, COLORREF fill)
    : image_(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32) {
    image_.fill(ToQ(fill));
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
    if (b.IsNull()) {
        return;
    }
    QPainter p(&image_);
    Begin(p);
    p.drawImage(QPoint(x, y), b.Image(), ToQ(source));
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
    QPainter p(&image_);
    Begin(p);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPoint(x, y), from.image_, ToQ(source));
}

void Surface::Text(const std::string& text, const DrawRect& r, unsigned flags, const Font& font,
                   COLORREF colour, bool opaqueBackground, COLORREF background) {
    QPainter p(&image_);
    Begin(p);
    QFont f(QString::fromUtf8(font.face.c_str()));
    f.setPixelSize(std::max(1, std::abs(font.height)));
    f.setWeight(font.weight >= 700 ? QFont::Bold : QFont::Normal);
    f.setItalic(font.italic);
    f.setUnderline(font.underline);
    p.setFont(f);
    p.setPen(ToQ(colour));
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (!(flags & DT_NOPREFIX)) {
        s.replace(QLatin1String("&&"), QString(QChar(0xE000)));
        s.remove(QLatin1Char('&'));
        s.replace(QChar(0xE000), QLatin1Char('&'));
    }
    int align = (flags & DT_CENTER) ? Qt::AlignHCenter : (flags & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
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
        s = QFontMetrics(f).elidedText(s, mode, box.width());
    }
    if (opaqueBackground) {
        QRect used = p.boundingRect(box, align, s).intersected(box);
        p.fillRect(used, ToQ(background));
    }
    p.drawText(box, align, s);
}

void Surface::Begin(QPainter& p) {
    if (originX_ || originY_) {
        p.translate(-originX_, -originY_);
    }
}

COLORREF Surface::PixelAt(int x, int y) const {
    return image_.valid(x, y) ? FromQ(image_.pixel(x, y)) : 0;
}

}  // namespace zeva::platform

// Draws the pictures of the default skin into the folder given as the only argument.
//
// Title strips are 69 x 21 (three 23 x 21 images: normal, hover, pressed), tab strips 255 x 78
// (three 85 x 78 images), the title band 900 x 100.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>
#include <string>

namespace {

const QColor kBand(0x1F, 0x5F, 0xAF);
const QColor kHover(0x3A, 0x7C, 0xD0);
const QColor kPressed(0x15, 0x45, 0x85);

bool Save(const QImage& img, const QString& folder, const char* name) {
    QString path = folder + "/" + name;
    if (!img.save(path)) {
        std::fprintf(stderr, "zeva-skingen: cannot write %s\n", path.toUtf8().constData());
        return false;
    }
    return true;
}

// Three states side by side, each drawn by `draw` on its own background colour.
QImage Strip(int w, int h, const std::function<void(QPainter&, QRect)>& draw) {
    QImage img(w * 3, h, QImage::Format_RGB32);
    QPainter p(&img);
    const QColor back[] = {kBand, kHover, kPressed};
    for (int i = 0; i < 3; ++i) {
        QRect r(i * w, 0, w, h);
        p.fillRect(r, back[i]);
        p.save();
        draw(p, r);
        p.restore();
    }
    return img;
}

QImage TitleStrip(const std::function<void(QPainter&, QRect)>& glyph) {
    return Strip(23, 21, [&](QPainter& p, QRect r) {
        p.setPen(QPen(Qt::white, 2));
        p.setRenderHint(QPainter::Antialiasing);
        glyph(p, r.adjusted(6, 5, -6, -5));
    });
}

QImage TabStrip(const QString& caption) {
    return Strip(85, 78, [&](QPainter& p, QRect r) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 2));
        p.drawRoundedRect(QRect(r.left() + 28, 10, 29, 29), 6, 6);
        QFont f("WenQuanYi Micro Hei");
        f.setPixelSize(13);
        p.setFont(f);
        p.drawText(QRect(r.left(), 46, r.width(), 24), Qt::AlignCenter, caption);
    });
}

QImage Button(const QColor& c) {
    QImage img(80, 28, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(c);
    p.setPen(c.darker(130));
    p.drawRoundedRect(QRectF(0.5, 0.5, 79, 27), 4, 4);
    return img;
}

}  // namespace

// The status pictures of the diagnosis rows (16 x 16): a tick, a cross and a warning sign.
bool DiagnoseStatusImages(const QString& out) {
    auto draw = [](const QColor& colour, const std::function<void(QPainter&)>& mark) {
        QImage img(16, 16, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        mark(p);
        return img;
    };
    bool ok = true;
    ok &= Save(draw(QColor(0x2E, 0xA0, 0x43),
                    [](QPainter& p) {
                        p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
                        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                        p.drawPolyline(QPolygonF({QPointF(4, 8.5), QPointF(7, 11.5), QPointF(12, 5)}));
                    }),
               out, "tick.png");
    ok &= Save(draw(QColor(0xD9, 0x36, 0x2B),
                    [](QPainter& p) {
                        p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
                        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
                        p.drawLine(QPointF(5, 5), QPointF(11, 11));
                        p.drawLine(QPointF(11, 5), QPointF(5, 11));
                    }),
               out, "fork.png");
    ok &= Save(draw(QColor(0xF0, 0xA0, 0x20),
                    [](QPainter& p) {
                        p.drawPolygon(QPolygonF({QPointF(8, 0.5), QPointF(15.5, 15), QPointF(0.5, 15)}));
                        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
                        p.drawLine(QPointF(8, 5.5), QPointF(8, 10));
                        p.drawPoint(QPointF(8, 12.8));
                    }),
               out, "warn.png");
    return ok;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zeva-skingen <skin folder>\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "zeva-skingen: cannot make %s\n", argv[1]);
        return 1;
    }
    bool ok = true;

    QImage band(900, 100, QImage::Format_RGB32);
    {
        QPainter p(&band);
        QLinearGradient g(0, 0, 0, 100);
        g.setColorAt(0, kBand.lighter(115));
        g.setColorAt(1, kBand);
        p.fillRect(band.rect(), g);
        QFont f("WenQuanYi Micro Hei");
        f.setPixelSize(22);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRect(20, 0, 140, 100), Qt::AlignVCenter | Qt::AlignLeft, "ZEVA-MOLT");
    }
    ok &= Save(band, out, "bg.bmp");

    ok &= Save(TabStrip("UKey管理"), out, "uk.bmp");
    ok &= Save(TabStrip("一键检测"), out, "ec.bmp");
    ok &= Save(TabStrip("业务服务"), out, "bs.bmp");
    ok &= Save(TabStrip("证书服务"), out, "cert.bmp");
    ok &= Save(TabStrip("用户服务"), out, "us.bmp");

    ok &= Save(TitleStrip([](QPainter& p, QRect r) {
                   p.drawLine(r.left(), r.top() + 2, r.right(), r.top() + 2);
                   p.drawLine(r.left(), r.center().y(), r.right(), r.center().y());
                   p.drawLine(r.left(), r.bottom() - 2, r.right(), r.bottom() - 2);
               }),
               out, "set.bmp");
    ok &= Save(TitleStrip([](QPainter& p, QRect r) {
                   p.drawLine(r.left(), r.bottom() - 1, r.right(), r.bottom() - 1);
               }),
               out, "min.bmp");
    ok &= Save(TitleStrip([](QPainter& p, QRect r) {
                   p.drawLine(r.topLeft(), r.bottomRight());
                   p.drawLine(r.topRight(), r.bottomLeft());
               }),
               out, "close.bmp");
    ok &= Save(TitleStrip([](QPainter& p, QRect r) {
                   p.drawArc(r, 30 * 16, 300 * 16);
                   p.drawLine(r.right(), r.top(), r.right(), r.top() + 4);
               }),
               out, "refresh.bmp");

    QImage logo(32, 32, QImage::Format_ARGB32);
    logo.fill(Qt::transparent);
    {
        QPainter p(&logo);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(kBand);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
        p.setPen(QPen(Qt::white, 3));
        p.drawLine(9, 10, 23, 10);
        p.drawLine(23, 10, 9, 22);
        p.drawLine(9, 22, 23, 22);
    }
    ok &= Save(logo, out, "logo.png");

    QImage notice(300, 200, QImage::Format_RGB32);
    {
        QPainter p(&notice);
        p.fillRect(notice.rect(), QColor(0xF4, 0xF8, 0xFD));
        p.fillRect(QRect(0, 0, 300, 30), kBand);
        p.setPen(kBand.darker(120));
        p.drawRect(0, 0, 299, 199);
    }
    ok &= Save(notice, out, "notice_bg.bmp");
    ok &= Save(Button(kBand), out, "btn_normal.png");
    ok &= Save(Button(kHover), out, "btn_hot.png");
    ok &= Save(Button(kPressed), out, "btn_pushed.png");
    ok &= DiagnoseStatusImages(out);
    return ok ? 0 : 1;
}

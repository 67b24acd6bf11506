// Draws the pictures of the default skin into a folder, each at scale 1 ("name.png") and at
// scale 2 ("name@2x.png", Qt's convention), so that a high-DPI screen gets sharp pictures.
//
//   zeva-skingen --icon-font <font file> <skin folder>
//
// The symbols come from an icon font (Font Awesome 4, Debian's fonts-font-awesome): each symbol
// is taken as an outline and filled at the target resolution, so both scales are drawn, never
// resized. Every picture is one row of the table in main(); a new picture is a new row.
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {

// The window's palette: the title band's blue with its hover and pressed shades, and the state
// colours of the diagnosis rows.
const QColor kBand(0x1F, 0x5F, 0xAF);
const QColor kHover(0x3A, 0x7C, 0xD0);
const QColor kPressed(0x15, 0x45, 0x85);
const QColor kPale(0xE8, 0xF0, 0xFA);
const QColor kOk(0x2E, 0x9E, 0x5B);
const QColor kWarn(0xE6, 0x9B, 0x1E);
const QColor kFail(0xD9, 0x45, 0x3D);

// Symbols of the icon font by what they show. Changing the icon set means changing these.
namespace sym {
constexpr char32_t kKey = 0xF084;
constexpr char32_t kCheck = 0xF00C;
constexpr char32_t kUser = 0xF007;
constexpr char32_t kBriefcase = 0xF0B1;
constexpr char32_t kCertificate = 0xF0A3;
constexpr char32_t kMenu = 0xF0C9;
constexpr char32_t kMinus = 0xF068;
constexpr char32_t kClose = 0xF00D;
constexpr char32_t kRefresh = 0xF021;
constexpr char32_t kCheckCircle = 0xF058;
constexpr char32_t kWarning = 0xF071;
constexpr char32_t kCrossCircle = 0xF057;
constexpr char32_t kCube = 0xF1B2;
constexpr char32_t kShield = 0xF132;
constexpr char32_t kComments = 0xF086;
constexpr char32_t kSearch = 0xF002;
constexpr char32_t kUpload = 0xF093;
constexpr char32_t kPencil = 0xF044;
constexpr char32_t kIdCard = 0xF2C2;
constexpr char32_t kFileText = 0xF15C;
}  // namespace sym

QString g_iconFamily;
const char* const kTextFamily = "WenQuanYi Micro Hei";

using Draw = std::function<void(QPainter&, QSizeF)>;

struct Picture {
    const char* name;        // file name at scale 1; the scale-2 file is "<stem>@2x.<ext>"
    QSize size;              // at scale 1
    Draw draw;               // paints in scale-1 coordinates
    bool bothScales = true;  // false: one file of exactly `size` pixels (the tray's sizes)
};

// A symbol filled with `colour`, as large as fits `box` with its proportions kept, centred.
void Symbol(QPainter& p, char32_t code, const QRectF& box, const QColor& colour) {
    QFont f(g_iconFamily);
    f.setPixelSize(256);  // the outline is scaled to the box afterwards
    QPainterPath path;
    path.addText(0, 0, f, QString::fromUcs4(&code, 1));
    const QRectF b = path.boundingRect();
    if (b.isEmpty()) {
        return;
    }
    const qreal k = std::min(box.width() / b.width(), box.height() / b.height());
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.center());
    p.scale(k, k);
    p.translate(-b.center());
    p.fillPath(path, colour);
    p.restore();
}

// The title band's shading: lighter at its top, at y = 0, down to the band's blue at y = 100.
// `top` is where a picture's own first row lies in the band, so that it continues the shading.
QLinearGradient BandShade(qreal top) {
    QLinearGradient g(0, -top, 0, 100 - top);
    g.setColorAt(0, kBand.lighter(115));
    g.setColorAt(1, kBand);
    return g;
}

// Three states side by side, each drawn by `draw` in its own cell: normal on the band's shading
// (the strip's cells lie at `top` in the band), hover and pressed on their own shades.
Draw Strip(qreal top, const std::function<void(QPainter&, QRectF)>& draw) {
    return [=](QPainter& p, QSizeF size) {
        const qreal w = size.width() / 3;
        for (int i = 0; i < 3; ++i) {
            QRectF cell(i * w, 0, w, size.height());
            if (i == 0) {
                p.fillRect(cell, BandShade(top));
            } else {
                p.fillRect(cell, i == 1 ? kHover : kPressed);
            }
            p.save();
            draw(p, cell);
            p.restore();
        }
    };
}

// A title button: a white symbol in the middle of each 23 x 21 cell, at the band's top.
Draw TitleStrip(char32_t code, qreal glyph = 11) {
    return Strip(0, [=](QPainter& p, QRectF cell) {
        QRectF box(0, 0, glyph, glyph);
        box.moveCenter(cell.center());
        Symbol(p, code, box, Qt::white);
    });
}

// A tab: a white symbol above its caption in each 85 x 78 cell; tabs stand 22 down the band.
Draw TabStrip(char32_t code, const char* caption) {
    return Strip(22, [=](QPainter& p, QRectF cell) {
        Symbol(p, code, QRectF(cell.left() + 26.5, 9, 32, 32), Qt::white);
        QFont f(kTextFamily);
        f.setPixelSize(13);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(cell.left(), 46, cell.width(), 24), Qt::AlignCenter, QString::fromUtf8(caption));
    });
}

// A state symbol of a diagnosis row on a transparent ground.
Draw State(char32_t code, QColor colour) {
    return [=](QPainter& p, QSizeF size) {
        Symbol(p, code, QRectF(QPointF(1, 1), size - QSizeF(2, 2)), colour);
    };
}

// The program's mark: a white shield on a blue rounded square.
void Mark(QPainter& p, QSizeF size) {
    const qreal s = std::min(size.width(), size.height());
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kBand);
    p.drawRoundedRect(QRectF(0, 0, s, s).adjusted(s / 32, s / 32, -s / 32, -s / 32), s / 5, s / 5);
    Symbol(p, sym::kShield, QRectF(s * 0.22, s * 0.18, s * 0.56, s * 0.64), Qt::white);
}

// The stand-in of a service tile without its own icon: a blue cube on a pale rounded square.
void TileDefault(QPainter& p, QSizeF size) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kBand.lighter(160), 1));
    p.setBrush(kPale);
    p.drawRoundedRect(QRectF(QPointF(0.5, 0.5), size - QSizeF(1, 1)), 8, 8);
    Symbol(p, sym::kCube, QRectF(12, 12, size.width() - 24, size.height() - 24), kBand);
}

// The icons the demo's platform server sends for its services: a white symbol on a coloured
// rounded square.
Draw ServiceIcon(char32_t symbol, QColor colour) {
    return [symbol, colour](QPainter& p, QSizeF size) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRoundedRect(QRectF(QPointF(1, 1), size - QSizeF(2, 2)), 9, 9);
        Symbol(p, symbol, QRectF(12, 12, size.width() - 24, size.height() - 24), Qt::white);
    };
}

// The hover picture of the service tiles, stretched over the whole tile: a light rounded square
// with a thin border.
void TileHover(QPainter& p, QSizeF size) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0xE3, 0xEE, 0xFB));
    p.setPen(QPen(QColor(0x9C, 0xBF, 0xEA), 1));
    p.drawRoundedRect(QRectF(QPointF(0.5, 0.5), size - QSizeF(1, 1)), 6, 6);
}

void Band(QPainter& p, QSizeF size) {
    p.fillRect(QRectF(QPointF(), size), BandShade(0));
    QFont f(kTextFamily);
    f.setPixelSize(22);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(20, 0, 140, size.height()), Qt::AlignVCenter | Qt::AlignLeft, "ZEVA-MOLT");
}

void NoticeBack(QPainter& p, QSizeF size) {
    p.fillRect(QRectF(QPointF(), size), QColor(0xF4, 0xF8, 0xFD));
    p.fillRect(QRectF(0, 0, size.width(), 30), BandShade(0));  // its close button is a title button
    p.setPen(QPen(kBand.darker(120), 1));
    p.drawRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1));
}

Draw Button(QColor c) {
    return [=](QPainter& p, QSizeF size) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(c);
        p.setPen(QPen(c.darker(130), 1));
        p.drawRoundedRect(QRectF(QPointF(0.5, 0.5), size - QSizeF(1, 1)), 4, 4);
    };
}

// A tab of the UKey manager: rounded at the top, flat at the bottom where it meets its page.
Draw UKeyTab(QColor c) {
    return [=](QPainter& p, QSizeF size) {
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() + 6), 6, 6);
        p.setClipRect(QRectF(QPointF(), size));
        p.fillPath(path, c);
        p.setPen(QPen(c.darker(130), 1));
        p.drawPath(path);
    };
}

QString AtScale(const QString& name, int scale) {
    if (scale == 1) {
        return name;
    }
    const qsizetype dot = name.lastIndexOf('.');
    const QString suffix = QString("@%1x").arg(scale);
    return dot < 0 ? name + suffix : name.left(dot) + suffix + name.mid(dot);
}

bool Render(const Picture& pic, const QString& folder) {
    const QString name = QString::fromUtf8(pic.name);
    // Window pictures (.bmp) are opaque; the others keep their transparency.
    const bool opaque = name.endsWith(".bmp", Qt::CaseInsensitive);
    for (int scale : {1, 2}) {
        if (scale == 2 && !pic.bothScales) {
            break;
        }
        QImage img(pic.size * scale, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(scale);
        img.fill(opaque ? QColor(Qt::white) : QColor(Qt::transparent));
        {
            QPainter p(&img);
            pic.draw(p, QSizeF(pic.size));
        }
        img.setDevicePixelRatio(1);
        const QString path = folder + "/" + AtScale(name, scale);
        if (!img.convertToFormat(opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32).save(path)) {
            std::fprintf(stderr, "zeva-skingen: cannot write %s\n", path.toUtf8().constData());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || std::strcmp(argv[1], "--icon-font") != 0) {
        std::fprintf(stderr, "usage: zeva-skingen --icon-font <font file> <skin folder>\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    const int font = QFontDatabase::addApplicationFont(QString::fromLocal8Bit(argv[2]));
    const QStringList families = QFontDatabase::applicationFontFamilies(font);
    if (families.isEmpty()) {
        std::fprintf(stderr, "zeva-skingen: cannot read the icon font %s (scripts/setup.sh installs it)\n",
                     argv[2]);
        return 1;
    }
    g_iconFamily = families.first();
    const QString out = QString::fromLocal8Bit(argv[3]);
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "zeva-skingen: cannot make %s\n", argv[3]);
        return 1;
    }

    // Title strips are 69 x 21 (three 23 x 21 images: normal, hover, pressed), tab strips
    // 255 x 78 (three 85 x 78 images).
    const Picture pictures[] = {
        {"bg.bmp", {900, 100}, Band},
        {"uk.bmp", {255, 78}, TabStrip(sym::kKey, "UKey管理")},
        {"ec.bmp", {255, 78}, TabStrip(sym::kCheck, "一键检测")},
        {"bs.bmp", {255, 78}, TabStrip(sym::kBriefcase, "业务服务")},
        {"cert.bmp", {255, 78}, TabStrip(sym::kCertificate, "证书服务")},
        {"us.bmp", {255, 78}, TabStrip(sym::kUser, "用户服务")},
        {"set.bmp", {69, 21}, TitleStrip(sym::kMenu)},
        {"min.bmp", {69, 21}, TitleStrip(sym::kMinus, 10)},
        {"close.bmp", {69, 21}, TitleStrip(sym::kClose, 10)},
        {"refresh.bmp", {69, 21}, TitleStrip(sym::kRefresh)},
        {"notice_bg.bmp", {300, 200}, NoticeBack},
        {"btn_normal.png", {80, 28}, Button(kBand)},
        {"btn_hot.png", {80, 28}, Button(kHover)},
        {"btn_pushed.png", {80, 28}, Button(kPressed)},
        {"check_ok.png", {16, 16}, State(sym::kCheckCircle, kOk)},
        {"check_warn.png", {16, 16}, State(sym::kWarning, kWarn)},
        {"check_fail.png", {16, 16}, State(sym::kCrossCircle, kFail)},
        {"tile_default.png", {48, 48}, TileDefault},
        {"hover.png", {90, 90}, TileHover},
        // The status pictures the diagnosis result lines name in their markup.
        {"tick.png", {16, 16}, State(sym::kCheckCircle, kOk)},
        {"warn.png", {16, 16}, State(sym::kWarning, kWarn)},
        {"fork.png", {16, 16}, State(sym::kCrossCircle, kFail)},
        // The window's icon; "logo-<N>.png" are the sizes trays and task bars ask for, loaded
        // with it as one icon.
        {"logo.png", {32, 32}, Mark},
        {"logo-16.png", {16, 16}, Mark, false},
        {"logo-22.png", {22, 22}, Mark, false},
        {"logo-24.png", {24, 24}, Mark, false},
        {"logo-48.png", {48, 48}, Mark, false},
        {"logo-64.png", {64, 64}, Mark, false},
        {"logo-128.png", {128, 128}, Mark, false},
        // The demo platform server's service icons (zeva-platform-server --icons).
        {"service-R01.png", {48, 48}, ServiceIcon(sym::kRefresh, kBand)},
        {"service-R02.png", {48, 48}, ServiceIcon(sym::kComments, kOk)},
        {"service-R03.png", {48, 48}, ServiceIcon(sym::kSearch, kWarn)},
        {"service-S01.png", {48, 48}, ServiceIcon(sym::kUpload, kBand)},
        {"service-S02.png", {48, 48}, ServiceIcon(sym::kPencil, kFail)},
        {"service-S03.png", {48, 48}, ServiceIcon(sym::kIdCard, kOk)},
        {"service-S04.png", {48, 48}, ServiceIcon(sym::kFileText, kWarn)},
        // The UKey manager's own tab buttons.
        {"ukey_tab.png", {96, 30}, UKeyTab(kBand)},
        {"ukey_tab_hot.png", {96, 30}, UKeyTab(kHover)},
        {"ukey_tab_pushed.png", {96, 30}, UKeyTab(kPressed)},
    };
    bool ok = true;
    for (const Picture& pic : pictures) {
        ok &= Render(pic, out);
    }
    return ok ? 0 : 1;
}

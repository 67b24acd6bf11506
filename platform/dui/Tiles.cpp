// Buttons drawn as tiles: pictures placed in a rectangle, text placed inside a padding and cut
// with an ellipsis. Everything is read and measured when it is set; painting only draws cached
// pixmaps, and Qt repaints a button on its own when the pointer enters or leaves it.
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QImageReader>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/dui/UIControls.h"
#include "platform/dui/UIManager.h"
#include "platform/paths/Paths.h"

namespace zeva::platform::dui {
namespace {

// Icons are small; a larger file is not a picture this control should decode.
constexpr qint64 kMaxImageBytes = 4 << 20;

// The widget behind CButtonUI. Until a setter turns `look.tile` on it paints as the style's
// ordinary push button; after that paintEvent draws the pictures and text itself from `look`. The
// setters of CButtonUI write `look` directly and must call update() afterwards, since nothing here
// notices a change.
class TileButton : public QPushButton {
public:
    struct Look {
        bool tile = false;  // draws itself instead of the style's push button
        QPixmap fore, hot;
        QRect foreDest, hotDest;
        QMargins padding;
        Qt::Alignment align = Qt::AlignCenter;
        bool endEllipsis = false;
        QColor text;
    };
    Look look;

    TileButton() { setAttribute(Qt::WA_Hover); }

    // The text as painted, which GetShownText also reports. Elision uses the width left inside the
    // padding: a button 100 wide with 30 left and 10 right has 60 pixels for text. Padding wider
    // than the button would give a negative width, hence the floor of 0.
    QString ShownText() const {
        QRect r = rect().marginsRemoved(look.padding);
        if (!look.endEllipsis)
            return text();
        return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, r.width()));
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        if (!look.tile) {
            QPushButton::paintEvent(event);
            return;
        }
        QPainter p(this);
        // Pictures are stretched to their destination rectangle, so scaling is smoothed.
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The hot picture is drawn first and therefore lies under the fore picture and the text.
        // Testing isDown() too shows it for a press from the keyboard, with the pointer elsewhere.
        if ((underMouse() || isDown()) && !look.hot.isNull())
            p.drawPixmap(Dest(look.hotDest), look.hot);
        if (!look.fore.isNull())
            p.drawPixmap(Dest(look.foreDest), look.fore);
        p.setPen(look.text.isValid() ? look.text : palette().buttonText().color());
        p.drawText(rect().marginsRemoved(look.padding), static_cast<int>(look.align) | Qt::TextSingleLine,
                   ShownText());
    }

private:
    // An empty destination means the whole button, worked out at paint time so that it follows a
    // resize.
    QRect Dest(const QRect& r) const { return r.isEmpty() ? rect() : r; }
};

// Null when the widget is of another kind, such as the check box of COptionUI. The setters below
// then skip the drawing part.
TileButton* TileOf(QWidget* w) {
    return dynamic_cast<TileButton*>(w);
}

// Gives a null pixmap for an empty name, a missing file, one above the size limit or one that
// cannot be decoded. The size is checked before read() so that a large file is never decoded.
QPixmap ReadPicture(const std::string& file) {
    if (file.empty())
        return {};
    QImageReader reader(QString::fromUtf8(file.c_str()));
    QFile* device = qobject_cast<QFile*>(reader.device());
    if (!device || !device->exists() || device->size() > kMaxImageBytes)
        return {};
    QImage image = reader.read();
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

// TImageInfo's right and bottom are exclusive, while a QRect built from two points includes both,
// hence the -1: 10,5,42,37 gives 32 x 32. A rectangle without area gives an empty QRect, which
// Dest() takes as the whole button.
QRect DestOf(const TImageInfo& image) {
    if (image.right <= image.left || image.bottom <= image.top)
        return {};
    return QRect(QPoint(image.left, image.top), QPoint(image.right - 1, image.bottom - 1));
}

// "#AARRGGBB", "0xAARRGGBB" or "#RRGGBB".
bool ParseColour(const std::string& v, std::uint32_t& argb) {
    std::string hex = v;
    if (!hex.empty() && hex[0] == '#')
        hex.erase(0, 1);
    else if (hex.size() > 2 && (hex.compare(0, 2, "0x") == 0 || hex.compare(0, 2, "0X") == 0))
        hex.erase(0, 2);
    // Length and digits are checked first, so stoul below cannot throw and the value fits in 32
    // bits.
    if ((hex.size() != 6 && hex.size() != 8) || !std::all_of(hex.begin(), hex.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c));
        }))
        return false;
    argb = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
    // Six digits carry no alpha and are made opaque: "#336699" becomes 0xFF336699.
    if (hex.size() == 6)
        argb |= 0xFF000000u;
    return true;
}

// A skin's picture text: "name.png" or "file='name.png' dest='l,t,r,b'", the file under the folder
// of the skin being built.
std::optional<TImageInfo> SkinPicture(const std::string& v) {
    // Gives nothing for an unclosed file quote, a dest without four numbers or a path that
    // ResolveUnder refuses. Whether the file exists is not checked here; ReadPicture finds that
    // out later.
    TImageInfo image;
    std::string file = v;
    if (auto pos = v.find("file='"); pos != std::string::npos) {
        auto end = v.find('\'', pos + 6);
        if (end == std::string::npos)
            return std::nullopt;
        file = v.substr(pos + 6, end - pos - 6);
    }
    if (auto pos = v.find("dest='"); pos != std::string::npos) {
        if (std::sscanf(v.c_str() + pos + 6, "%d,%d,%d,%d", &image.left, &image.top, &image.right,
                        &image.bottom) != 4)
            return std::nullopt;
    }
    // The build folder is used while one is set for this thread, otherwise the general resource
    // path.
    std::string folder = detail::BuildFolder();
    auto path = ResolveUnder(folder.empty() ? CPaintManagerUI::GetResourcePath() : fs::path(folder), file);
    if (!path)
        return std::nullopt;
    image.file = path->string();
    return image;
}

}  // namespace

// "topleft" packs the tiles into the corner, and any other value returns the layout to filling its
// area. The attribute is passed on to the base in either case, so that it is stored.
void CTileLayoutUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "childalign" && m_layout)
        m_layout->setAlignment(value == "topleft" ? Qt::AlignTop | Qt::AlignLeft : Qt::Alignment());
    CContainerUI::SetAttribute(name, value);
}

// TileButton is private to this file, so the CButtonUI constructor gets its widget here. The
// caller owns it.
QPushButton* detail::MakeButtonWidget() {
    return new TileButton;
}

// CButtonUI::SetAttribute calls this before the base class stores the attribute. A malformed
// picture, padding or colour leaves the previous look as it was; unknown names are ignored.
void detail::ButtonLookAttribute(CButtonUI& button, const std::string& name, const std::string& value) {
    if (name == "foreimage") {
        if (auto image = SkinPicture(value))
            button.SetForeImage(*image);
    } else if (name == "align") {
        button.SetTextAlign(value);
    } else if (name == "textpadding") {
        int l = 0, t = 0, r = 0, b = 0;
        if (std::sscanf(value.c_str(), "%d,%d,%d,%d", &l, &t, &r, &b) == 4)
            button.SetTextPadding(l, t, r, b);
    } else if (name == "endellipsis") {
        button.SetEndEllipsis(value == "true" || value == "1");
    } else if (name == "textcolor") {
        std::uint32_t argb = 0;
        if (ParseColour(value, argb))
            button.SetTextColor(argb);
    }
}

// The file is read and decoded now, so painting never touches the disk. Tile drawing is switched
// on even when the picture cannot be read, which leaves a button with its text alone. The info
// itself is kept even if the widget is no TileButton.
void CButtonUI::SetForeImage(const TImageInfo& image) {
    m_foreImage = image;
    if (TileButton* w = TileOf(Widget())) {
        w->look.tile = true;
        w->look.fore = ReadPicture(image.file);
        w->look.foreDest = DestOf(image);
        w->update();
    }
}

// Works like SetForeImage, for the picture that is shown under the pointer or while pressed.
void CButtonUI::SetHotImage(const TImageInfo& image) {
    m_hotImage = image;
    if (TileButton* w = TileOf(Widget())) {
        w->look.tile = true;
        w->look.hot = ReadPicture(image.file);
        w->look.hotDest = DestOf(image);
        w->update();
    }
}

// Tells whether a picture was really decoded, not merely whether one was set.
bool CButtonUI::HasForeImage() const {
    TileButton* w = TileOf(Widget());
    return w && !w->look.fore.isNull();
}

bool CButtonUI::HasHotImage() const {
    TileButton* w = TileOf(Widget());
    return w && !w->look.hot.isNull();
}

// Does not switch to tile drawing: the colour waits in `look` until another setter does. The alpha
// byte is kept.
void CButtonUI::SetTextColor(std::uint32_t argb) {
    if (TileButton* w = TileOf(Widget())) {
        w->look.text = QColor::fromRgba(argb);
        w->update();
    }
}

// Reads a comma-separated list such as "left,bottom". Both axes start centred on each call, so an
// axis that is not named returns to the centre; when two words name the same axis the last wins.
// Words are compared exactly, without trimming spaces.
void CButtonUI::SetTextAlign(const std::string& align) {
    TileButton* w = TileOf(Widget());
    if (!w)
        return;
    Qt::Alignment h = Qt::AlignHCenter, v = Qt::AlignVCenter;
    size_t pos = 0;
    // `<=` lets an empty text or a trailing comma through as one empty word, which matches
    // nothing; substr accepts a start equal to the size.
    while (pos <= align.size()) {
        size_t comma = align.find(',', pos);
        std::string word = align.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (word == "left")
            h = Qt::AlignLeft;
        else if (word == "right")
            h = Qt::AlignRight;
        else if (word == "top")
            v = Qt::AlignTop;
        else if (word == "bottom")
            v = Qt::AlignBottom;
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    w->look.align = h | v;
    w->update();
}

// The padding limits both where the text is drawn and the width it is cut to.
void CButtonUI::SetTextPadding(int left, int top, int right, int bottom) {
    if (TileButton* w = TileOf(Widget())) {
        w->look.tile = true;
        w->look.padding = QMargins(left, top, right, bottom);
        w->update();
    }
}

// Switches to tile drawing even when `on` is false, because the style's own button would not use
// this setting.
void CButtonUI::SetEndEllipsis(bool on) {
    if (TileButton* w = TileOf(Widget())) {
        w->look.tile = true;
        w->look.endEllipsis = on;
        w->update();
    }
}

// Measured at the widget's present size, so the answer can change after a resize.
std::string CButtonUI::GetShownText() const {
    if (TileButton* w = TileOf(Widget()))
        return w->ShownText().toUtf8().toStdString();
    return GetText();
}

}  // namespace zeva::platform::dui

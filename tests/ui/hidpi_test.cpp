// Pictures and surfaces on a screen of scale 2: this process runs as under QT_SCALE_FACTOR=2.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>

#include "platform/draw/Draw.h"
#include "platform/window/Message.h"
#include "tests/support/TestSupport.h"

using namespace zeva::platform;

namespace {

// Before main, so the application the tests make is already of scale 2.
const bool kScale2 = setenv("QT_SCALE_FACTOR", "2", 1) == 0;

constexpr COLORREF kRed = RGB(255, 0, 0), kGreen = RGB(0, 255, 0), kBlue = RGB(0, 0, 255),
                   kWhite = RGB(255, 255, 255);

QColor Q(COLORREF c) {
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}
COLORREF At(const QImage& img, int x, int y) {
    QRgb p = img.pixel(x, y);
    return RGB(qRed(p), qGreen(p), qBlue(p));
}

// Vertical stripes of the given colours, `w` pixels each, `h` high.
QImage Stripes(std::initializer_list<COLORREF> colours, int w, int h) {
    QImage img(w * static_cast<int>(colours.size()), h, QImage::Format_RGB32);
    int x = 0;
    for (COLORREF c : colours) {
        for (int i = 0; i < w; ++i, ++x) {
            for (int y = 0; y < h; ++y) {
                img.setPixelColor(x, y, Q(c));
            }
        }
    }
    return img;
}

class HighDpi : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kScale2);
        EnsureApplication();
        ASSERT_EQ(DrawScale(), 2.0);
    }
    std::string Save(const QImage& img, const std::string& name) {
        const std::string path = (dir_.path() / name).string();
        EXPECT_TRUE(img.save(QString::fromStdString(path))) << name;
        return path;
    }
    zeva::test::TempDir dir_;
};

TEST_F(HighDpi, LoadTakesTheTwinOfTwiceTheSizeAndKeepsTheLogicalSize) {
    const std::string plain = Save(Stripes({kRed}, 6, 4), "a.png");
    // The twin has detail the plain picture cannot show: a one-pixel green column at the start.
    QImage twin =
        Stripes({kGreen, kBlue, kBlue, kBlue, kBlue, kBlue, kBlue, kBlue, kBlue, kBlue, kBlue, kBlue}, 1, 8);
    Save(twin, "a@2x.png");
    Bitmap b = Bitmap::Load(plain);
    ASSERT_FALSE(b.IsNull());
    EXPECT_EQ(b.Width(), 6);
    EXPECT_EQ(b.Height(), 4);
    EXPECT_EQ(b.Image().size(), QSize(12, 8));
    EXPECT_EQ(b.PixelAt(0, 0), kGreen);
    EXPECT_EQ(b.PixelAt(5, 3), kBlue);
    EXPECT_EQ(b.PixelAt(6, 0), 0u) << "outside the logical size";
}

TEST_F(HighDpi, LoadKeepsThePlainPictureWhenTheTwinCannotStandForIt) {
    const struct {
        const char* name;
        const char* twin;  // nullptr: none; "junk": not a picture; otherwise the size as "WxH"
    } cases[] = {{"none.png", nullptr}, {"junk.png", "junk"}, {"small.png", "6x4"}, {"odd.png", "12x9"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string plain = Save(Stripes({kRed}, 6, 4), std::string(c.name));
        const std::string twin = AtScale2(plain);
        if (c.twin && std::string(c.twin) == "junk") {
            zeva::test::WriteFile(twin, "not a picture");
        } else if (c.twin) {
            int w = 0, h = 0;
            std::sscanf(c.twin, "%dx%d", &w, &h);
            QImage img(w, h, QImage::Format_RGB32);
            img.fill(Qt::green);
            ASSERT_TRUE(img.save(QString::fromStdString(twin), "PNG"));
        }
        Bitmap b = Bitmap::Load(plain);
        ASSERT_FALSE(b.IsNull());
        EXPECT_EQ(b.Image().size(), QSize(6, 4));
        EXPECT_EQ(b.PixelAt(5, 3), kRed);
    }
    // A twin alone is no picture: the program would work on a high-DPI screen only.
    Save(Stripes({kGreen}, 12, 8), "lone@2x.png");
    EXPECT_TRUE(Bitmap::Load((dir_.path() / "lone.png").string()).IsNull());
}

TEST(AtScale2, PutsTheMarkBeforeTheExtensionOfTheFileName) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"/s/uk.bmp", "/s/uk@2x.bmp"},
                 {"/s/logo.16.png", "/s/logo.16@2x.png"},
                 {"/a.b/name", "/a.b/name@2x"},
                 {"name", "name@2x"}};
    for (const auto& c : cases) {
        EXPECT_EQ(AtScale2(c.in), c.out) << c.in;
    }
}

TEST_F(HighDpi, StripsAndCutsAreInLogicalPixelsOfASharpPicture) {
    // Three 2 x 2 cells; the twin's cells are 4 x 4, each of one colour but for a white first column.
    Save(Stripes({kRed}, 6, 2), "s.png");
    QImage twin = Stripes(
        {kWhite, kRed, kRed, kRed, kWhite, kGreen, kGreen, kGreen, kWhite, kBlue, kBlue, kBlue}, 1, 4);
    Save(twin, "s@2x.png");
    Bitmap strip = Bitmap::Load((dir_.path() / "s.png").string());
    ASSERT_EQ(strip.Width(), 6);
    const COLORREF cells[] = {kRed, kGreen, kBlue};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        for (const Bitmap& cell : {strip.Strip(i, 3), strip.Cut({2 * i, 0, 2 * i + 2, 2})}) {
            EXPECT_EQ(cell.Width(), 2);
            ASSERT_EQ(cell.Image().size(), QSize(4, 4));
            EXPECT_EQ(At(cell.Image(), 0, 3), kWhite);
            EXPECT_EQ(At(cell.Image(), 1, 0), cells[i]);
            EXPECT_EQ(At(cell.Image(), 3, 3), cells[i]);
        }
    }
}

TEST_F(HighDpi, SurfacesDrawSharpPicturesAtTheirLogicalPlaces) {
    Save(Stripes({kRed}, 3, 2), "p.png");
    // Device columns: green, blue, green, blue ... so a picture resized from scale 1 would lose them.
    Save(Stripes({kGreen, kBlue, kGreen, kBlue, kGreen, kBlue}, 1, 4), "p@2x.png");
    Bitmap pic = Bitmap::Load((dir_.path() / "p.png").string());
    ASSERT_EQ(pic.Image().size(), QSize(6, 4));

    Surface s(10, 8);
    EXPECT_EQ(s.Width(), 10);
    EXPECT_EQ(s.Height(), 8);
    ASSERT_EQ(s.Image().size(), QSize(20, 16));
    s.Draw(pic, 1, 1);                            // device (2, 2) to (8, 6)
    s.DrawPart(pic, DrawRect{1, 0, 3, 2}, 5, 5);  // its last two logical columns at (5, 5)
    s.Stretch(pic, DrawRect{0, 7, 6, 8});         // squeezed into one logical row
    const QImage& img = s.Image();
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(At(img, 2 + x, 2), x % 2 ? kBlue : kGreen) << "column " << x;
    }
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(At(img, 10 + x, 10 + 3), (x + 2) % 2 ? kBlue : kGreen) << "part column " << x;
    }
    EXPECT_EQ(At(img, 14, 13), kWhite);
    EXPECT_EQ(At(img, 1, 2), kWhite);
    EXPECT_EQ(At(img, 8, 2), kWhite);
    EXPECT_EQ(At(img, 2, 6), kWhite);
    EXPECT_NE(At(img, 0, 15), kWhite);
    EXPECT_EQ(At(img, 12, 15), kWhite);
    EXPECT_EQ(s.PixelAt(1, 1), kGreen) << "PixelAt speaks logical pixels";
    EXPECT_EQ(s.PixelAt(4, 1), kWhite);
    s.DrawPart(pic, DrawRect{0, 0, 0, 2}, 9, 0);  // an empty part draws nothing
    EXPECT_EQ(s.PixelAt(9, 0), kWhite);

    // Copy, from a surface of the same scale and from a scale-1 picture of what lies behind.
    Surface back(4, 4, kRed);
    back.Fill({2, 2, 4, 4}, kBlue);
    Surface t(6, 6);
    t.Copy(back, DrawRect{2, 2, 4, 4}, 0, 0);
    EXPECT_EQ(t.PixelAt(1, 1), kBlue);
    EXPECT_EQ(t.PixelAt(2, 2), kWhite);
    Surface behind(4, 4);
    QImage plain(4, 4, QImage::Format_ARGB32);
    plain.fill(Qt::white);
    plain.setPixelColor(3, 3, Qt::green);
    behind.Image() = plain;  // as a window captures its parent's picture
    EXPECT_EQ(behind.Width(), 4);
    t.Copy(behind, DrawRect{3, 3, 4, 4}, 5, 5);
    EXPECT_EQ(t.PixelAt(5, 5), kGreen);
    EXPECT_EQ(At(t.Image(), 11, 11), kGreen);
    EXPECT_EQ(t.PixelAt(4, 4), kWhite);
    EXPECT_EQ(t.Snapshot().Width(), 6);
}

}  // namespace

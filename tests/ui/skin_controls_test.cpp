/*
 * Drives the owner-drawn button, the label, the buffered drawing helper and the image holder with
 * small pictures of known flat colours, then reads back single pixels to see which picture or pen
 * was used. The button tests share a fixture: a button is created in a shown parent and given its
 * background before it draws, and its state comes from a draw request or from a scripted cursor.
 * No test moves the real mouse; hover depends on the fake desktop's cursor field and on events
 * being pumped. The label and drawing tests paint straight onto surfaces.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>

#include <unistd.h>
#include <filesystem>
#include <vector>

#include "platform/draw/Draw.h"
#include "shell/controls/MyStatic.h"
#include "shell/controls/SkinButton.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowFakes.h"

using namespace zeva::platform;

namespace {

// kBack differs from the picture colours, so a pixel that shows the background cannot be mistaken
// for a picture.
constexpr COLORREF kRed = RGB(255, 0, 0), kGreen = RGB(0, 255, 0), kBlue = RGB(0, 0, 255),
                   kGrey = RGB(128, 128, 128), kBack = RGB(10, 20, 30);

// Four 20 x 10 images side by side: normal red, hover green, pressed blue, disabled grey.
Bitmap MakeStrip() {
    Surface s(80, 10);
    const COLORREF colours[] = {kRed, kGreen, kBlue, kGrey};
    for (int i = 0; i < 4; ++i) {
        // The right and bottom edges are exclusive: image 2 fills x 40 to 59, and image 3 starts
        // at 60 without overlap.
        s.Fill({i * 20, 0, i * 20 + 20, 10}, colours[i]);
    }
    return s.Snapshot();
}

// The fakes are declared before the parent widget, so they are destroyed after it; buttons are
// locals of the tests and go before all of them.
class SkinControls : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        parent_ = std::make_unique<QWidget>();
        parent_->resize(200, 100);
        // Keeps the button away from the screen's origin, because the tests use the cursor
        // position (0, 0) to mean "outside".
        parent_->move(100, 100);
        parent_->show();
    }
    // A button at (30, 40) in the parent, 20 x 10, whose background was captured from a parent
    // picture filled with kBack.
    void MakeButton(CSkinButton& b, int w = 20, int h = 10) {
        ASSERT_TRUE(b.Create(parent_.get(), {30, 40, 30 + w, 40 + h}, 77, owner_.hwnd()));
        Surface parentPicture(200, 100, kBack);
        // The parent picture is a local and is gone when this helper returns, so the button has to
        // take its background within this call. Later draws depend on it wherever no picture
        // covers the button.
        b.OnEraseBkgnd(parentPicture, 30, 40);
    }
    Point InsideButton(const CSkinButton& b) {
        // The fake cursor is in screen coordinates, so the local point (5, 5) is mapped to global
        // ones. It lies inside every button the tests hover over, the smallest being 20 x 10.
        QPoint p = b.Widget()->mapToGlobal(QPoint(5, 5));
        return {p.x(), p.y()};
    }
    FakeDesktop desktop_;
    RecordingWindow owner_;
    std::unique_ptr<QWidget> parent_;
};

// The table fixes the precedence: disabled wins over hover, pressed wins over plain focus, and
// without focus neither hover nor pressed counts. A selected tab shows the pressed picture while
// its state number stays 0 or 1, so the state and the picture are checked separately.
TEST_F(SkinControls, TheOwnerDrawStateChoosesThePicture) {
    Bitmap strip = MakeStrip();
    const struct {
        const char* name;
        unsigned itemState;
        bool hovering;
        bool selected;
        int state;
        COLORREF colour;
    } cases[] = {
        {"no focus", 0, true, false, 0, kRed},
        {"focus, hovering", ODS_FOCUS, true, false, 1, kGreen},
        {"focus, not hovering", ODS_FOCUS, false, false, 0, kRed},
        {"focus and pressed", ODS_FOCUS | ODS_SELECTED, false, false, 2, kBlue},
        {"pressed without focus", ODS_SELECTED, false, false, 0, kRed},
        {"disabled", ODS_DISABLED | ODS_FOCUS, true, false, 3, kGrey},
        {"selected tab under the cursor", ODS_FOCUS, true, true, 1, kBlue},
        {"selected tab", 0, false, true, 0, kBlue},
    };
    for (const auto& c : cases) {
        // A new button for each case, so that hover from one row cannot carry over into the next.
        CSkinButton b;
        MakeButton(b);
        b.SetBitmaps(strip.Strip(0, 4), strip.Strip(1, 4), strip.Strip(2, 4), strip.Strip(3, 4));
        b.m_bSelected = c.selected;
        if (c.hovering) {
            // The cursor is placed before the move is reported, so a look at the desktop during or
            // after the call finds it over the button.
            desktop_.cursor = InsideButton(b);
            b.OnMouseMove();
        }
        b.DrawItem(DRAWITEMSTRUCT{c.itemState});
        EXPECT_EQ(b.State(), c.state) << c.name;
        EXPECT_EQ(b.Picture().PixelAt(10, 5), c.colour) << c.name;
    }
}

TEST_F(SkinControls, HoverEndsWhenTheCursorLeavesAndTheNormalPictureReturns) {
    Bitmap strip = MakeStrip();
    CSkinButton b;
    MakeButton(b);
    b.SetBitmaps(strip.Strip(0, 4), strip.Strip(1, 4), strip.Strip(2, 4), strip.Strip(3, 4));
    desktop_.cursor = InsideButton(b);
    b.OnMouseMove();
    // No DrawItem call was made: the mouse move alone has changed the state and drawn the hover
    // picture.
    EXPECT_EQ(b.State(), 1);
    EXPECT_EQ(b.Picture().PixelAt(10, 5), kGreen);
    // Two turns of the hover timer, each looking at the cursor (or the hover's end).
    const int reads = desktop_.cursorReads;
    // Also stops as soon as hover is lost, so a failure shows at once instead of after the full
    // ten seconds.
    PumpUntil([&] { return desktop_.cursorReads >= reads + 2 || b.State() != 1; }, 10000);
    EXPECT_EQ(b.State(), 1) << "still inside: the timer keeps hover";
    EXPECT_EQ(b.Picture().PixelAt(10, 5), kGreen);

    // Changing the fake cursor sends no event to the button; it can notice only by looking again
    // while events are pumped.
    desktop_.cursor = {0, 0};
    ASSERT_TRUE(PumpUntil([&] { return b.State() == 0; }, 1000));
    EXPECT_EQ(b.State(), 0);
    EXPECT_EQ(b.Picture().PixelAt(10, 5), kRed);
}

// A tab left for another: its selection changes while the picture hover drew is still waiting to
// be shown; the paint draws the new state, not that picture.
TEST_F(SkinControls, AStateChangedFromOutsideIsDrawnAtTheNextPaint) {
    Bitmap strip = MakeStrip();
    CSkinButton b;
    MakeButton(b);
    b.SetBitmaps(strip.Strip(0, 4), strip.Strip(1, 4), strip.Strip(2, 4), strip.Strip(3, 4));
    b.m_bSelected = true;
    desktop_.cursor = InsideButton(b);
    b.OnMouseMove();
    ASSERT_EQ(b.Picture().PixelAt(10, 5), kBlue);

    // No events are pumped between here and the grab, so the hover timer gets no turn to correct
    // the state first. The paint itself has to work it out.
    desktop_.cursor = {0, 0};
    b.m_bSelected = false;
    b.Redraw();
    // grab() renders the widget at once, without waiting for the event loop.
    const QImage shown = b.Widget()->grab().toImage();
    EXPECT_EQ(b.Picture().PixelAt(10, 5), kRed);
    // QImage pixels are 0xAARRGGBB; the mask drops the alpha, and red is written in that order
    // instead of with kRed.
    EXPECT_EQ(shown.pixel(10, 5) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(SkinControls, PicturesAreStretchedOnlyWhenLargerThanTheButtonAndMissingOnesShowTheBackground) {
    // Twice the button's size in both directions. Halved, the red part covers x 0 to 9 and green x
    // 10 to 19, so (17, 8) is green; if the picture were merely cut off, source x 17 would still
    // be red.
    Surface big(40, 20);
    big.Fill({0, 0, 20, 20}, kRed);
    big.Fill({20, 0, 40, 20}, kGreen);
    // Half the button's size: stretched, it would turn (15, 8) blue as well.
    Surface small(10, 5, kBlue);
    {
        CSkinButton b;
        MakeButton(b);
        b.SetBitmaps(big.Snapshot());
        b.DrawItem({});
        EXPECT_EQ(b.Picture().PixelAt(2, 2), kRed);
        EXPECT_EQ(b.Picture().PixelAt(17, 8), kGreen);
    }
    {
        CSkinButton b;
        MakeButton(b);
        b.SetBitmaps(small.Snapshot());
        b.DrawItem({});
        EXPECT_EQ(b.Picture().PixelAt(2, 2), kBlue);
        EXPECT_EQ(b.Picture().PixelAt(15, 8), kBack) << "unscaled, the rest is the background";
    }
    {
        CSkinButton b;
        MakeButton(b);
        b.DrawItem(DRAWITEMSTRUCT{ODS_FOCUS | ODS_SELECTED});
        EXPECT_EQ(b.Picture().PixelAt(10, 5), kBack);
    }
}

// 4 x 4 pictures over pixels of the test's own, which count the pictures some holder still keeps.
struct WatchedPicture {
    // Sixteen pixels are 4 rows of 4. At 4 bytes each a row is 16 bytes, which meets the 32-bit
    // row alignment QImage expects of a foreign buffer.
    explicit WatchedPicture(QRgb colour) : pixels(16, colour) {}
    Bitmap Make() {
        ++kept;
        // QImage does not copy this buffer; it calls the cleanup function when the last image
        // sharing it goes. The count therefore follows pictures, not handles. This object must
        // stay in place and outlive every picture made from it, since both the pixels and the
        // address handed to the cleanup belong to it.
        QImage image(
            reinterpret_cast<uchar*>(pixels.data()), 4, 4, QImage::Format_ARGB32,
            [](void* self) { --static_cast<WatchedPicture*>(self)->kept; }, this);
        return Bitmap(std::move(image));
    }
    std::vector<QRgb> pixels;
    int kept = 0;
};

TEST_F(SkinControls, SetBitmapsTakesPicturesInOrderAndReleasesTheOnesNoLongerTaken) {
    // Declared before the button, so the pixels outlive whatever it still holds at the end. c and
    // e are both blue: a pressed picture wrongly taken from e would show up as kBlue below.
    WatchedPicture a(0xFFFF0000), c(0xFF0000FF), d(0xFF808080), e(0xFF0000FF);
    CSkinButton b;
    MakeButton(b, 4, 4);
    {
        // The inner block lets the test's own handles go before the counts are read, so what
        // remains is held by the button: one each from a, c and d, though a's picture fills two
        // places.
        Bitmap shared = a.Make();
        b.SetBitmaps(shared, shared, c.Make(), d.Make());  // the same picture twice is simply shared
    }
    EXPECT_EQ(a.kept + c.kept + d.kept, 3) << "a picture taken was let go";
    b.DrawItem(DRAWITEMSTRUCT{ODS_FOCUS | ODS_SELECTED});
    EXPECT_EQ(b.Picture().PixelAt(1, 1), kBlue);

    {
        Bitmap grey = d.Make();
        // d's count is briefly 2, the earlier disabled picture and this new one. It ends at 1
        // because the old one is released and the new one stays as the normal picture.
        b.SetBitmaps(grey, Bitmap(), e.Make(), grey);  // no hover: hover, pressed and disabled stay unset
    }
    EXPECT_EQ(a.kept + c.kept, 0) << "the pictures of the earlier call are released";
    EXPECT_EQ(e.kept, 0) << "a picture after the missing hover one is not taken";
    EXPECT_EQ(d.kept, 1);
    b.DrawItem(DRAWITEMSTRUCT{ODS_FOCUS | ODS_SELECTED});
    EXPECT_EQ(b.Picture().PixelAt(1, 1), kBack) << "no pressed picture";
    b.DrawItem({});
    EXPECT_EQ(b.Picture().PixelAt(1, 1), kGrey);
}

TEST_F(SkinControls, TheFlatFrameStyleDrawsTheStatesPen) {
    const struct {
        unsigned itemState;
        bool hovering;
        COLORREF pen;
    } cases[] = {
        {0, false, RGB(255, 0, 0)},
        {ODS_FOCUS, true, RGB(0, 255, 0)},
        {ODS_FOCUS | ODS_SELECTED, false, RGB(0, 0, 255)},
        {ODS_DISABLED, false, RGB(225, 225, 225)},
    };
    for (const auto& c : cases) {
        CSkinButton b;
        MakeButton(b, 40, 20);
        // No bitmaps are set here, so the frame colours come from the style alone.
        b.SetScrollStyle(2, 5);
        if (c.hovering) {
            desktop_.cursor = InsideButton(b);
            b.OnMouseMove();
        }
        b.DrawItem(DRAWITEMSTRUCT{c.itemState});
        // (0, 10) is on the left edge halfway down the 40 x 20 button; (20, 10) is its centre.
        EXPECT_EQ(b.Picture().PixelAt(0, 10), c.pen) << c.itemState;
        EXPECT_EQ(b.Picture().PixelAt(20, 10), kBack) << "inside the frame: the background";
    }
}

TEST_F(SkinControls, TheScrollArrowStyleCutsItsGlyphByKindAndState) {
    zeva::test::TempDir dir;
    // A 54 x 54 sprite: 18-pixel cells, each cell its own colour.
    Surface sprite(54, 54);
    for (int col = 0; col < 3; ++col) {
        for (int row = 0; row < 3; ++row) {
            // The colour encodes the cell: column 1, row 2 is RGB(100, 200, 50), so one pixel
            // tells both which column and which row were cut.
            sprite.Fill({col * 18, row * 18, col * 18 + 18, row * 18 + 18}, RGB(col * 100, row * 100, 50));
        }
    }
    std::filesystem::create_directories(dir.path() / "Image");
    ASSERT_TRUE(
        sprite.Image().save(QString::fromStdString((dir.path() / "Image/FolderScrollbar.bmp").string())));
    auto old = std::filesystem::current_path();
    // The style is given no path, so the sprite has to be found relative to the working directory.
    // That directory belongs to the whole process and must be put back before the temporary folder
    // is removed. Checks in this body until then are EXPECTs, since a failed ASSERT here would
    // return before the restore.
    std::filesystem::current_path(dir.path());
    const struct {
        unsigned itemState;
        // Only the pressed state moves to another row; disabled uses the normal one.
        int row;
    } cases[] = {{0, 0}, {ODS_FOCUS | ODS_SELECTED, 2}, {ODS_DISABLED, 0}};
    for (const auto& c : cases) {
        CSkinButton b;
        MakeButton(b, 15, 14);
        b.SetScrollStyle(1, 2);  // kind 2: column at x 18
        b.DrawItem(DRAWITEMSTRUCT{c.itemState});
        EXPECT_EQ(b.Picture().PixelAt(7, 7), RGB(100, c.row * 100, 50)) << c.itemState;
    }
    std::filesystem::current_path(old);
}

TEST_F(SkinControls, ClicksAndDoubleClicksReachTheOwnerAsCommands) {
    CSkinButton b;
    MakeButton(b);
    QWidget* w = b.Widget();
    auto mouse = [&](QEvent::Type t) {
        // A release reports the buttons still held afterwards, hence none; a press or double click
        // includes the button itself.
        QMouseEvent e(t, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    mouse(QEvent::MouseButtonPress);
    mouse(QEvent::MouseButtonRelease);
    // Qt delivers the second press of a fast pair as a double click in place of a press, so a
    // button that handled only presses would lose that click.
    mouse(QEvent::MouseButtonDblClick);  // a fast second click still clicks
    mouse(QEvent::MouseButtonRelease);
    auto commands = owner_.MessagesOf(WM_COMMAND);
    // sendEvent runs synchronously, so both commands are already recorded. Fatal because the next
    // line indexes the list.
    ASSERT_EQ(commands.size(), 2u);
    // The low word carries the control id given at creation.
    EXPECT_EQ(LOWORD(commands[0].wParam), 77u);
}

// Plain labels wrap. Centring vertically or adding an ellipsis replaces word breaking, while
// alignment and no-prefix are added to it. The last two styles give no flags at all, not even word
// breaking.
TEST(MyStatic, StylesGiveTheTextDrawingFlags) {
    const struct {
        unsigned style;
        unsigned flags;
    } cases[] = {
        {0, DT_WORDBREAK},
        {SS_CENTER, DT_CENTER | DT_WORDBREAK},
        {SS_RIGHT, DT_RIGHT | DT_WORDBREAK},
        {SS_CENTER | SS_CENTERIMAGE, DT_CENTER | DT_SINGLELINE | DT_VCENTER},
        {SS_NOPREFIX, DT_NOPREFIX | DT_WORDBREAK},
        {SS_ENDELLIPSIS, DT_WORD_ELLIPSIS | DT_END_ELLIPSIS},
        {SS_PATHELLIPSIS, DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS},
        {0x4, 0},
        {0x8, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CMyStatic::DrawTextFlags(c.style), c.flags) << std::hex << c.style;
    }
}

// Rows of the label that carry ink (pixels differing from the background).
std::vector<int> InkRows(const Surface& s, COLORREF back) {
    std::vector<int> rows;
    for (int y = 0; y < s.Height(); ++y) {
        for (int x = 0; x < s.Width(); ++x) {
            if (s.PixelAt(x, y) != back) {
                rows.push_back(y);
                // One differing pixel is enough, so each row is listed once and in ascending
                // order: front() is the topmost inked row and back() the lowest. The list is empty
                // when nothing was drawn.
                break;
            }
        }
    }
    return rows;
}

TEST(MyStatic, CentredSingleLineLabelsStayOnOneLineAndPlainLabelsWrap) {
    EnsureApplication();
    const std::string text = "数字证书导入成功 数字证书导入成功 数字证书导入成功";
    CMyStatic centred, plain;
    centred.Create(nullptr, text, SS_CENTER | SS_CENTERIMAGE, {0, 0, 120, 80});
    plain.Create(nullptr, text, 0, {0, 0, 120, 80});
    Surface a(120, 80), b(120, 80);
    // Erasing comes first: it lays down the white that InkRows compares against.
    centred.OnEraseBkgnd(a);
    centred.OnPaint(a);
    plain.OnEraseBkgnd(b);
    plain.OnPaint(b);
    auto rowsA = InkRows(a, RGB(255, 255, 255));
    auto rowsB = InkRows(b, RGB(255, 255, 255));
    // front() and back() are undefined on an empty vector, so a label without ink must stop the
    // test here.
    ASSERT_FALSE(rowsA.empty());
    ASSERT_FALSE(rowsB.empty());
    // The middle of the 80-pixel label is row 40; all ink has to stay within about 15 rows of it,
    // which leaves no room for the wrapped text.
    EXPECT_GT(rowsA.front(), 25) << "vertically centred";
    EXPECT_LT(rowsA.back(), 55);
    EXPECT_LT(rowsB.front(), 8) << "top aligned";
    EXPECT_GT(rowsB.back() - rowsB.front(), 24) << "wrapped onto several lines";
}

TEST(MyStatic, FontColoursAndTransparency) {
    EnsureApplication();
    CMyStatic label;
    label.Create(nullptr, "x", 0, {0, 0, 20, 20});
    label.SetFont("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij", 9, false);
    // The 36 letters are cut to 31, the Windows limit of 32 characters less the terminating zero.
    EXPECT_EQ(label.GetFont().face, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde");
    // Points become pixels at 96 per inch: 9 * 96 / 72 = 12, and 12 points give 16. The negative
    // sign is the Windows way of asking for character height instead of cell height.
    EXPECT_EQ(label.GetFont().height, -12);
    EXPECT_EQ(label.GetFont().weight, 400);
    label.SetBold(true, false);
    // A null face keeps the current one, and the bold weight survives the change of size.
    label.SetFont(nullptr, 12, false);
    EXPECT_EQ(label.GetFont().height, -16);
    EXPECT_EQ(label.GetFont().weight, 700);
    EXPECT_EQ(label.GetFont().face, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde");

    label.SetBkColor(kRed, false);
    Surface s(20, 20, kBlue);
    EXPECT_TRUE(label.OnEraseBkgnd(s));
    EXPECT_EQ(s.PixelAt(1, 1), kRed);
    label.SetTransparent(false, false);
    // The style bit is set even after false was passed, so it does not tell whether the label
    // erases its background; the result of OnEraseBkgnd does.
    EXPECT_TRUE(label.ExStyle() & WS_EX_TRANSPARENT);
    label.SetTransparent(true, false);
    Surface t(20, 20, kBlue);
    EXPECT_FALSE(label.OnEraseBkgnd(t));
    EXPECT_EQ(t.PixelAt(1, 1), kBlue);
}

TEST(MemDC, DrawingsReachTheTargetOnlyWhenDoneAndOnlyInsideTheRectangle) {
    EnsureApplication();
    Surface target(40, 40, kBlue);  // its background colour stays the default white
    {
        // The inner scope matters: the drawing is copied to the target when this object is
        // destroyed.
        CMemDCEx mem(target, DrawRect{10, 10, 30, 30});
        mem.dc().Fill({12, 12, 14, 14}, kRed);  // the target's coordinates
        mem.dc().Fill({0, 0, 40, 2}, kGreen);   // outside the rectangle: clipped
        EXPECT_EQ(target.PixelAt(12, 12), kBlue);
    }
    EXPECT_EQ(target.PixelAt(12, 12), kRed);
    EXPECT_EQ(target.PixelAt(20, 20), RGB(255, 255, 255)) << "the rectangle starts as the background colour";
    EXPECT_EQ(target.PixelAt(5, 5), kBlue);
    // This point lies in the green strip, so it would have turned green if drawing were not
    // clipped to the rectangle.
    EXPECT_EQ(target.PixelAt(20, 0), kBlue);
}

TEST(ImageResource, LoadsBmpAndPngAndOwnsEvenUnreadableFiles) {
    EnsureApplication();
    zeva::test::TempDir dir;
    Surface s(6, 4, kGreen);
    ASSERT_TRUE(s.Image().save(QString::fromStdString((dir.path() / "a.bmp").string())));
    ASSERT_TRUE(s.Image().save(QString::fromStdString((dir.path() / "b.png").string())));
    zeva::test::WriteFile(dir.path() / "c.bmp", "not a picture");
    CImageResource images;
    // An empty path gives a null pointer and adds no entry, unlike a file that cannot be read.
    EXPECT_EQ(images.LoadBitmapFile(""), nullptr);
    EXPECT_EQ(images.Count(), 0u);
    for (const char* name : {"a.bmp", "b.png"}) {
        Bitmap* b = images.LoadBitmapFile((dir.path() / name).string());
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->Width(), 6);
        EXPECT_EQ(b->PixelAt(5, 3), kGreen) << name;
    }
    Bitmap* bad = images.LoadBitmapFile((dir.path() / "c.bmp").string());
    ASSERT_NE(bad, nullptr);
    // An unreadable file still yields an entry, so a non-null pointer does not prove there is a
    // picture; IsNull() has to be asked as well.
    EXPECT_TRUE(bad->IsNull());
    EXPECT_EQ(images.Count(), 3u);
    // The holder owns the bitmaps, so the pointers it returned must not be used after this.
    images.Clear();
    EXPECT_EQ(images.Count(), 0u);
}

}  // namespace

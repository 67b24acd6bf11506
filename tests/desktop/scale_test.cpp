// The main window and the notice at device-pixel ratio 2 are their ratio-1 pictures at double
// size: each scale runs in a process of its own (the ratio is fixed when Qt starts), which writes
// its grabs; the comparison then runs here.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <string>

#include "portal/PortalMessages.h"
#include "shell/MsgWnd.h"
#include "shell/ShellMessages.h"
#include "tests/shell/ShellFixture.h"

namespace zeva::test {
namespace {

// The child-side tests and the parent-side comparisons live in one test binary: a `Scales` test
// starts the binary again with a gtest filter and an environment variable, and without that
// variable the child-side tests skip, so a plain run passes over them. `ScaleGrab` hands its
// result back as PNG files, which the parent loads and compares area by area. The two-screen test
// compares inside the child, and its parent reads only the exit code and the output. Scale and
// screen layout travel in the child's environment, which must be complete before the child starts.
constexpr char kGrabFolder[] = "ZEVA_GRAB_DIR";

// Run by the comparison in a child process: writes main.png and notice.png at the process's scale.
class ScaleGrab : public ShellTest {};

TEST_F(ScaleGrab, WritesTheWindowsAtThisProcessesScaleWhenAsked) {
    const char* dir = std::getenv(kGrabFolder);
    if (!dir)
        GTEST_SKIP() << "only run by the scale comparison";
    Open();
    ASSERT_TRUE(WaitForStartUp());
    // Each copy below stops one byte short of its field, so a text that is too long is cut and the
    // last byte stays as the braces initialised it.
    auto* info = new EventMsgInfo{};
    std::strncpy(info->title, "通知", sizeof info->title - 1);
    std::strncpy(info->content, "今晚维护", sizeof info->content - 1);
    std::strncpy(info->URL, "http://127.0.0.1:1/n", sizeof info->URL - 1);
    SendMessage(dlg->GetSafeHwnd(), WM_PLATFORM_EVENT_MSG, 0, reinterpret_cast<LPARAM>(info));
    ASSERT_NE(ShownNotice(), nullptr);
    // The condition never holds, so this simply runs the event loop for the full 300 ms before the
    // grabs; the false result is expected and ignored.
    PumpUntil([] { return false; }, 300);
    ASSERT_TRUE(dlg->Widget()->grab().toImage().save(QString(dir) + "/main.png"));
    ASSERT_TRUE(ShownNotice()->grab().toImage().save(QString(dir) + "/notice.png"));
}

// Only the presence of this variable counts: the parent sets it to "1", and the path of the screen
// layout goes through QT_QPA_PLATFORM instead.
constexpr char kScreensFile[] = "ZEVA_TWO_SCREENS";

void ShowNotice(CTarnelDlg& dlg, const char* title) {
    auto* info = new EventMsgInfo{};
    std::strncpy(info->title, title, sizeof info->title - 1);
    std::strncpy(info->content, "今晚维护", sizeof info->content - 1);
    std::strncpy(info->URL, "http://127.0.0.1:1/n", sizeof info->URL - 1);
    SendMessage(dlg.GetSafeHwnd(), WM_PLATFORM_EVENT_MSG, 0, reinterpret_cast<LPARAM>(info));
}

// Run by the comparison below in a child process whose display has two screens, of ratio 1 and 2.
class NoticeOnTwoScreens : public ShellTest {};

TEST_F(NoticeOnTwoScreens, MovedToAScreenOfAnotherRatioItIsDrawnAsIfMadeThere) {
    if (!std::getenv(kScreensFile))
        GTEST_SKIP() << "only run by the screen-change comparison";
    // The primary screen, where notices appear, has ratio 2; the other one ratio 1.
    QList<QScreen*> screens = QGuiApplication::screens();
    // The swap reorders only this local list. From here on `screens[0]` is the primary screen,
    // whatever order Qt reported.
    ASSERT_EQ(screens.size(), 2);
    if (screens[0] != QGuiApplication::primaryScreen())
        std::swap(screens[0], screens[1]);
    ASSERT_EQ(screens[0]->devicePixelRatio(), 2.0);
    ASSERT_EQ(screens[1]->devicePixelRatio(), 1.0);
    Open();
    auto grabNotice = [] { return ShownNotice()->grab().toImage(); };
    // Needs a shown notice, since `windowHandle()` is null before the native window exists. The
    // wait ends when the widget reports the target screen's ratio; it gives false after 3 seconds.
    auto moveTo = [](QScreen* screen) {
        QWidget* notice = ShownNotice();
        notice->windowHandle()->setScreen(screen);
        notice->move(screen->geometry().topLeft() + QPoint(100, 100));
        return PumpUntil([&] { return notice->devicePixelRatioF() == screen->devicePixelRatio(); }, 3000);
    };

    // A notice first drawn on the primary screen.
    ShowNotice(*dlg, "通知");
    ASSERT_NE(ShownNotice(), nullptr);
    PumpUntil([] { return false; }, 200);
    const QImage made = grabNotice();
    // The first notice has to be gone before the next is sent, or `ShownNotice()` could still find
    // the old window and the second run would not start afresh.
    SendMessage(dlg->GetSafeHwnd(), WM_NOTICE_CLOSED, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return ShownNotice() == nullptr; }, 3000));

    // A notice drawn on the other screen first, then moved back.
    ShowNotice(*dlg, "通知");
    ASSERT_NE(ShownNotice(), nullptr);
    ASSERT_TRUE(moveTo(screens[1]));
    // This grab also forces a painting at ratio 1, so a picture kept from it would show up in
    // `back`.
    const QImage there = grabNotice();
    ASSERT_TRUE(moveTo(screens[0]));
    const QImage back = grabNotice();

    ASSERT_EQ(made.size(), QSize(600, 400));
    ASSERT_EQ(there.size(), QSize(300, 200));
    ASSERT_EQ(back.size(), QSize(600, 400));
    // Both pictures are made at ratio 2 in the same process, so they must match pixel for pixel,
    // with no tolerance as in the scale comparison.
    EXPECT_TRUE(back == made) << "the ratio-1 picture was drawn at ratio 2";
}

// The mean difference per colour channel (0..255) of two same-sized areas.
double Difference(const QImage& a, const QImage& b, const QRect& r) {
    // `r` must be non-empty and lie inside both images. Alpha is ignored. In a 2x1 area where one
    // pixel differs by 30 in each channel, the sum is 90 and the result 90 / (3 * 2 * 1) = 15.
    double sum = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum +=
                std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * r.width() * r.height());
}

class Scales : public ::testing::Test {
protected:
    // Runs the grab at `scale` in a child process; its pictures in `folder`.
    void Grab(int scale, const fs::path& folder) {
        fs::create_directories(folder);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_SCALE_FACTOR", QString::number(scale));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert(kGrabFolder, QString::fromStdString(folder.string()));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QString::fromStdString(fs::read_symlink("/proc/self/exe").string()),
                    {"--gtest_filter=ScaleGrab.*"});
        // A failed assertion here leaves only `Grab`, not the calling test; the caller then stops
        // at its own size checks, because a picture that was not written loads as a null image.
        ASSERT_TRUE(child.waitForFinished(60000));
        ASSERT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
    }
    TempDir dir;
};

TEST_F(Scales, TheNoticesPictureIsRemadeWhenItsWindowMovesToAScreenOfAnotherRatio) {
    const fs::path config = dir.path() / "screens.json";
    WriteFile(config, R"({"screens": [
        {"name": "double", "x": 0, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 2},
        {"name": "single", "x": 1280, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", QString::fromStdString("offscreen:configfile=" + config.string()));
    env.insert(kScreensFile, QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QString::fromStdString(fs::read_symlink("/proc/self/exe").string()),
                {"--gtest_filter=NoticeOnTwoScreens.*"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const std::string output = child.readAll().toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output;
    // The exit code is also 0 when the child's test skips or the filter matches nothing, so the
    // summary line is what proves that it ran.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST_F(Scales, AtScaleTwoTheTitleBandAndTheNoticeAreTheScaleOnePicturesAtDoubleSize) {
    Grab(1, dir.path() / "1");
    Grab(2, dir.path() / "2");
    struct Window {
        const char* file;
        QSize size;
        std::vector<std::pair<const char*, QRect>> regions;
    };
    const Window windows[] = {
        {"main.png",
         {900, 600},
         {{"logo", {0, 0, 210, 100}},
          {"tabs", {210, 0, 340, 100}},
          {"title buttons", {780, 0, 120, 30}},
          {"band", {550, 30, 350, 70}}}},
        {"notice.png", {300, 200}, {{"top", {0, 0, 300, 100}}, {"bottom", {0, 100, 300, 100}}}},
    };
    // How far two renderings of the same page area differ (text and lines at another resolution).
    const QImage main1(QString::fromStdString((dir.path() / "1" / "main.png").string()));
    const QImage main2(QString::fromStdString((dir.path() / "2" / "main.png").string()));
    ASSERT_EQ(main1.size(), QSize(900, 600));
    ASSERT_EQ(main2.size(), QSize(1800, 1200));
    const QImage half = main2.scaled(main1.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const double page = Difference(main1, half, {20, 120, 560, 420});
    // The page area sets the yardstick, with a floor for pages that scale almost perfectly: a page
    // difference of 1.5 gives a bound of 4, one of 3 gives 6.
    const double bound = std::max(2 * page, 4.0);

    for (const Window& w : windows) {
        const QImage one(QString::fromStdString((dir.path() / "1" / w.file).string()));
        const QImage two(QString::fromStdString((dir.path() / "2" / w.file).string()));
        ASSERT_EQ(one.size(), w.size) << w.file;
        ASSERT_EQ(two.size(), w.size * 2) << w.file;
        // Halving brings the picture back to ratio-1 coordinates, in which the regions are given,
        // and to the equal size that `Difference` needs.
        const QImage halved = two.scaled(w.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        for (const auto& [name, r] : w.regions)
            EXPECT_LE(Difference(one, halved, r), bound)
                << w.file << " " << name << " (a page area differs by " << page << ")";
    }
}

}  // namespace
}  // namespace zeva::test

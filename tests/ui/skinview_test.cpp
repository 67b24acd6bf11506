/*
 * Starts the built zeva-skinview program as a child process and judges it by its exit code, its
 * error output and the picture it writes. The skin files under ZEVA_BIN_DIR are also parsed here,
 * which yields the window size to ask the viewer for and the picture names that must exist on
 * disk. The tests share no state: each output goes to a temporary folder of its own test, and the
 * application object is ensured before fonts or pictures are used.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QXmlStreamReader>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "platform/draw/Draw.h"
#include "platform/window/Message.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs a tool; `extraEnv` entries ("NAME=value") come before the test's own environment, and
// `errors` names a file for the tool's error output.
int RunTool(std::vector<std::string> args, std::vector<std::string> extraEnv = {},
            const std::string& errors = "") {
    // These pointers lead into the strings of `args`, which is taken by value because posix_spawn
    // wants writable char*. The vector must not grow or change until the child has been started.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // A sanitized tool would report the font library's caches as leaks at its end.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    // With two entries of one name, getenv in the child finds the first, so an extra entry such as
    // QT_SCALE_FACTOR=2 wins over one inherited from the test.
    std::vector<char*> env;
    for (auto& e : extraEnv) {
        env.push_back(e.data());
    }
    // Read after the setenv above, so the child gets ASAN_OPTIONS as well.
    for (char** e = environ; *e; ++e) {
        env.push_back(*e);
    }
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 2 of the child is opened with O_TRUNC, so after each run the file holds that
    // run's messages alone. Without a name the child writes to the test's own error output.
    if (!errors.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the first argument has to be a path to the program. It
    // returns an error number rather than setting errno.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A tool ended by a signal gives -1, as does one that could not be started, so a crash cannot
    // be mistaken for one of the exit codes 0, 1 or 2 the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An empty path means ZEVA_BIN_DIR is not set. Check for it before SkinFiles, whose directory
// iterator throws on a folder it cannot open.
fs::path SkinFolder() {
    const char* bin = std::getenv("ZEVA_BIN_DIR");
    return bin ? fs::path(bin) / "skin" / "default" : fs::path();
}

// Directory order is unspecified; sorting keeps the order of the viewer runs the same from one
// test run to the next.
std::vector<fs::path> SkinFiles() {
    std::vector<fs::path> skins;
    for (const auto& e : fs::recursive_directory_iterator(SkinFolder())) {
        if (e.is_regular_file() && e.path().extension() == ".xml") {
            skins.push_back(e.path());
        }
    }
    std::sort(skins.begin(), skins.end());
    return skins;
}

struct Skin {
    // Kept when the Window element has no usable size attribute.
    QSize size{400, 300};
    std::set<std::string> pictures;  // as named, relative to the skin folder
};

// The window size and every picture a skin file names: attributes "...image" holding a file
// name or "file='name' ...".
Skin ReadSkin(const fs::path& file) {
    Skin skin;
    QFile f(QString::fromStdString(file.string()));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file;
    QXmlStreamReader xml(&f);
    while (!xml.atEnd()) {
        // After malformed XML the reader reports atEnd, so the loop stops there and the hasError
        // check below fails the test.
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        if (xml.name() == u"Window") {
            const QStringList wh = xml.attributes().value("size").toString().split(',');
            // toInt gives 0 for text that is no number, so "abc,300" and "0,300" both leave the
            // default size.
            if (wh.size() == 2 && wh[0].toInt() > 0 && wh[1].toInt() > 0) {
                skin.size = QSize(wh[0].toInt(), wh[1].toInt());
            }
        }
        for (const QXmlStreamAttribute& a : xml.attributes()) {
            if (!a.name().endsWith(u"image", Qt::CaseInsensitive) || a.value().isEmpty()) {
                continue;
            }
            QString v = a.value().toString();
            // For "file='btn.png' corner='2,2'" the cut starts 6 characters after the match,
            // leaving "btn.png' corner='2,2'", and then ends at the next quote, leaving "btn.png".
            // A value without "file='" is taken whole as the file name.
            if (qsizetype at = v.indexOf("file='"); at >= 0) {
                v = v.mid(at + 6);
                v = v.left(v.indexOf('\''));
            }
            // Forward slashes let the name be joined to the skin folder here, and make "a\b.png"
            // and "a/b.png" one entry of the set.
            skin.pictures.insert(v.replace('\\', '/').toStdString());
        }
    }
    EXPECT_FALSE(xml.hasError()) << file << ": " << xml.errorString().toStdString();
    return skin;
}

TEST(SkinViewer, WritesAPictureOfTheDefaultSkinWithChineseGlyphs) {
    zeva::platform::EnsureApplication();
    // The checks on the picture look at its size and one pixel only, so they would not notice
    // missing glyphs; this is the check that covers the font.
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
        << "a font with Chinese glyphs is installed";
    const char* bin = std::getenv("ZEVA_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    zeva::test::TempDir dir;
    std::string out = (dir.path() / "about.png").string();
    std::string skin = std::string(bin) + "/skin/default/about.xml";
    ASSERT_EQ(RunTool({std::string(bin) + "/zeva-skinview", skin, "400", "260", out}), 0);
    QImage shot(QString::fromStdString(out));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(400, 260));
    // The title band of the layout is its own colour.
    EXPECT_EQ(shot.pixelColor(200, 5), QColor(0x1F, 0x5F, 0xAF));

    // Label is never closed, so the file is not well-formed XML. The viewer must answer with 1,
    // distinct from the 2 it gives below for a width of 0.
    zeva::test::WriteFile(dir.path() / "bad.xml", "<Window><Label></Window>");
    EXPECT_EQ(
        RunTool({std::string(bin) + "/zeva-skinview", (dir.path() / "bad.xml").string(), "10", "10", out}),
        1);
    EXPECT_EQ(RunTool({std::string(bin) + "/zeva-skinview", skin, "0", "10", out}), 2);
}

// The pictures the program's own code loads by name, besides those its skin files name.
const char* const kCodePictures[] = {"bg.bmp",       "uk.bmp",         "ec.bmp",         "bs.bmp",
                                     "cert.bmp",     "us.bmp",         "set.bmp",        "min.bmp",
                                     "close.bmp",    "refresh.bmp",    "notice_bg.bmp",  "logo.png",
                                     "check_ok.png", "check_warn.png", "check_fail.png", "tile_default.png"};

// Gathers the names from the code list and from each skin file into one set, so a picture named in
// several places is checked once.
TEST(SkinPictures, EveryNamedPictureIsInTheProgramFolderAtScaleOneAndTwo) {
    zeva::platform::EnsureApplication();
    ASSERT_FALSE(SkinFolder().empty());
    std::set<std::string> names(std::begin(kCodePictures), std::end(kCodePictures));
    const std::vector<fs::path> skins = SkinFiles();
    ASSERT_FALSE(skins.empty());
    for (const fs::path& skin : skins) {
        const Skin s = ReadSkin(skin);
        names.insert(s.pictures.begin(), s.pictures.end());
    }
    // This name is not in kCodePictures, so it can only come from ReadSkin. Without the check, a
    // parser that found nothing would leave the test passing on the code list alone.
    ASSERT_TRUE(names.count("btn_normal.png")) << "the pictures of about.xml were read";
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const fs::path plain = SkinFolder() / name;
        QImage one(QString::fromStdString(plain.string()));
        QImage two(QString::fromStdString(zeva::platform::AtScale2(plain.string())));
        ASSERT_FALSE(one.isNull());
        ASSERT_FALSE(two.isNull()) << "its @2x twin";
        // QImage::size counts pixels: a 20 by 20 picture needs a twin of exactly 40 by 40.
        EXPECT_EQ(two.size(), one.size() * 2);
    }
}

TEST(SkinPictures, TheViewerDrawsEverySkinAtBothScalesWithoutAMissingPicture) {
    zeva::platform::EnsureApplication();
    const std::string viewer = std::string(std::getenv("ZEVA_BIN_DIR")) + "/zeva-skinview";
    zeva::test::TempDir dir;
    const std::string errors = (dir.path() / "errors.txt").string();
    const std::string out = (dir.path() / "shot.png").string();
    const std::string warning = "skin picture missing";

    // A skin naming a picture that is not there still builds, with the warning this test looks for.
    zeva::test::WriteFile(
        dir.path() / "lacking.xml",
        "<Window size=\"50,20\"><Button name=\"btn_x\" normalimage=\"nothing.png\"/></Window>");
    ASSERT_EQ(RunTool({viewer, (dir.path() / "lacking.xml").string(), "50", "20", out}, {}, errors), 0);
    // Proves that the wording searched for is really what the viewer prints. The loop below passes
    // when the text is absent, so a changed message would otherwise go unnoticed. The exit code
    // cannot help, as it is 0 even with a picture missing.
    EXPECT_NE(zeva::test::ReadFile(errors).find(warning + ": normalimage=\"nothing.png\""),
              std::string::npos);

    for (const fs::path& skin : SkinFiles()) {
        const QSize size = ReadSkin(skin).size;
        for (int scale : {1, 2}) {
            SCOPED_TRACE(skin.string() + " at scale " + std::to_string(scale));
            ASSERT_EQ(RunTool({viewer, skin.string(), std::to_string(size.width()),
                               std::to_string(size.height()), out},
                              {"QT_SCALE_FACTOR=" + std::to_string(scale)}, errors),
                      0);
            EXPECT_EQ(zeva::test::ReadFile(errors).find(warning), std::string::npos)
                << zeva::test::ReadFile(errors);
            // The size is passed in unscaled units and the picture comes out in pixels: a 400 by
            // 300 window at scale 2 gives 800 by 600.
            EXPECT_EQ(QImage(QString::fromStdString(out)).size(), size * scale);
        }
    }
}

TEST(SkinPictures, ASkinsPictureIsTheSharpTwinAtScaleTwo) {
    zeva::platform::EnsureApplication();
    const std::string viewer = std::string(std::getenv("ZEVA_BIN_DIR")) + "/zeva-skinview";
    zeva::test::TempDir dir;
    // ASSERT_TRUE returns from the enclosing function, so the lambda must return void, and a
    // failed save ends the lambda but not the test.
    auto save = [&](const char* name, int size, Qt::GlobalColor colour) {
        QImage img(size, size, QImage::Format_RGB32);
        img.fill(colour);
        ASSERT_TRUE(img.save(QString::fromStdString((dir.path() / name).string()), "PNG"));
    };
    // The two files differ in colour, so a single pixel tells which of them was drawn. The skin
    // names only b.png; choosing the twin is left to the viewer.
    save("b.png", 20, Qt::red);
    save("b@2x.png", 40, Qt::green);
    zeva::test::WriteFile(dir.path() / "s.xml",
                          "<Window size=\"20,20\"><Button name=\"btn_b\" "
                          "normalimage=\"b.png\" width=\"20\" height=\"20\"/></Window>");
    const std::string out = (dir.path() / "shot.png").string();
    for (auto [scale, colour] : {std::pair{1, QColor(Qt::red)}, std::pair{2, QColor(Qt::green)}}) {
        SCOPED_TRACE(scale);
        ASSERT_EQ(RunTool({viewer, (dir.path() / "s.xml").string(), "20", "20", out},
                          {"QT_SCALE_FACTOR=" + std::to_string(scale)}),
                  0);
        QImage shot(QString::fromStdString(out));
        ASSERT_EQ(shot.size(), QSize(20, 20) * scale);
        // The middle of the button at either scale: pixel 10,10 of 20 by 20, or pixel 20,20 of 40
        // by 40.
        EXPECT_EQ(shot.pixelColor(10 * scale, 10 * scale), colour);
    }
}

}  // namespace

#include <gtest/gtest.h>

#include "foundation/Util.h"
#include "platform/paths/Paths.h"
#include "tests/support/TestSupport.h"

using namespace zeva::platform;
using zeva::test::ScopedFolderMap;

namespace {

TEST(FolderMap, FoldersFollowTheEnvironment) {
    ScopedFolderMap map;
    EXPECT_EQ(CUtil::GetModuleFolder(), map.program().string() + "\\");
    EXPECT_EQ(CUtil::GetAppDataFolder(), map.appdata().string() + "\\");
    EXPECT_EQ(CUtil::GetTempFolder(), map.appdata().string() + "\\ZEVA\\Temp\\");
    EXPECT_EQ(CUtil::GetImageFolder(), map.appdata().string() + "\\ZEVA\\Image\\");
    EXPECT_EQ(CUtil::GetAppFolder(), map.appdata().string() + "\\ZEVA\\App\\");
    EXPECT_EQ(*NativePath(CUtil::GetSystemFolder()), map.system() / "C" / "Windows" / "System32");
    EXPECT_EQ(DriveFolder('d'), map.system() / "D");
}

TEST(NativePath, MapsWindowsTextsUnderTheirBase) {
    ScopedFolderMap map;
    zeva::test::WriteFile(map.program() / "config" / "provider.xml", "x");
    zeva::test::WriteFile(map.program() / "Skin" / "Default" / "main.xml", "x");

    struct Case {
        std::string text;
        std::optional<fs::path> want;
    } cases[] = {
        // An existing folder is found whatever the case of the text.
        {map.program().string() + "\\Config\\provider.xml", map.program() / "config" / "provider.xml"},
        {map.program().string() + "\\skin\\default\\MAIN.XML",
         map.program() / "Skin" / "Default" / "main.xml"},
        // A missing component is kept as written (so it can be created).
        {map.program().string() + "\\Data\\new.txt", map.program() / "Data" / "new.txt"},
        // Drive letters live under the system root.
        {"D:\\VASTRE\\", map.system() / "D" / "VASTRE"},
        {"c:/Windows/System32", map.system() / "C" / "Windows" / "System32"},
        // Empty components and "." are dropped.
        {map.program().string() + "\\config\\\\.\\provider.xml", map.program() / "config" / "provider.xml"},
        // Nothing leaves the base.
        {map.program().string() + "\\..\\secret", std::nullopt},
        {map.program().string() + "\\config\\..\\..\\x", std::nullopt},
        {"D:\\..\\C\\x", std::nullopt},
        {map.program().string() + "\\C:\\x", std::nullopt},
        // A text without backslash is a native path already.
        {"/etc/hostname", fs::path("/etc/hostname")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NativePath(c.text), c.want) << c.text;
    }
}

TEST(NativePath, RefusesALinkOutOfItsBase) {
    ScopedFolderMap map;
    fs::create_directories(map.program());
    fs::create_directory_symlink("/etc", map.program() / "out");
    EXPECT_FALSE(NativePath(map.program().string() + "\\out\\hostname").has_value());
}

TEST(FolderMap, TempFolderIsPrivate) {
    ScopedFolderMap map;
    zeva::test::ScopedEnv tmp("ZEVA_TMP", (map.root() / "private").string());
    fs::path t = TempFolder();
    EXPECT_TRUE(fs::is_directory(t));
    EXPECT_EQ(fs::status(t).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace

/*
 * Checks the flag byte that WriteKeyFlag stores and ReadKeyFlag returns, mostly by looking at the
 * file itself. Each test makes a ScopedFolderMap before its first call, so the flag lands in that
 * map's temporary folder. The cases go from content and permissions, through a missing file, to
 * symbolic links planted in the way.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "tests/support/TestSupport.h"
#include "tokens/KeyFlag.h"

using zeva::test::ReadFile;
using zeva::test::ScopedFolderMap;
using zeva::test::WriteFile;
namespace fs = std::filesystem;

TEST(KeyFlag, HoldsOneByteRewrittenWholeAndIsOwnerOnly) {
    ScopedFolderMap map;
    const fs::path file = map.tmp() / "zvlog" / "inandout.zeva";
    WriteKeyFlag(1);
    EXPECT_EQ(ReadFile(file), std::string(1, '\1'));
    // 0x100 has a zero low byte, so the stored 1 must become 0 and the file must stay one byte
    // long.
    WriteKeyFlag(0x100);  // only the low byte
    EXPECT_EQ(ReadFile(file), std::string(1, '\0'));
    EXPECT_EQ(ReadKeyFlag(), 0);

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST(KeyFlag, ReadCreatesAMissingFileHoldingZero) {
    ScopedFolderMap map;
    EXPECT_EQ(ReadKeyFlag(), 0);
    EXPECT_EQ(ReadFile(map.tmp() / "zvlog" / "inandout.zeva"), std::string(1, '\0'));
    WriteKeyFlag(1);
    EXPECT_EQ(ReadKeyFlag(), 1);
}

TEST(KeyFlag, PlantedLinksAreNotFollowed) {
    ScopedFolderMap map;
    const fs::path victim = map.root() / "victim";
    WriteFile(victim, "keep");

    // A link in place of the file.
    fs::create_directories(map.tmp() / "zvlog");
    fs::create_symlink(victim, map.tmp() / "zvlog" / "inandout.zeva");
    WriteKeyFlag(1);
    // This 0 cannot be the victim's content, whose first byte is 'k'.
    EXPECT_EQ(ReadKeyFlag(), 0);
    EXPECT_EQ(ReadFile(victim), "keep");

    // A link in place of the folder.
    fs::remove_all(map.tmp() / "zvlog");
    const fs::path elsewhere = map.root() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, map.tmp() / "zvlog");
    WriteKeyFlag(1);
    EXPECT_FALSE(fs::exists(elsewhere / "inandout.zeva"));
}

/*
 * Runs the file helpers on real files and folders on disk and checks both what they return and
 * what they leave behind. Windows-style paths reach the disk in two ways: drive letters go through
 * a ScopedFolderMap, whose system() folder holds one subfolder per drive, and other paths start
 * with FolderText of a TempDir, to which names joined by backslashes are added. Results are mostly
 * checked with std::filesystem and ReadFile rather than with the helpers themselves, so that a
 * wrong path translation cannot hide itself. Many calls spell a name in another case than the disk
 * does, because lookups must ignore case.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "foundation/FileUtil.h"
#include "foundation/Util.h"
#include "platform/paths/Paths.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using zeva::platform::FolderText;
using zeva::test::ReadFile;
using zeva::test::ScopedFolderMap;
using zeva::test::TempDir;
using zeva::test::WriteFile;

namespace {

TEST(FileUtil, ExistenceOfFilesAndFolders) {
    ScopedFolderMap map;
    fs::create_directories(map.system() / "C" / "Windows");
    WriteFile(map.system() / "C" / "Windows" / "notepad.exe", "MZ");
    // One link serves two checks: FolderExists follows it and sees a folder, while FindFileEntry
    // reports the link itself as a reparse point.
    fs::create_directory_symlink(map.system() / "C" / "Windows", map.system() / "C" / "link");

    // A final backslash does not decide the kind: "NOTEPAD.EXE\" still finds the file notepad.exe.
    // A path that climbs above the drive with ".." counts as missing, as does an empty one.
    struct Case {
        std::string path;
        bool folder;
        bool file;
    } cases[] = {
        {"C:\\Windows", true, false},
        {"C:\\Windows\\", true, false},
        {"c:\\WINDOWS\\", true, false},
        {"C:\\Windows\\notepad.exe", false, true},
        {"C:\\Windows\\NOTEPAD.EXE\\", false, true},
        {"C:\\link", true, false},
        {"C:\\Windows\\missing.txt", false, false},
        {"C:\\..\\..\\etc", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        // Both questions are put for each path, so a file must also be denied as a folder and the
        // other way round.
        EXPECT_EQ(FolderExists(c.path), c.folder) << c.path;
        EXPECT_EQ(FileExists(c.path), c.file) << c.path;
    }

    FileFindData data;
    ASSERT_TRUE(FindFileEntry("C:\\link", data));
    EXPECT_TRUE(HasAttribute(data, kFileAttributeReparsePoint));
    ASSERT_TRUE(FindFileEntry("C:\\Windows\\notepad.exe", data));
    EXPECT_EQ(data.name, "notepad.exe");
    // Two bytes, for the "MZ" written above.
    EXPECT_EQ(data.size, 2u);
    // Compared as a whole, so that no further attribute bit may be set beside the normal one.
    EXPECT_EQ(data.attributes, kFileAttributeNormal);
    EXPECT_FALSE(HasAttribute(data, kFileAttributeDirectory | kFileAttributeReadOnly));
}

// Text after the last backslash is taken as a file name and is not created. "D:\a\b" therefore
// makes only D:\a, while "D:\a\b\" makes both folders. A path without a backslash fails.
TEST(FileUtil, CreateFolderPathTreatsTheLastComponentAsAFile) {
    struct Case {
        std::string path;
        bool result;
        std::vector<std::string> made;  // under the D drive
        std::vector<std::string> notMade;
    } cases[] = {
        {"D:\\a\\b", true, {"a"}, {"a/b"}},
        {"D:\\a\\b\\", true, {"a", "a/b"}, {}},
        {"D:\\a\\b\\c.txt", true, {"a", "a/b"}, {"a/b/c.txt"}},
        {"D:\\x.txt", true, {}, {"x.txt"}},
        {"no-backslash", false, {}, {}},
        {"D:\\..\\escape\\x", false, {}, {}},
    };
    for (const Case& c : cases) {
        // Each case gets its own map, so that "a" and "a/b" made by one case cannot pass for
        // folders the next one should have made.
        ScopedFolderMap map;
        fs::path drive = map.system() / "D";
        EXPECT_EQ(CreateFolderPath(c.path), c.result) << c.path;
        for (const std::string& m : c.made)
            EXPECT_TRUE(fs::is_directory(drive / m)) << c.path << " " << m;
        for (const std::string& m : c.notMade)
            EXPECT_FALSE(fs::exists(drive / m)) << c.path << " " << m;
        // D:\..\escape would land here, beside the drive folder, if ".." were resolved instead of
        // refused.
        EXPECT_FALSE(fs::exists(map.system() / "escape"));
    }

    // A base folder given as a native text: only the folders after it are made.
    TempDir dir;
    EXPECT_TRUE(CreateFolderPath(FolderText(dir.path()) + "one\\two\\"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "one" / "two"));
    // Existing folders, matched in any case, are fine; a file in the way is not.
    EXPECT_TRUE(CreateFolderPath(FolderText(dir.path()) + "ONE\\Two\\three\\"));
    // Looked up in lower case: "three" must go into the existing one/two and not into a second
    // tree named ONE/Two.
    EXPECT_TRUE(fs::is_directory(dir.path() / "one" / "two" / "three"));
    WriteFile(dir.path() / "file", "x");
    // "sub" would need a folder as its parent, but "file" is a regular file.
    EXPECT_FALSE(CreateFolderPath(FolderText(dir.path()) + "file\\sub\\deeper\\"));
}

TEST(FileUtil, DeleteFolderTreeRemovesOnlyWhatIsInside) {
    TempDir dir;
    fs::path tree = dir.path() / "tree";
    fs::path outside = dir.path() / "outside";
    // Nothing has created "tree" yet; the test relies on WriteFile making the parent folders.
    WriteFile(tree / "a.txt", "a");
    WriteFile(tree / "sub" / "deep" / "b.txt", "b");
    WriteFile(tree / "ro.txt", "r");
    ::chmod((tree / "ro.txt").c_str(), 0444);
    WriteFile(outside / "keep.txt", "k");
    // Two links, one to a folder and one to a file, lead out of the tree. Deleting must remove the
    // links and leave what they point to.
    fs::create_directory_symlink(outside, tree / "sub" / "to-outside");
    fs::create_symlink(outside / "keep.txt", tree / "file-link");
    // This link is passed as the argument itself, unlike the two that are met on the way down.
    fs::create_directory_symlink(outside, dir.path() / "linked-tree");

    // Only a plain folder is processed.
    EXPECT_FALSE(DeleteFolderTree(FolderText(dir.path()) + "tree\\a.txt"));
    EXPECT_FALSE(DeleteFolderTree(FolderText(dir.path()) + "linked-tree"));
    EXPECT_FALSE(DeleteFolderTree(FolderText(dir.path()) + "missing"));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));

    // The refused calls come first, while there is still a full tree to damage. Here "Tree" must
    // match "tree", and the read-only file inside must not stop the removal.
    EXPECT_TRUE(DeleteFolderTree(FolderText(dir.path()) + "Tree"));
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_EQ(ReadFile(outside / "keep.txt"), "k");
}

TEST(FileUtil, DeleteFileForce) {
    TempDir dir;
    WriteFile(dir.path() / "ro.txt", "r");
    ::chmod((dir.path() / "ro.txt").c_str(), 0444);
    fs::create_directory(dir.path() / "folder");
    EXPECT_TRUE(DeleteFileForce(FolderText(dir.path()) + "RO.txt"));
    EXPECT_FALSE(fs::exists(dir.path() / "ro.txt"));
    // The file is already gone, and a missing file counts as a failure, not as a deletion that
    // succeeded.
    EXPECT_FALSE(DeleteFileForce(FolderText(dir.path()) + "ro.txt"));
    // Even an empty folder is refused, so callers cannot use this in place of DeleteFolderTree.
    EXPECT_FALSE(DeleteFileForce(FolderText(dir.path()) + "folder"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
}

TEST(FileUtil, MoveFileToFolder) {
    TempDir dir;
    std::string base = FolderText(dir.path());

    // A file goes into a folder that is made for it (given with its final "\").
    WriteFile(dir.path() / "src" / "a.txt", "new");
    EXPECT_TRUE(MoveFileToFolder(base + "src\\a.txt", base + "dst\\sub\\"));
    EXPECT_EQ(ReadFile(dir.path() / "dst" / "sub" / "a.txt"), "new");
    EXPECT_FALSE(fs::exists(dir.path() / "src" / "a.txt"));

    // It replaces a file of that name.
    WriteFile(dir.path() / "src" / "a.txt", "newer");
    // Without the final backslash "sub" still names the folder to move into, unlike in
    // CreateFolderPath, where it would be taken as a file.
    EXPECT_TRUE(MoveFileToFolder(base + "src\\a.txt", base + "dst\\sub"));
    EXPECT_EQ(ReadFile(dir.path() / "dst" / "sub" / "a.txt"), "newer");

    // A folder as the source only makes the target's path; nothing moves.
    fs::create_directories(dir.path() / "src" / "folder");
    EXPECT_TRUE(MoveFileToFolder(base + "src\\folder\\", base + "made\\target"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "made" / "target"));
    EXPECT_FALSE(fs::exists(dir.path() / "made" / "target" / "folder"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "src" / "folder"));

    // A source without any backslash is refused.
    EXPECT_FALSE(MoveFileToFolder("a.txt", base + "dst"));
    EXPECT_FALSE(MoveFileToFolder(base + "src\\missing.txt", base + "dst"));
}

TEST(FileUtil, MoveFileReplace) {
    TempDir dir;
    std::string base = FolderText(dir.path());
    WriteFile(dir.path() / "a", "A");
    WriteFile(dir.path() / "b", "B");
    fs::create_directories(dir.path() / "folder" / "inner");
    EXPECT_TRUE(MoveFileReplace(base + "a", base + "b"));
    EXPECT_EQ(ReadFile(dir.path() / "b"), "A");
    EXPECT_FALSE(fs::exists(dir.path() / "a"));
    // An (empty) folder is never taken as the target.
    fs::create_directory(dir.path() / "empty");
    EXPECT_FALSE(MoveFileReplace(base + "b", base + "empty"));
    // A refused move must leave the source in place with its content.
    EXPECT_EQ(ReadFile(dir.path() / "b"), "A");
    EXPECT_FALSE(MoveFileReplace(base + "missing", base + "c"));

    // Across file systems the file is copied and the original removed.
    fs::path other = "/dev/shm";
    // The word "struct" is needed because the function stat has the same name as the type.
    struct stat a {
    }, b{};
    // Differing st_dev values mean two file systems. Where there is only one, the test is marked
    // as skipped, though all checks above have run by then.
    if (::stat(other.c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system";
    // /dev/shm is shared by the whole machine, so the process id keeps test runs at the same time
    // apart.
    fs::path far = other / ("zeva-move-" + std::to_string(::getpid()));
    // A plain rename cannot cross file systems, so this reaches the copying path.
    EXPECT_TRUE(MoveFileReplace(base + "b", FolderText(other) + far.filename().string()));
    EXPECT_EQ(ReadFile(far), "A");
    EXPECT_FALSE(fs::exists(dir.path() / "b"));
    // The file lies outside the TempDir, so it has to be removed by hand.
    fs::remove(far);
}

TEST(FileUtil, ReplaceFileKeepsTheTargetWhenTheCopyFails) {
    TempDir dir;
    std::string base = FolderText(dir.path());
    WriteFile(dir.path() / "src", "fresh");
    WriteFile(dir.path() / "dst", "old");
    EXPECT_TRUE(ReplaceFile(base + "src", base + "dst"));
    EXPECT_EQ(ReadFile(dir.path() / "dst"), "fresh");
    // Unlike MoveFileReplace, this copies: the source stays.
    EXPECT_EQ(ReadFile(dir.path() / "src"), "fresh");
    EXPECT_TRUE(ReplaceFile(base + "src", base + "new"));
    EXPECT_EQ(ReadFile(dir.path() / "new"), "fresh");

    EXPECT_FALSE(ReplaceFile(base + "missing", base + "dst"));
    EXPECT_EQ(ReadFile(dir.path() / "dst"), "fresh");
    // No temporary file is left behind.
    int entries = 0;
    // Each bool adds 0 or 1, so this counts regular files of any name.
    for (auto& e : fs::directory_iterator(dir.path()))
        entries += e.is_regular_file();
    // These are src, dst and new; a leftover from the failed call would make four.
    EXPECT_EQ(entries, 3);
}

// The split is at the last backslash, which goes into neither part. The name may be empty, as in
// "C:\dir\", but the folder may not: "\file" is refused.
TEST(FileUtil, SplitFilePath) {
    struct Case {
        std::string path;
        bool ok;
        std::string folder, name;
    } cases[] = {
        {"C:\\dir\\file.txt", true, "C:\\dir", "file.txt"},
        {"C:\\dir\\", true, "C:\\dir", ""},
        {"C:\\file", true, "C:", "file"},
        {"\\file", false, "", ""},
        {"file", false, "", ""},
    };
    for (const Case& c : cases) {
        // The "?" shows whether an output was really set; with an empty start, the empty name
        // expected for "C:\dir\" would match even if untouched.
        std::string folder = "?", name = "?";
        EXPECT_EQ(SplitFilePath(c.path, folder, name), c.ok) << c.path;
        // After a failure the outputs are not checked, so callers should not count on what they
        // hold.
        if (c.ok) {
            EXPECT_EQ(folder, c.folder) << c.path;
            EXPECT_EQ(name, c.name) << c.path;
        }
    }
}

TEST(FileUtil, RunAndWaitStartsWithoutAShellInTheProgramsFolder) {
    TempDir dir;
    // In an unquoted shell command the space would split this path and the semicolon would start a
    // second command, touch.
    fs::path folder = dir.path() / "tool dir; touch injected";
    fs::path script = folder / "run.sh";
    // The pause makes a call that returns too early find no output. The relative out.txt proves
    // the working folder, and "$#" prints the number of arguments, which must be 0.
    WriteFile(script, "#!/bin/sh\nsleep 0.2\npwd > out.txt\necho \"$#\" >> out.txt\n");
    ::chmod(script.c_str(), 0755);

    ASSERT_TRUE(RunAndWait(FolderText(dir.path()) + "tool dir; touch injected\\RUN.SH"));
    // It waited for the end: the output is complete.
    EXPECT_EQ(ReadFile(folder / "out.txt"), folder.string() + "\n0\n");
    // A file made by touch would appear in the working folder of whoever ran it, so both likely
    // places are searched.
    EXPECT_FALSE(fs::exists(dir.path() / "injected"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "injected"));

    EXPECT_FALSE(RunAndWait(FolderText(dir.path()) + "missing.sh"));
    WriteFile(dir.path() / "plain.txt", "not a program");
    // The file exists but cannot be started, and that must come back as false too.
    EXPECT_FALSE(RunAndWait(FolderText(dir.path()) + "plain.txt"));
}

TEST(FileUtil, CanRenameFileLeavesEverythingAsItWas) {
    TempDir dir;
    std::string base = FolderText(dir.path());
    WriteFile(dir.path() / "f.txt", "data");
    EXPECT_TRUE(CanRenameFile(base + "f.txt"));
    EXPECT_EQ(ReadFile(dir.path() / "f.txt"), "data");
    // The ".ren" name must be free again after a successful check, or the next check of the same
    // file would fail.
    EXPECT_FALSE(fs::exists(dir.path() / "f.txt.ren"));

    EXPECT_FALSE(CanRenameFile(base + "missing.txt"));

    // An existing ".ren" file is never overwritten.
    WriteFile(dir.path() / "f.txt.ren", "other");
    EXPECT_FALSE(CanRenameFile(base + "f.txt"));
    EXPECT_EQ(ReadFile(dir.path() / "f.txt"), "data");
    EXPECT_EQ(ReadFile(dir.path() / "f.txt.ren"), "other");
}

TEST(FileUtil, SizesOfFilesAndFolders) {
    TempDir dir;
    std::string base = FolderText(dir.path());
    // The sizes 10, 20 and 30 add up to 60, and a file left out or counted twice changes the sum.
    WriteFile(dir.path() / "t" / "a", std::string(10, 'a'));
    WriteFile(dir.path() / "t" / "s1" / "b", std::string(20, 'b'));
    WriteFile(dir.path() / "t" / "s1" / "s2" / "c", std::string(30, 'c'));
    // The link leads back to the top of the tree; following it would count files again or never
    // end.
    fs::create_directory_symlink(dir.path() / "t", dir.path() / "t" / "s1" / "loop");

    EXPECT_EQ(GetFileLength(base + "t\\a"), 10u);
    // A missing file gives 0, just like an empty one, so the length alone does not tell them
    // apart.
    EXPECT_EQ(GetFileLength(base + "t\\missing"), 0u);

    uint32_t files = 0, folders = 0;
    EXPECT_EQ(GetFolderSize(base + "t", &files, &folders), 60u);
    EXPECT_EQ(files, 4u);  // three files and the link, which is not followed
    // Only s1 and s2 count; the starting folder "t" does not.
    EXPECT_EQ(folders, 2u);
    // Either counter may be left out by passing null.
    EXPECT_EQ(GetFolderSize(base + "t", nullptr, nullptr), 60u);
    EXPECT_EQ(GetFolderSize(base + "missing", &files, &folders), 0u);

    // A file of 4 GiB or more counts in full in the total (sparse: no disk space used).
    fs::path big = dir.path() / "big" / "sparse";
    WriteFile(big, "");
    // The shift needs a 64-bit operand, since shifting a 32-bit int by 32 is undefined. The sum is
    // 4294967301, whose low 32 bits are 5.
    const uint64_t bigSize = (uint64_t{1} << 32) + 5;
    fs::resize_file(big, bigSize);
    EXPECT_EQ(GetFolderSize(base + "big", nullptr, nullptr), bigSize);
    EXPECT_EQ(GetFileLength(base + "big\\sparse"), 5u);  // the low 32 bits
}

// The answer comes from the text alone, as none of these files exist. Only the last extension
// counts, in any case, and a name must stand before it, so ".exe" is refused.
TEST(FileUtil, IsExeFile) {
    struct Case {
        const char* path;
        bool exe;
    } cases[] = {
        {"C:\\Tools\\SETUP.EXE", true}, {"setup.exe", true}, {"setup.Exe", true},   {".exe", false},
        {"setup.exe.bak", false},       {"setup", false},    {"setup.exe2", false}, {"setup.", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsExeFile(c.path), c.exe) << c.path;
}

// The cases sit where grouping goes wrong: 999 and 1000 around the first comma, 100000 and -999
// where a comma could slip in front of the first digit. The smallest int64_t has no positive
// counterpart, so simply negating it would overflow.
TEST(FileUtil, FormatThousands) {
    struct Case {
        int64_t number;
        const char* text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {1234567, "1,234,567"},
        {100000, "100,000"},
        {-1234567, "-1,234,567"},
        {-999, "-999"},
        {std::numeric_limits<int64_t>::max(), "9,223,372,036,854,775,807"},
        {std::numeric_limits<int64_t>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const Case& c : cases) {
        // Old text must be replaced, not added to.
        std::string text = "junk";
        FormatThousands(c.number, text);
        EXPECT_EQ(text, c.text) << c.number;
    }
}

TEST(UtilFile, ReadAndWriteRespectTheBuffer) {
    TempDir dir;
    std::string base = FolderText(dir.path());
    // Longer than the 4096 bytes one read returns, so the limit is really met; the "A" marks the
    // start of the file.
    std::string content(5000, 'x');
    content[0] = 'A';
    // Both functions return 0 for success and 1 for failure.
    ASSERT_EQ(CUtil::WriteFileText(base + "f.bin", content.data(), content.size()), 0);
    EXPECT_EQ(ReadFile(dir.path() / "f.bin"), content);

    // At most 4096 bytes, and never more than the buffer holds.
    struct Case {
        size_t capacity;
        size_t expected;
    } cases[] = {{8192, 4096}, {4096, 4096}, {10, 10}, {0, 0}};
    for (const Case& c : cases) {
        // Sixteen extra bytes of "#" follow the stated capacity. The first of them must survive,
        // which shows that nothing, not even a closing zero, is written past the end.
        std::vector<char> buffer(c.capacity + 16, '#');
        size_t count = 99;
        EXPECT_EQ(CUtil::ReadFileText(base + "F.BIN", buffer.data(), c.capacity, count), 0);
        EXPECT_EQ(count, c.expected);
        EXPECT_EQ(buffer[c.capacity], '#') << c.capacity;
        // With capacity 0, buffer[0] is already a guard byte and holds "#".
        if (c.expected) {
            EXPECT_EQ(buffer[0], 'A');
        }
    }

    // Writing truncates; raw bytes stay as they are.
    const char raw[] = {'\0', '\r', '\n', '\xff'};
    // The size is passed because the data starts with a zero byte. Four bytes replace 5000, so any
    // old content left over would show.
    ASSERT_EQ(CUtil::WriteFileText(base + "f.bin", raw, sizeof raw), 0);
    EXPECT_EQ(ReadFile(dir.path() / "f.bin"), std::string(raw, sizeof raw));

    char buffer[16];
    size_t count = 99;
    EXPECT_EQ(CUtil::ReadFileText(base + "missing", buffer, sizeof buffer, count), 1);
    // The count is set to 0 on failure too, so a caller never sees the earlier 99.
    EXPECT_EQ(count, 0u);
    // Writing does not create missing folders.
    EXPECT_EQ(CUtil::WriteFileText(base + "no\\such\\folder\\f", raw, sizeof raw), 1);
    EXPECT_EQ(CUtil::ReadFileText(base, buffer, sizeof buffer, count), 1);  // a folder
}

}  // namespace

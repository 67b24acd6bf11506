#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/ini/Ini.h"
#include "tests/support/IgnoredFileLines.h"
#include "tests/support/TestSupport.h"

using zeva::platform::IniFile;
using zeva::platform::WriteIniString;
using zeva::test::ReadFile;
using zeva::test::TempDir;
using zeva::test::WriteFile;
namespace fs = std::filesystem;

namespace {

const char kSample[] =
    "top=before any section\n"
    "[Main]\n"
    "  Name  =  spaced value  \n"
    "quoted=\"  keep inner blanks  \"\n"
    "single='x'\n"
    "half=\"open\n"
    "eq=a=b=c\n"
    "empty=\n"
    "bare\n"
    "; comment=not a key\n"
    "dup=first\n"
    "DUP=second\n"
    "[ main ]\n"
    "late=in the second section of the name\n"
    "[Numbers]\n"
    "dec=443\n"
    "neg=-5\n"
    "hex=0x50\n"
    "junk=12abc\n"
    "alpha=abc\n"
    "blank=\n"
    "spaced=   7\n"
    "quoted=\"81\"\n";

TEST(IniFile, ReadsValuesByTheProfileRules) {
    IniFile ini = IniFile::Parse(kSample);
    struct Case {
        const char* section;
        const char* key;
        const char* want;
    } cases[] = {
        {"Main", "Name", "spaced value"},             // names and values trimmed
        {"MAIN", "name", "spaced value"},             // names without regard to case
        {"Main", "quoted", "  keep inner blanks  "},  // one pair of quotes removed
        {"Main", "single", "x"},
        {"Main", "half", "\"open"},  // an unmatched quote stays
        {"Main", "eq", "a=b=c"},     // split at the first "="
        {"Main", "empty", ""},       // present but empty: not the default
        {"Main", "bare", ""},
        {"Main", "dup", "first"},       // first duplicate wins
        {"Main", "late", "<default>"},  // a later section of the same name is not read
        {"Main", "; comment", "<default>"},
        {"Main", "top", "<default>"},  // lines before any section belong to none
        {"Missing", "Name", "<default>"},
        {"Main", "missing", "<default>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.GetString(c.section, c.key, "<default>"), c.want) << c.section << "/" << c.key;
}

TEST(IniFile, ReadsIntegersLikeWindows) {
    IniFile ini = IniFile::Parse(kSample);
    struct Case {
        const char* key;
        int want;
    } cases[] = {
        {"dec", 443}, {"neg", -5},   {"hex", 80},    {"junk", 12}, {"alpha", 0},
        {"blank", 9}, {"spaced", 7}, {"quoted", 81}, {"none", 9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.GetInt("Numbers", c.key, 9), c.want) << c.key;
}

TEST(IniFile, ReadsAWholeSectionInOrder) {
    IniFile ini = IniFile::Parse(kSample);
    std::vector<std::string> want = {"Name=spaced value",
                                     "quoted=\"  keep inner blanks  \"",
                                     "single='x'",
                                     "half=\"open",
                                     "eq=a=b=c",
                                     "empty=",
                                     "bare",
                                     "dup=first",
                                     "DUP=second"};
    EXPECT_EQ(ini.GetSection("main"), want);
    EXPECT_TRUE(ini.GetSection("nothing").empty());
}

TEST(IniFile, MissingFileAndCrlfLines) {
    TempDir dir;
    EXPECT_FALSE(IniFile::Load(dir.path() / "none.ini"));
    EXPECT_FALSE(IniFile::Load(dir.path()));  // a folder is no file
    WriteFile(dir.path() / "a.ini", "\xEF\xBB\xBF[S]\r\nk = v \r\n");
    auto ini = IniFile::Load(dir.path() / "a.ini");
    ASSERT_TRUE(ini);
    EXPECT_EQ(ini->GetString("s", "K", ""), "v");
}

TEST(IniFile, ReadsGbkFilesAsUtf8) {
    // "[STRING]\nSTRING_A=中文\n" with the value in GBK.
    IniFile ini = IniFile::Parse("[STRING]\nSTRING_A=\xD6\xD0\xCE\xC4\n");
    EXPECT_EQ(ini.GetString("STRING", "STRING_A", ""), "中文");
    // A stray byte that is neither UTF-8 nor GBK does not stop the rest being read.
    IniFile broken = IniFile::Parse("[S]\na=\xFF\nb=ok\n");
    EXPECT_EQ(broken.GetString("S", "b", ""), "ok");
}

TEST(WriteIniString, EditsInPlaceKeepingOtherLines) {
    TempDir dir;
    fs::path file = dir.path() / "a.ini";
    struct Case {
        const char* name;
        const char* before;
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    } cases[] = {
        {"replace first key of first section", "; head\n[A]\nk=1\nK=2\n[a]\nk=3\n", "a", "K", "x",
         "; head\n[A]\nk=x\nK=2\n[a]\nk=3\n"},
        {"new key after last line of section", "[A]\nk=1\n\n[B]\nz=1\n", "A", "n", "v",
         "[A]\nk=1\nn=v\n\n[B]\nz=1\n"},
        {"new section at end", "[A]\nk=1", "B", "k", "v", "[A]\nk=1\n[B]\nk=v\n"},
        {"keeps CRLF", "[A]\r\nk=1\r\n", "A", "k", "2", "[A]\r\nk=2\r\n"},
        {"missing file", nullptr, "A", "k", "v", "[A]\nk=v\n"},
    };
    for (const Case& c : cases) {
        fs::remove(file);
        if (c.before)
            WriteFile(file, c.before);
        EXPECT_TRUE(WriteIniString(file, c.section, c.key, c.value)) << c.name;
        EXPECT_EQ(ReadFile(file), c.after) << c.name;
    }
}

TEST(WriteIniString, KeepsGbkFilesGbkAndModes) {
    TempDir dir;
    fs::path file = dir.path() / "a.ini";
    WriteFile(file, "[\xD6\xD0]\nk=\xCE\xC4\n");  // section 中, value 文
    ::chmod(file.c_str(), 0600);
    ASSERT_TRUE(WriteIniString(file, "中", "n", "文"));
    EXPECT_EQ(ReadFile(file), "[\xD6\xD0]\nk=\xCE\xC4\nn=\xCE\xC4\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteIniString, RefusesTextsThatAGbkFileCannotHold) {
    TempDir dir;
    fs::path file = dir.path() / "a.ini";
    const std::string gbk = "[\xD6\xD0]\nk=\xCE\xC4\n";  // section 中, value 文
    WriteFile(file, gbk);
    // U+012F and U+1F600 have no GBK form; writing them would silently drop them.
    EXPECT_FALSE(WriteIniString(file, "中", "k", "\xC4\xAF"));
    EXPECT_FALSE(WriteIniString(file, "[\xC4\xAF", "k", "v"));
    EXPECT_FALSE(WriteIniString(file, "中", "\xF0\x9F\x98\x80", "v"));
    EXPECT_EQ(ReadFile(file), gbk);
    // A UTF-8 file takes them as they are.
    WriteFile(file, "[A]\n");
    ASSERT_TRUE(WriteIniString(file, "A", "k", "\xC4\xAF"));
    EXPECT_EQ(IniFile::Load(file)->GetString("A", "k", ""), "\xC4\xAF");
}

TEST(WriteIniString, RefusesTextsThatWouldAddLines) {
    TempDir dir;
    fs::path file = dir.path() / "a.ini";
    WriteFile(file, "[A]\nk=1\n");
    EXPECT_FALSE(WriteIniString(file, "A", "k", "1\n[B]\nx=y"));
    EXPECT_FALSE(WriteIniString(file, "A]\n[B", "k", "v"));
    EXPECT_FALSE(WriteIniString(file, "A", "k=2", "v"));
    // A key line beginning like a comment or a section would read back as one.
    EXPECT_FALSE(WriteIniString(file, "A", ";k", "v"));
    EXPECT_FALSE(WriteIniString(file, "A", " [k", "v"));
    EXPECT_FALSE(WriteIniString(dir.path() / "no" / "such" / "dir.ini", "A", "k", "v"));
    EXPECT_EQ(ReadFile(file), "[A]\nk=1\n");
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A section or key name that the reader would take for another (trimmed, cut at a line break)
// is refused: "\rconfig2" must not write into "[config2]".
TEST(WriteIniString, NamesAreWrittenExactlyAsGivenOrRefused) {
    TempDir dir;
    fs::path file = dir.path() / "a.ini";
    const std::string before = "[config2]\nK=old\n[A]\nk=1\n";
    WriteFile(file, before);
    const std::pair<const char*, const char*> refused[] = {
        {"\rconfig2", "K"}, {"config2\r", "K"}, {" config2", "K"}, {"config2\t", "K"}, {"con\x01fig2", "K"},
        {"", "K"},          {"A", "\rk"},       {"A", "k "},       {"A", "\tk"},       {"A", "k\x7F"},
    };
    for (const auto& [section, key] : refused) {
        SCOPED_TRACE(testing::PrintToString(std::string(section) + "/" + key));
        EXPECT_FALSE(WriteIniString(file, section, key, "new"));
    }
    EXPECT_EQ(ReadFile(file), before);
    // Blanks inside a name are part of it.
    ASSERT_TRUE(WriteIniString(file, "my app", "the key", "v"));
    EXPECT_EQ(IniFile::Load(file)->GetString("my app", "the key", ""), "v");
    EXPECT_EQ(IniFile::Load(file)->GetSection("config2"), std::vector<std::string>{"K=old"});
}

// A settings or key file that is no regular file or is larger than any such file reads as
// missing, is told once, and no write replaces it.
TEST(IniFile, AnOddFileReadsAsMissingAndIsNeverWrittenOver) {
    zeva::test::FailAfter bound(60);
    using zeva::test::OddFile;
    constexpr std::uintmax_t kTooLarge = (1u << 20) + 1;
    for (OddFile kind : {OddFile::Fifo, OddFile::LinkToDevZero, OddFile::Large}) {
        SCOPED_TRACE(zeva::test::OddFileName(kind));
        TempDir dir;
        zeva::test::IgnoredFileLines lines;
        const fs::path file = dir.path() / "odd.ini";
        const std::uintmax_t size = kind == OddFile::Large ? kTooLarge : 0;
        zeva::test::PlantOddFile(file, kind, size);
        EXPECT_FALSE(IniFile::Load(file));
        EXPECT_FALSE(WriteIniString(file, "A", "k", "v"));
        EXPECT_FALSE(IniFile::Load(file));
        EXPECT_TRUE(zeva::test::StillOddFile(file, kind, size));
        EXPECT_EQ(lines.Naming(file), 1u);
    }
}

}  // namespace

/*
 * Runs CAppSettings against real ini files in a temporary folder tree. The settings object is one
 * shared instance that keeps what it loaded, so a test writes its text first, drops the instance
 * and then fetches it again to see that text. Reads are checked through the getters and the public
 * fields, and writes through both the getters and the exact text of the file. The later tests
 * cover which of two copies is used: the roaming one, or the one beside the program.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/AppSettings.h"
#include "foundation/Util.h"
#include "tests/support/IgnoredFileLines.h"
#include "tests/support/TestSupport.h"

using zeva::test::ReadFile;
using zeva::test::ScopedFolderMap;
using zeva::test::WriteFile;
namespace fs = std::filesystem;

namespace {

class Settings : public ::testing::Test {
protected:
    // The instance outlives a test unless it is dropped here, and the next test would then get
    // values from a folder tree that is gone. TearDown runs before map_ is destroyed, so the
    // folders still exist at this point.
    void TearDown() override { CAppSettings::DestroyInstance(); }

    // The two copies lie in folders whose names differ in case, "Config" and "config", and these
    // paths are used as written.
    fs::path AppDataIni() const { return map_.appdata() / "Config" / "ZEVA-MOLT.ini"; }
    fs::path ProgramIni() const { return map_.program() / "config" / "ZEVA-MOLT.ini"; }

    // Writes the roaming copy and loads it afresh.
    CAppSettings* LoadText(const std::string& text) {
        WriteFile(AppDataIni(), text);
        // Without this, GetInstance would hand back the instance loaded earlier and the new text
        // would go unread. Pointers from a previous call must not be used afterwards, so tests
        // assign the result again.
        CAppSettings::DestroyInstance();
        return CAppSettings::GetInstance();
    }

    // Built anew for each test, so no settings file exists until the test writes one.
    ScopedFolderMap map_;
};

TEST_F(Settings, DefaultsOfAFileWithoutKeys) {
    // A file holding just a remark still counts as a settings file: the result is an instance with
    // defaults, not null.
    CAppSettings* s = LoadText("; nothing here\n");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->GetAutoRun());
    EXPECT_TRUE(s->GetAutoUpdate());
    EXPECT_TRUE(s->GetSocketServer());
    EXPECT_TRUE(s->GetAutoDelay());
    EXPECT_FALSE(s->GetSealCheck());
    EXPECT_EQ(s->INTERFACEPORT, 80);
    EXPECT_EQ(s->PLATFORMPORT, 80);
    EXPECT_EQ(s->INTERFACEIP, "");
    EXPECT_EQ(s->PLATFORMIP, "");
    for (const std::string& t : {s->GetProjectID(), s->GetDelayIP(), s->GetDelayPort(),
                                 s->GetEnableDelayDays(), s->GetTrustedWeb(), s->GetString("STRING_CN")})
        EXPECT_EQ(t, "");
    // The URL is put together even when the host is empty, so the default port follows the slashes
    // directly.
    EXPECT_EQ(s->GetInterfaceUrl(), "http://:80/");
}

TEST_F(Settings, ReadsEveryKey) {
    // Section and key names match in either case, blanks around "=" are dropped and so are quotes
    // around a value. The interface and platform ports are read as numbers, while DELAYPORT stays
    // text.
    CAppSettings* s = LoadText(
        "[server]\n"
        "InterfaceIP = 10.0.0.7\n"
        "INTERFACEPORT=8080\n"
        "PLATFORMIP=\"web.example\"\n"
        "PLATFORMPORT=8443\n"
        "DELAYIP=10.0.0.9\n"
        "DELAYPORT=9000\n"
        "[ZEVA-MOLT]\n"
        "ProjectID=P01\n"
        "TrustedWeb=a.example,b.example\n"
        "EnableDelayDays=30\n");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetInterfaceUrl(), "http://10.0.0.7:8080/");
    EXPECT_EQ(s->PLATFORMIP, "web.example");
    EXPECT_EQ(s->PLATFORMPORT, 8443);
    EXPECT_EQ(s->GetDelayIP(), "10.0.0.9");
    EXPECT_EQ(s->GetDelayPort(), "9000");
    EXPECT_EQ(s->GetProjectID(), "P01");
    EXPECT_EQ(s->GetTrustedWeb(), "a.example,b.example");
    EXPECT_EQ(s->GetEnableDelayDays(), "30");
}

// A missing key and an unusable value differ. AutoRun is on by default, so the SealCheck rows
// expect it true, yet "AutoRun=" and a bare "AutoRun" turn it off instead of falling back to the
// default.
TEST_F(Settings, FlagsAreOnOnlyForExactlyTrue) {
    struct Case {
        const char* line;  // in section ZEVA-MOLT
        bool autoRun;
        bool sealCheck;
    } cases[] = {
        {"AutoRun=true", true, false}, {"AutoRun=True", false, false}, {"AutoRun=TRUE", false, false},
        {"AutoRun=1", false, false},   {"AutoRun=yes", false, false},  {"AutoRun=", false, false},
        {"AutoRun", false, false},     {"SealCheck=true", true, true}, {"SealCheck=1", true, false},
    };
    for (const Case& c : cases) {
        CAppSettings* s = LoadText(std::string("[ZEVA-MOLT]\n") + c.line + "\n");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetAutoRun(), c.autoRun) << c.line;
        EXPECT_EQ(s->GetSealCheck(), c.sealCheck) << c.line;
    }
}

// Values from 1 to 65535 are accepted and everything else tried here gives 80. Hexadecimal is
// understood: 0x1F90 is 4096 + 3840 + 144 = 8080.
TEST_F(Settings, PortsOutsideTheRangeReadAsDefault) {
    struct Case {
        const char* value;
        int want;
    } cases[] = {{"1", 1},   {"65535", 65535}, {"0", 80},           {"65536", 80},
                 {"-1", 80}, {"abc", 80},      {"99999999999", 80}, {"0x1F90", 8080}};
    for (const Case& c : cases) {
        CAppSettings* s =
            LoadText(std::string("[SERVER]\nINTERFACEPORT=") + c.value + "\nPLATFORMPORT=" + c.value + "\n");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->INTERFACEPORT, c.want) << c.value;
        EXPECT_EQ(s->PLATFORMPORT, c.want) << c.value;
    }
}

TEST_F(Settings, LabelsOfTheStringSection) {
    CAppSettings* s = LoadText(
        "[STRING]\n"
        "STRING_DUP=x\n"
        "STRING_DUP=y\n"
        "STRING_EQ=a=b\n"
        "STRING_EMPTY=\n"
        "string_lower=no\n"
        "OTHER_KEY=no\n"
        "STRING_NOEQ\n"
        "STRING_CN=\"持有者\"\n");
    ASSERT_NE(s, nullptr);
    // Of two equal keys the first wins, and a value runs from the first "=" to the end, so
    // "STRING_EQ=a=b" gives "a=b". Lookup is case-sensitive and finds just keys starting with
    // "STRING_". An unknown key gives an empty text, the same as an empty value.
    struct Case {
        const char* key;
        const char* want;
    } cases[] = {
        {"STRING_DUP", "x"},         {"STRING_EQ", "a=b"}, {"STRING_EMPTY", ""}, {"string_lower", ""},
        {"STRING_LOWER", ""},        {"OTHER_KEY", ""},    {"STRING_NOEQ", ""},  {"string_dup", ""},
        {"STRING_CN", "\"持有者\""},  // the section read keeps quotes
        {"STRING_MISSING", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s->GetString(c.key), c.want) << c.key;
}

TEST_F(Settings, TextsAndLabelsStayWithinTheirBuffers) {
    // 86 three-byte characters and one more byte: 259 bytes end inside the 87th character.
    std::string longText = "a";
    for (int i = 0; i < 90; ++i)
        longText += "中";
    std::string labels;
    // Numbers from 100 to 199 keep each line equally long: 11 bytes of key, "=" and 39 of value
    // make 51, plus the zero.
    for (int i = 0; i < 100; ++i)
        labels += "STRING_L" + std::to_string(100 + i) + "=" + std::string(39, 'x') + "\n";
    CAppSettings* s = LoadText("[ZEVA-MOLT]\nProjectID=" + longText + "\n[STRING]\n" + labels);
    ASSERT_NE(s, nullptr);
    // The text written is 1 + 90 * 3 = 271 bytes and comes back as its first 259, ending on a
    // whole character.
    EXPECT_EQ(s->GetProjectID(), longText.substr(0, 1 + 86 * 3));
    // Each line takes 52 bytes with its zero: 96 lines fit in the 5000-byte section buffer.
    EXPECT_NE(s->GetString("STRING_L195"), "");
    // L195 is the 96th label and ends at byte 96 * 52 = 4992. L196 would need 5044 bytes, so it is
    // left out.
    EXPECT_EQ(s->GetString("STRING_L196"), "");
}

TEST_F(Settings, GbkFileIsRead) {
    // The byte B3 cannot start a UTF-8 character, so this text is not valid UTF-8. The label still
    // comes back as UTF-8.
    CAppSettings* s = LoadText("[STRING]\nSTRING_CN=\xB3\xD6\xD3\xD0\xD5\xDF\n");  // 持有者 in GBK
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetString("STRING_CN"), "持有者");
}

TEST_F(Settings, RoamingCopyWinsAndSetterWritesOnlyIt) {
    const std::string programText = "[ZEVA-MOLT]\nAutoRun=true\nProjectID=program\n";
    WriteFile(ProgramIni(), programText);

    // Beside the program only: that copy is read.
    CAppSettings* s = CAppSettings::GetInstance();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetProjectID(), "program");

    s = LoadText("; roaming\n[zeva-molt]\nautorun = true\nProjectID=roaming\n[Other]\nAutoRun=keep\n");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetProjectID(), "roaming");

    // The existing line is rewritten in place: the key keeps its spelling, the blanks around "="
    // go, and the same key under [Other] stays as it was.
    EXPECT_TRUE(s->SetAutoRun(false));
    EXPECT_FALSE(s->GetAutoRun());
    EXPECT_EQ(ReadFile(AppDataIni()),
              "; roaming\n[zeva-molt]\nautorun=false\nProjectID=roaming\n[Other]\nAutoRun=keep\n");
    // This key is not in the file yet, so it is added at the end of its own section, before
    // [Other], and not at the end of the file.
    EXPECT_TRUE(s->SetAutoUpdate(false));
    EXPECT_EQ(
        ReadFile(AppDataIni()),
        "; "
        "roaming\n[zeva-molt]\nautorun=false\nProjectID=roaming\nAutoUpdate=false\n[Other]\nAutoRun=keep\n");
    EXPECT_EQ(ReadFile(ProgramIni()), programText);

    // After a reload the written values hold.
    CAppSettings::DestroyInstance();
    s = CAppSettings::GetInstance();
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->GetAutoRun());
    EXPECT_FALSE(s->GetAutoUpdate());
}

TEST_F(Settings, FailedWriteStillChangesTheFlag) {
    CAppSettings* s = LoadText("[ZEVA-MOLT]\nAutoRun=true\n");
    ASSERT_NE(s, nullptr);
    // The file has to go first, since a folder cannot be created over it.
    fs::remove(AppDataIni());
    fs::create_directories(AppDataIni());  // the file is now a folder: the write must fail
    // The result tells whether the file was written. The flag in memory changes either way, so the
    // choice holds for the running program.
    EXPECT_FALSE(s->SetAutoRun(false));
    EXPECT_FALSE(s->GetAutoRun());
}

TEST_F(Settings, NoFileGivesNullAndALaterCallLoads) {
    // A null result is not remembered: each call looks for the files again until one loads.
    EXPECT_EQ(CAppSettings::GetInstance(), nullptr);
    fs::create_directories(AppDataIni());  // a folder of the file's name is no settings file
    EXPECT_EQ(CAppSettings::GetInstance(), nullptr);
    fs::remove(AppDataIni());
    WriteFile(ProgramIni(), "[ZEVA-MOLT]\nProjectID=late\n");
    CAppSettings* s = CAppSettings::GetInstance();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetProjectID(), "late");
    EXPECT_EQ(CAppSettings::GetInstance(), s);  // kept, not loaded again
}

// A roaming copy that cannot be used counts as missing: the copy beside the program is read, the
// odd one is told once with why and never written over by the options.
TEST_F(Settings, AnOddRoamingCopyCountsAsMissing) {
    // Opening a FIFO without a writer can block and /dev/zero never ends, so a regression here
    // could hang the test instead of failing it.
    zeva::test::FailAfter bound(60);
    using zeva::test::OddFile;
    const struct {
        const char* what;
        std::function<void(const fs::path& file, const fs::path& outside)> plant;
        std::string why;  // "@" stands for the folder out of the settings' folder
    } cases[] = {
        {"a FIFO", [](const fs::path& f, const fs::path&) { zeva::test::PlantOddFile(f, OddFile::Fifo); },
         "is not a regular file"},
        {"a folder", [](const fs::path& f, const fs::path&) { fs::create_directories(f); },
         "is not a regular file"},
        {"a link to /dev/zero",
         [](const fs::path& f, const fs::path&) { zeva::test::PlantOddFile(f, OddFile::LinkToDevZero); },
         "is a link out of its folder, to /dev/zero"},
        {"a link to a FIFO out of its folder",
         [](const fs::path& f, const fs::path& outside) {
             zeva::test::PlantOddFile(outside / "fifo", OddFile::Fifo);
             fs::create_symlink(outside / "fifo", f);
         },
         "is a link out of its folder, to @/fifo"},
        {"a link to a settings file out of its folder",
         [](const fs::path& f, const fs::path& outside) {
             // This file is readable and well formed. If the link were followed, ProjectID would
             // be "outside" instead of "program".
             WriteFile(outside / "ZEVA-MOLT.ini", "[ZEVA-MOLT]\nProjectID=outside\n");
             fs::create_symlink(outside / "ZEVA-MOLT.ini", f);
         },
         "is a link out of its folder, to @/ZEVA-MOLT.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh tree each: a file is told once per reason in a process.
        ScopedFolderMap map;
        zeva::test::IgnoredFileLines lines;
        // Paths come from the inner map, because AppDataIni() and ProgramIni() still name the
        // fixture's tree.
        const fs::path file = map.appdata() / "Config" / "ZEVA-MOLT.ini", outside = map.root() / "elsewhere";
        WriteFile(map.program() / "config" / "ZEVA-MOLT.ini", "[ZEVA-MOLT]\nProjectID=program\n");
        fs::create_directories(file.parent_path());
        fs::create_directories(outside);
        c.plant(file, outside);
        // symlink_status looks at the link itself, not its target, so the later comparison notices
        // a link replaced by a regular file.
        const fs::file_type before = fs::symlink_status(file).type();
        CAppSettings::DestroyInstance();
        CAppSettings* s = CAppSettings::GetInstance();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetProjectID(), "program");
        (void)s->SetAutoRun(false);
        EXPECT_EQ(fs::symlink_status(file).type(), before);
        // The outside folder is known only at run time, so "@/fifo" becomes that folder's path
        // followed by "/fifo".
        std::string why = c.why;
        if (const size_t at = why.find('@'); at != std::string::npos)
            why.replace(at, 1, outside.string());
        // Exactly one line is expected, although both the load and SetAutoRun have run by now.
        EXPECT_EQ(lines.Lines(), std::vector<std::string>{file.string() + " ignored: " + why});
        // Dropped while this round's folders still exist, before the inner map goes out of scope.
        CAppSettings::DestroyInstance();
    }
}

}  // namespace

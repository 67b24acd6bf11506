/*
 * Checks the file-backed registry, the import of .reg scripts into it, and the desktop entry that
 * mirrors the program's autostart value. Each test builds its Registry inside a ScopedFolderMap,
 * which must come first because it decides where the root files lie. Data passes between objects
 * and processes only through those files, so several tests write with one object and read with
 * another or in a child process. Changes go through transactions that take effect whole or not at
 * all, and this also covers imports and writes whose autostart entry cannot follow.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "platform/paths/FileSafety.h"
#include "platform/registry/RegImport.h"
#include "platform/registry/Registry.h"
#include "tests/support/IgnoredFileLines.h"
#include "tests/support/TestSupport.h"

using namespace zeva::platform;
using testing::ElementsAre;
using zeva::test::ScopedEnv;
using zeva::test::ScopedFolderMap;

namespace {

constexpr RegRoot HKLM = RegRoot::LocalMachine;
constexpr RegRoot HKCU = RegRoot::CurrentUser;

// Turns ASCII text into UTF-16LE with a byte-order mark by giving each character a zero high byte:
// "A" becomes FF FE 41 00. Characters beyond ASCII would come out wrong, so scripts passed here
// must stay within it.
std::string Utf16Le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

TEST(Registry, NamesIgnoreCaseAndKeepTheirFirstCase) {
    ScopedFolderMap map;
    Registry reg;
    ASSERT_TRUE(reg.SetValue(HKLM, "SOFTWARE\\ZEVA\\App", "Version", RegValue::String("1.0")));
    // Hits the same key and value under another spelling: the data is replaced, while the names
    // keep the case of the first write.
    ASSERT_TRUE(reg.SetValue(HKLM, "software\\zeva\\APP", "VERSION", RegValue::String("2.0")));

    // Backslashes at either end of a path are ignored.
    auto v = reg.GetValue(HKLM, "\\Software\\Zeva\\app\\", "version");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->AsString(), "2.0");
    EXPECT_THAT(*reg.ListSubkeys(HKLM, "SOFTWARE"), ElementsAre("ZEVA"));
    EXPECT_THAT(*reg.ListValues(HKLM, "SOFTWARE\\ZEVA\\App"), ElementsAre("Version"));

    // Roots are separate trees.
    EXPECT_FALSE(reg.KeyExists(HKCU, "SOFTWARE\\ZEVA"));

    // Enumeration is sorted without regard to case, whatever the order of creation.
    for (const char* k : {"charlie", "Bravo", "alpha", "Delta"})
        ASSERT_TRUE(reg.CreateKey(HKLM, std::string("S\\") + k));
    EXPECT_THAT(*reg.ListSubkeys(HKLM, "s"), ElementsAre("alpha", "Bravo", "charlie", "Delta"));

    // Deleting a key takes its whole subtree along but leaves the parent, so App goes and SOFTWARE
    // stays.
    EXPECT_EQ(reg.DeleteKey(HKLM, "SOFTWARE\\zeva"), RegStatus::Ok);
    EXPECT_FALSE(reg.KeyExists(HKLM, "SOFTWARE\\ZEVA\\App"));
    EXPECT_TRUE(reg.KeyExists(HKLM, "SOFTWARE"));
    EXPECT_EQ(reg.DeleteKey(HKLM, "SOFTWARE\\zeva"), RegStatus::NotFound);
    // An empty path means the root itself, which cannot be deleted.
    EXPECT_EQ(reg.DeleteKey(HKLM, ""), RegStatus::InvalidArgument);
    EXPECT_EQ(reg.DeleteValue(HKLM, "S", "nothing"), RegStatus::NotFound);
}

// The expected bytes are the stored form: strings include their terminating zero, a multi-string
// has one zero per string and another to end the list, and numbers are little-endian, so
// 0x01020304 is 4, 3, 2, 1. The odd names check that spaces, '%', '@' and newlines survive
// storage. The empty name is the key's default value, distinct from a value named "@".
TEST(Registry, TypedValuesKeepTheirBytesAcrossObjects) {
    ScopedFolderMap map;
    struct Case {
        const char* name;
        RegValue value;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"sz", RegValue::String("ab"), {'a', 'b', 0}},
        {"expand", RegValue::String("%X%", RegType::ExpandString), {'%', 'X', '%', 0}},
        {"multi", RegValue::MultiString({"a", "bc"}), {'a', 0, 'b', 'c', 0, 0}},
        {"dword", RegValue::Dword(0x01020304), {4, 3, 2, 1}},
        {"qword", RegValue::Qword(0x0102030405060708ULL), {8, 7, 6, 5, 4, 3, 2, 1}},
        {"bin", RegValue::Binary({0, 0xff, 0x25, 0x0a}), {0, 0xff, 0x25, 0x0a}},
        {"odd name %@ \n", RegValue::Binary({}), {}},
        {"@", RegValue::String("at"), {'a', 't', 0}},  // a named value, not the default one
        {"", RegValue::String("default"), {'d', 'e', 'f', 'a', 'u', 'l', 't', 0}},
    };
    {
        Registry writer;
        for (const auto& c : cases)
            ASSERT_TRUE(writer.SetValue(HKCU, "T", c.name, c.value)) << c.name;
    }
    // A second object has seen none of the writes, so what it returns must have come from storage.
    Registry reader;
    for (const auto& c : cases) {
        auto v = reader.GetValue(HKCU, "T", c.name);
        ASSERT_TRUE(v) << c.name;
        EXPECT_EQ(v->type, c.value.type) << c.name;
        EXPECT_EQ(v->data, c.bytes) << c.name;
    }
    EXPECT_EQ(reader.GetValue(HKCU, "T", "dword")->AsDword(), 0x01020304u);
    EXPECT_EQ(reader.GetValue(HKCU, "T", "qword")->AsQword(), 0x0102030405060708ULL);
    // A typed getter gives nothing for a value of another type; the string is not converted.
    EXPECT_FALSE(reader.GetValue(HKCU, "T", "sz")->AsDword());
    EXPECT_THAT(reader.GetValue(HKCU, "T", "multi")->AsMultiString(), ElementsAre("a", "bc"));
}

// `size` goes in as the buffer's capacity and comes out as the size of the data. "hello" needs 6
// bytes with its terminating zero, so a 4-byte buffer gets MoreData, the needed size and the type,
// but no partial data.
TEST(Registry, ReadValueReportsTheNeededSizeAndLeavesASmallBufferAlone) {
    ScopedFolderMap map;
    Registry reg;
    ASSERT_TRUE(reg.SetValue(HKLM, "K", "v", RegValue::String("hello")));

    char buf[4];
    std::memset(buf, 0x5a, sizeof buf);
    uint32_t size = sizeof buf;
    RegType type = RegType::None;
    EXPECT_EQ(reg.ReadValue(HKLM, "K", "v", buf, size, &type), RegStatus::MoreData);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(type, RegType::String);
    EXPECT_EQ(std::string(buf, 4), "ZZZZ");

    // A null buffer asks for the size only, and this is Ok, not MoreData.
    size = 0;
    EXPECT_EQ(reg.ReadValue(HKLM, "K", "v", nullptr, size), RegStatus::Ok);
    EXPECT_EQ(size, 6u);

    char big[16];
    size = sizeof big;
    ASSERT_EQ(reg.ReadValue(HKLM, "K", "v", big, size), RegStatus::Ok);
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(big, "hello");

    // When the key or value is missing, neither the size nor the buffer is touched, so a caller
    // must look at the status before using either.
    size = sizeof buf;
    EXPECT_EQ(reg.ReadValue(HKLM, "K", "missing", buf, size), RegStatus::NotFound);
    EXPECT_EQ(reg.ReadValue(HKLM, "Missing", "v", buf, size), RegStatus::NotFound);
    EXPECT_EQ(size, sizeof buf);
    EXPECT_EQ(std::string(buf, 4), "ZZZZ");
}

// Each increment reads and writes within one Update. If two processes could read the same number
// before either wrote, an increment would be lost and the total would fall short of 4 * 40 = 160.
TEST(Registry, WritesFromManyProcessesAreNotLost) {
    ScopedFolderMap map;
    constexpr int kChildren = 4, kEach = 40;
    std::vector<pid_t> pids;
    for (int c = 0; c < kChildren; ++c) {
        // A child leaves through _exit, so it runs neither the rest of the test nor the
        // destructors of the objects it inherited, such as the folder map.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Registry reg;
            for (int i = 0; i < kEach; ++i) {
                (void)reg.Update([](RegTransaction& t) {
                    auto v = t.GetValue(HKLM, "Counter", "n");
                    // The first increment finds no value and starts the count at 1.
                    t.SetValue(HKLM, "Counter", "n", RegValue::Dword(v ? *v->AsDword() + 1 : 1));
                    return true;
                });
            }
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(Registry().GetValue(HKLM, "Counter", "n")->AsDword(), uint32_t(kChildren * kEach));
    // No temporary file is left behind.
    for (const auto& e : fs::directory_iterator(Registry().Folder()))
        EXPECT_FALSE(zeva::platform::TempWriter(e.path().filename().string())) << e.path();
}

TEST(Registry, ARefusedUpdateChangesNothing) {
    ScopedFolderMap map;
    Registry reg;
    ASSERT_TRUE(reg.SetValue(HKLM, "K", "v", RegValue::Dword(1)));
    // Returning false from the callback drops everything done in the transaction, the key deletion
    // included, and makes Update return false.
    EXPECT_FALSE(reg.Update([](RegTransaction& t) {
        t.SetValue(HKLM, "K", "v", RegValue::Dword(2));
        t.DeleteKey(HKLM, "K");
        return false;
    }));
    EXPECT_EQ(reg.GetValue(HKLM, "K", "v")->AsDword(), 1u);
}

TEST(RegImport, Utf16ScriptIsReadBackByAnotherProcess) {
    ScopedFolderMap map;
    Registry reg;
    ASSERT_TRUE(reg.SetValue(HKCU, "Software\\Old", "x", RegValue::Dword(1)));
    ASSERT_TRUE(reg.SetValue(HKLM, "SOFTWARE\\Vendor", "Gone", RegValue::Dword(1)));

    // One script with each kind of line. Blob continues over a line end and gives four bytes. In a
    // version 5 script, hex(2) and hex(7) hold UTF-16, so 25,00,41,00,25,00,00,00 is "%A%" with
    // its terminator. A "-" after the equals sign deletes a value and a "-" after the bracket
    // deletes a key; the value line after the deleted key must be skipped, since applying it would
    // bring the key back.
    std::string script =
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; trusted sites\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Sub Key]\r\n"
        "@=\"default\"\r\n"
        "\"Path\"=\"C:\\\\Program Files\\\\\\\"v\\\"\"\r\n"
        "\"Flags\"=dword:0000002A\r\n"
        "\"Blob\"=hex:01,02,\\\r\n"
        "  03,ff\r\n"
        "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n"
        "\"Multi\"=hex(7):61,00,00,00,62,00,63,00,00,00,00,00\r\n"
        "\"Big\"=hex(b):08,07,06,05,04,03,02,01\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\r\n"
        "\"Gone\"=-\r\n"
        "[-HKEY_CURRENT_USER\\Software\\Old]\r\n"
        "\"ignored\"=\"after a deleted key\"\r\n"
        "[HKCU\\Software\\New]\r\n";
    auto result = ImportRegText(reg, Utf16Le(script));
    ASSERT_TRUE(result.ok) << result.error;

    // The child returns the number of the first check that fails, 0 when all hold.
    int code = zeva::test::RunInChild([] {
        // Built in the child, so these checks read what the import stored and not state held by
        // the parent's object. The names are in lower case to show that imported names ignore case
        // too.
        Registry r;
        const std::string key = "software\\vendor\\sub key";
        auto e = r.GetValue(HKLM, key, "expand");
        const bool checks[] = {
            r.GetValue(HKLM, key, "")->AsString() == "default",
            r.GetValue(HKLM, key, "path")->AsString() == "C:\\Program Files\\\"v\"",
            r.GetValue(HKLM, key, "flags")->AsDword() == 42u,
            r.GetValue(HKLM, key, "blob")->data == std::vector<uint8_t>{1, 2, 3, 0xff},
            e->type == RegType::ExpandString && e->data == std::vector<uint8_t>{'%', 'A', '%', 0},
            r.GetValue(HKLM, key, "multi")->AsMultiString() == std::vector<std::string>{"a", "bc"},
            r.GetValue(HKLM, key, "big")->AsQword() == 0x0102030405060708ULL,
            !r.GetValue(HKLM, "SOFTWARE\\Vendor", "Gone").has_value(),
            !r.KeyExists(HKCU, "Software\\Old"),
            r.KeyExists(HKCU, "Software\\New"),
        };
        for (size_t i = 0; i < std::size(checks); ++i)
            if (!checks[i])
                return static_cast<int>(i + 1);
        return 0;
    });
    EXPECT_EQ(code, 0);
    // The object that did the import sees the deletion as well.
    EXPECT_FALSE(reg.KeyExists(HKCU, "Software\\Old"));
}

TEST(RegImport, Regedit4AndUtf8Scripts) {
    ScopedFolderMap map;
    Registry reg;
    // Version 4: hex(2) bytes are the text itself.
    ASSERT_TRUE(ImportRegText(reg, "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"e\"=hex(2):41,42,00\n").ok);
    // The bytes 41,42,00 are read one per character and give "AB"; read as UTF-16, the first two
    // would make a single character.
    EXPECT_EQ(reg.GetValue(RegRoot::ClassesRoot, "A", "e")->AsString(), "AB");
    // Version 5 in UTF-8 with a byte-order mark.
    ASSERT_TRUE(
        ImportRegText(reg, "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n[HKCU\\B]\n\"名\"=\"值\"\n")
            .ok);
    EXPECT_EQ(reg.GetValue(HKCU, "B", "名")->AsString(), "值");
}

TEST(RegImport, AMalformedScriptChangesNothing) {
    ScopedFolderMap map;
    Registry reg;
    // This head is valid by itself and would create K. Each bad tail follows it, so K being absent
    // at the end shows that an error undoes the lines before it.
    const std::string head = "Windows Registry Editor Version 5.00\n[HKLM\\K]\n\"ok\"=dword:1\n";
    // The limits at work here: a dword takes at most eight hex digits, so 123456789 is one too
    // many, while the head's single digit is accepted. Bytes in a hex list need two digits each, a
    // continued line needs a successor, and a root cannot be deleted.
    const char* bad[] = {
        "[HKEY_NOWHERE\\K]\n",
        "\"v\"=dword:123456789\n",
        "\"v\"=dword:xyz\n",
        "\"v\"=hex:1,2\n",
        "\"v\"=hex:01,02,\\\n",
        "\"v\"=hex(zz):01\n",
        "\"v\"=\"unterminated\n",
        "\"v\" \"no equals\"\n",
        "\"v\"=something\n",
        "[HKLM\\K\n",
        "[-HKLM]\n",
    };
    for (const char* tail : bad) {
        auto r = ImportRegText(reg, head + tail);
        EXPECT_FALSE(r.ok) << tail;
        // The error begins with the place of the fault, so a user can find it in the script.
        EXPECT_THAT(r.error, testing::StartsWith("line ")) << tail;
    }
    // The first line must be a known header, and a value needs a key line before it.
    EXPECT_FALSE(ImportRegText(reg, "not a script\n[HKLM\\K]\n").ok);
    EXPECT_FALSE(ImportRegText(reg, "REGEDIT4\n\"v\"=\"outside a key\"\n").ok);
    EXPECT_FALSE(reg.KeyExists(HKLM, "K"));
    EXPECT_FALSE(ImportRegFile(reg, map.root() / "missing.reg").ok);
}

TEST(Autostart, RunValueIsMirroredToADesktopEntry) {
    ScopedFolderMap map;
    // Puts the entry's folder inside the map's root, so the test does not write to the autostart
    // folder of the real session.
    ScopedEnv dir("ZEVA_AUTOSTART_DIR", (map.root() / "autostart").string());
    const fs::path entry = map.root() / "autostart" / "zeva-molt.desktop";
    const std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    Registry reg;

    // Only the program's own value is mirrored; another one under the same key creates no entry.
    ASSERT_TRUE(reg.SetValue(HKCU, run, "Other", RegValue::String("/bin/other")));
    EXPECT_FALSE(fs::exists(entry));

    ASSERT_TRUE(reg.SetValue(HKCU, run, "ZEVA-MOLT", RegValue::String("/opt/my apps/zeva-molt hidden")));
    ASSERT_TRUE(fs::exists(entry));
    std::string text = zeva::test::ReadFile(entry);
    EXPECT_THAT(text, testing::HasSubstr("[Desktop Entry]\n"));
    // The value has no quotes and its path contains a space, yet the path stays whole and "hidden"
    // becomes a separate argument. Splitting at the first space would give "/opt/my" as the
    // program.
    EXPECT_THAT(text, testing::HasSubstr("\nExec=\"/opt/my apps/zeva-molt\" \"hidden\"\n"));
    // The session skips the entry once the program is gone, rather than failing to start it.
    EXPECT_THAT(text, testing::HasSubstr("\nTryExec=/opt/my apps/zeva-molt\n"));

    // Characters that mean something in an Exec line are escaped.
    ASSERT_TRUE(reg.SetValue(HKCU, run, "zeva-molt", RegValue::String("/opt/a$b%c")));
    // The dollar sign gets two backslashes in the file, because the entry format removes one level
    // of escaping before the Exec quoting is read. The percent sign is doubled, since a single one
    // starts a field code. The lower-case value name still reaches the same value and entry.
    EXPECT_THAT(zeva::test::ReadFile(entry), testing::HasSubstr("\nExec=\"/opt/a\\\\$b%%c\"\n"));

    // Deleting the value removes the entry with it, so nothing is started at the next login.
    EXPECT_EQ(reg.DeleteValue(HKCU, run, "ZEVA-MOLT"), RegStatus::Ok);
    EXPECT_FALSE(fs::exists(entry));

    // An import that deletes the whole key removes the entry as well.
    ASSERT_TRUE(reg.SetValue(HKCU, run, "ZEVA-MOLT", RegValue::String("/opt/zeva-molt hidden")));
    ASSERT_TRUE(fs::exists(entry));
    ASSERT_TRUE(
        ImportRegText(reg,
                      "REGEDIT4\n[-HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\n")
            .ok);
    EXPECT_FALSE(fs::exists(entry));

    // Deleting a key that holds the value's place removes an entry left without a value; deleting
    // another key leaves it.
    ASSERT_TRUE(reg.SetValue(HKCU, run, "Other", RegValue::String("/bin/other")));
    ASSERT_TRUE(reg.CreateKey(HKCU, "Software\\Elsewhere"));
    // Written by hand while the Run key holds only Other, so this entry has no value behind it.
    zeva::test::WriteFile(entry, "[Desktop Entry]\nExec=/opt/zeva-molt\n");
    EXPECT_EQ(reg.DeleteKey(HKCU, "Software\\Elsewhere"), RegStatus::Ok);
    EXPECT_TRUE(fs::exists(entry));
    // This key is an ancestor of Run, so the deletion covers the place of the value although the
    // path does not name it.
    EXPECT_EQ(reg.DeleteKey(HKCU, "Software\\Microsoft\\Windows"), RegStatus::Ok);
    EXPECT_FALSE(fs::exists(entry));
}

// The session reads the entry's first Exec line, as the program reads it to show the box.
TEST(Autostart, TheEntrysFirstExecLineSaysWhatStarts) {
    ScopedFolderMap map;
    ScopedEnv dir("ZEVA_AUTOSTART_DIR", (map.root() / "autostart").string());
    const fs::path entry = map.root() / "autostart" / "zeva-molt.desktop";
    const fs::path program = "/opt/zeva-molt";
    const struct {
        const char* what;
        std::string text;
        bool starts;
    } cases[] = {
        {"its own Exec line", "[Desktop Entry]\nExec=\"/opt/zeva-molt\" \"hidden\"\n", true},
        {"its own first, another after", "[Desktop Entry]\nExec=/opt/zeva-molt hidden\nExec=/opt/other\n",
         true},
        {"another first, its own after", "[Desktop Entry]\nExec=/opt/other\nExec=/opt/zeva-molt hidden\n",
         false},
        {"its own in another group",
         "[Desktop Action x]\nExec=/opt/zeva-molt\n[Desktop Entry]\nExec=/opt/other\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zeva::test::WriteFile(entry, c.text);
        // Only the first Exec line in the [Desktop Entry] group decides. In the last case the
        // program's line comes first in the file but belongs to another group, so /opt/other is
        // what starts.
        EXPECT_EQ(AutostartStarts(program), c.starts);
    }
}

// The session starts the entry, not the value: a write of the value whose entry cannot follow is
// a failed write, and says why.
TEST(Autostart, AnEntryThatCannotBeWrittenFailsTheWriteAndSaysWhy) {
    ScopedFolderMap map;
    const fs::path blocked = map.root() / "autostart";
    // A plain file where a folder is expected makes creating the entry fail with "not a
    // directory", and this also holds for a user whom file permissions do not stop.
    zeva::test::WriteFile(blocked, "a file where the folder belongs");
    ScopedEnv dir("ZEVA_AUTOSTART_DIR", blocked.string());
    const std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    Registry reg;
    std::string why;
    // The program's own value, written in one transaction that must fail, with `why` set.
    auto writeOwnValue = [&] {
        return reg.Update(
            [&](RegTransaction& t) {
                t.SetValue(HKCU, run, "ZEVA-MOLT", RegValue::String("/opt/zeva-molt hidden"));
                return true;
            },
            &why);
    };
    EXPECT_FALSE(writeOwnValue());
    // The system's text for the error is computed, not spelled out, so the check does not depend
    // on the wording of the C library.
    EXPECT_EQ(why, "the autostart entry " + (blocked / "zeva-molt.desktop").string() +
                       " cannot be written: " + std::make_error_code(std::errc::not_a_directory).message());
    // The simple setter fails in the same way, without giving a reason.
    EXPECT_FALSE(reg.SetValue(HKCU, run, "ZEVA-MOLT", RegValue::String("/opt/zeva-molt hidden")));
    // Values other than the program's own never touch the entry.
    EXPECT_TRUE(reg.SetValue(HKCU, run, "Other", RegValue::String("/bin/other")));
    EXPECT_TRUE(reg.SetValue(HKLM, "Software\\A", "v", RegValue::Dword(1)));

    // The folder is there, but a folder stands in the entry's place: the rename over it fails.
    const fs::path folder = map.root() / "autostart2";
    fs::create_directories(folder / "zeva-molt.desktop" / "inside");
    // Takes over from the first setting while both are in scope. `reg` was built before this, yet
    // the error below names the new folder, so the variable must not be read once at construction
    // and kept.
    ScopedEnv dir2("ZEVA_AUTOSTART_DIR", folder.string());
    EXPECT_FALSE(writeOwnValue());
    EXPECT_EQ(why, "the autostart entry " + (folder / "zeva-molt.desktop").string() +
                       " cannot be written: " + std::strerror(EISDIR));
}

// A root file that is no registry file this program wrote reads as empty, is told once in the log
// and is never written over; the other roots work as before.
TEST(Registry, AnOddRootFileReadsAsEmptyAndIsNeverWrittenOver) {
    // Opening a FIFO without a writer can block and /dev/zero has no end, so a time limit keeps a
    // wrong read from hanging the whole run.
    zeva::test::FailAfter bound(60);
    using zeva::test::OddFile;
    // One byte above 16 MiB: 16 * 1048576 + 1 = 16777217.
    constexpr std::uintmax_t kTooLarge = (16u << 20) + 1;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        std::function<bool(const fs::path&)> unchanged;
    };
    // Builds a case from a shared kind of odd file. The inner lambdas copy `kind` and `size`,
    // since they run after this call has returned and its locals are gone.
    auto odd = [&](OddFile kind) {
        const std::uintmax_t size = kind == OddFile::Large ? kTooLarge : 0;
        return Case{zeva::test::OddFileName(kind),
                    [=](const fs::path& f) { zeva::test::PlantOddFile(f, kind, size); },
                    [=](const fs::path& f) { return zeva::test::StillOddFile(f, kind, size); }};
    };
    // The first two lines look like a registry file and the third does not parse. The root must
    // then read as empty, not as the part before the error.
    const std::string garbage = "ZEVA-REGISTRY 1\nK Software\nnonsense\n";
    // Two levels up from the root file, which is beside the registry folder and so outside it.
    auto linkToFifo = [](const fs::path& f) { return f.parent_path().parent_path() / "elsewhere.fifo"; };
    const Case cases[] = {
        odd(OddFile::Fifo),
        odd(OddFile::LinkToDevZero),
        odd(OddFile::Large),
        {"a link to a FIFO out of the folder",
         [&](const fs::path& f) {
             zeva::test::PlantOddFile(linkToFifo(f), OddFile::Fifo);
             // The real root file was written before planting and must go first, because
             // create_symlink fails on a name that exists.
             fs::remove(f);
             fs::create_symlink(linkToFifo(f), f);
         },
         [&](const fs::path& f) {
             // Both halves matter: replacing the root file by a rename would leave the FIFO alone
             // but destroy the link.
             return fs::read_symlink(f) == linkToFifo(f) &&
                    zeva::test::StillOddFile(linkToFifo(f), OddFile::Fifo);
         }},
        {"an unparsable file", [&](const fs::path& f) { zeva::test::WriteFile(f, garbage); },
         [&](const fs::path& f) { return zeva::test::ReadFile(f) == garbage; }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedFolderMap map;
        zeva::test::IgnoredFileLines lines;
        Registry reg;
        // Both roots get real data before the odd file is planted. The same object must then lose
        // sight of the HKCU value, so it may not answer from what it read or wrote earlier.
        ASSERT_TRUE(reg.SetValue(HKLM, "Software\\A", "v", RegValue::Dword(1)));
        ASSERT_TRUE(reg.SetValue(HKCU, "Software\\B", "v", RegValue::Dword(2)));
        const fs::path hkcu = reg.Folder() / "HKCU.dat";
        c.plant(hkcu);

        EXPECT_FALSE(reg.GetValue(HKCU, "Software\\B", "v"));
        EXPECT_EQ(reg.GetValue(HKLM, "Software\\A", "v")->AsDword(), 1u);
        // Reading as empty does not mean writable: storing here would replace the odd file, so the
        // write is refused.
        EXPECT_FALSE(reg.SetValue(HKCU, "Software\\B", "v", RegValue::Dword(3)));
        // The root reads as empty, so there is no key to delete and the file is left alone.
        EXPECT_EQ(reg.DeleteKey(HKCU, "Software\\B"), RegStatus::NotFound);
        ASSERT_TRUE(reg.SetValue(HKLM, "Software\\A", "w", RegValue::Dword(4)));
        EXPECT_EQ(reg.GetValue(HKLM, "Software\\A", "w")->AsDword(), 4u);
        EXPECT_TRUE(c.unchanged(hkcu));
        // The read, the write and the deletion above all met the odd file, yet the log names it
        // once. The healthy root is not named at all.
        EXPECT_EQ(lines.Naming(hkcu), 1u);
        EXPECT_EQ(lines.Naming(reg.Folder() / "HKLM.dat"), 0u);
    }
}

}  // namespace

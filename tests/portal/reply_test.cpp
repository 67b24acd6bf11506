// Reply formats, versions, channel and service documents, icon names: pure functions and small
// fixtures, no network.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "platform/registry/Registry.h"
#include "portal/AsyncHttp.h"
#include "portal/Channels.h"
#include "portal/InitThread.h"
#include "portal/Workers.h"
#include "tests/support/TestAppContext.h"
#include "tests/support/TestSupport.h"

using namespace zeva::platform;
using zeva::test::ScopedFolderMap;
namespace fs = std::filesystem;
using Fields = std::map<std::string, std::string>;

namespace {
// Feeds literal replies, version lists and XML documents to the portal's parsers and compares the
// result with tables of expected values. The cases pin down edge behaviour such as duplicate
// names, missing parts, overflowing numbers and refused names. Tests that touch the registry or
// the data folders create a ScopedFolderMap first, then write values through Registry and let the
// code under test read them back. Inode serves the last version test, where a changed inode number
// reveals that the registry file was replaced; it gives 0 when stat fails.
ino_t Inode(const std::filesystem::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}
}  // namespace

namespace {

// CAsyncHTTP without a body, to reach its reply reader.
struct Reader : CAsyncHTTP {
    // Ends the worker while the derived part still exists: once the base destructor runs, a
    // virtual call no longer reaches this Run.
    ~Reader() override { StopAndAbort(); }
    int Run() override { return 0; }
};

// The two readers share the splitting at "&" and at the first "=", so "c=d=e" gives "d=e". They
// differ on a piece without "=": ParseReply drops it, while CHttpReply::Parse stores it as its own
// name and value, so "x" becomes x=x and the empty piece in "a=1&&b=2" becomes an empty pair.
TEST(ReplyParsers, BothReadersOnTheSameBodies) {
    struct Case {
        std::string body;
        Fields base;   // ParseReply
        Fields reply;  // CHttpReply::Parse
    };
    // For a repeated name the first value wins. One trailing "&" adds no empty piece in either
    // reader, unlike a doubled "&" in the middle.
    const Case cases[] = {
        {"a=1&a=2", {{"a", "1"}}, {{"a", "1"}}},
        {"x&y=2", {{"y", "2"}}, {{"x", "x"}, {"y", "2"}}},
        {"a=1&&b=2", {{"a", "1"}, {"b", "2"}}, {{"a", "1"}, {"b", "2"}, {"", ""}}},
        {"k=", {{"k", ""}}, {{"k", ""}}},
        {"=v", {{"", "v"}}, {{"", "v"}}},
        {"a=1&", {{"a", "1"}}, {{"a", "1"}}},
        {"xml=<A b=\"1\">t</A>&c=d=e",
         {{"xml", "<A b=\"1\">t</A>"}, {"c", "d=e"}},
         {{"xml", "<A b=\"1\">t</A>"}, {"c", "d=e"}}},
    };
    for (const Case& c : cases) {
        Reader reader;
        reader.m_replyFields["stale"] = "old";  // every reply starts from an empty map
        reader.ParseReply(c.body);
        EXPECT_EQ(reader.m_replyFields, c.base) << c.body;
        CHttpReply reply;
        EXPECT_TRUE(reply.Parse(c.body));
        EXPECT_EQ(reply.Fields(), c.reply) << c.body;
    }
    // Only the empty body is refused. A missing field reads as "", and ReadResultCode turns that
    // into 0, so a reply without a result code cannot be told from one with code 0 by the number
    // alone.
    CHttpReply empty;
    EXPECT_FALSE(empty.Parse(""));
    EXPECT_EQ(empty.GetValue("resultCode"), "");
    EXPECT_EQ(ReadResultCode(empty.GetValue("resultCode")), 0);
}

TEST(ReplyParsers, FieldIntoBufferAndResultCodes) {
    Reader reader;
    // The lengths straddle the buffer's limit: seven characters and the terminating zero fill 8
    // bytes exactly, while eight characters would need 9.
    reader.ParseReply("seven=1234567&eight=12345678");
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    // Goes in as the capacity of the buffer. It is set again before each call, so that one call's
    // effect on it cannot leak into the next check.
    int length = 8;
    EXPECT_EQ(reader.GetField("seven", buffer, length), 1);
    EXPECT_STREQ(buffer, "1234567");
    length = 8;
    std::memset(buffer, 'x', sizeof(buffer));
    // A value that does not fit gives -1 and is not cut short: the length stays 8 and the fill
    // byte shows that nothing was copied to the front of the buffer.
    EXPECT_EQ(reader.GetField("eight", buffer, length), -1);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(buffer[0], 'x');
    length = 8;
    // 0 means that the reply has no such field, which keeps it apart from a field that is too long
    // (-1).
    EXPECT_EQ(reader.GetField("none", buffer, length), 0);
    EXPECT_EQ(length, 8);

    // The number is read from the front of the text and stops at the first other character, so
    // "12abc" gives 12. Text without a leading number gives 0, and a value beyond the int range is
    // held at 2147483647.
    const std::pair<const char*, int> codes[] = {{"0", 0},
                                                 {"", 0},
                                                 {"1004", 1004},
                                                 {"12abc", 12},
                                                 {"abc", 0},
                                                 {"-3", -3},
                                                 {"99999999999", 2147483647}};
    for (const auto& [text, value] : codes)
        EXPECT_EQ(ReadResultCode(text), value) << text;
}

TEST(VersionList, EntryFieldsAndParsedNumbers) {
    // Only the first three "&" separate fields; whatever follows the third stays whole, so the
    // rest is "y&z".
    CSoftVersion full("ZEVA-MOLT&x&2019.2.22&y&z");
    EXPECT_EQ(full.m_appKey, "ZEVA-MOLT");
    EXPECT_EQ(full.m_text, "x");
    EXPECT_EQ(full.m_version, "2019.2.22");
    EXPECT_EQ(full.m_rest, "y&z");
    // When the pieces run out, the last one fills the remaining fields: "A&B" leaves "B" as text,
    // version and rest, and a lone "A" fills all four.
    CSoftVersion two("A&B");
    EXPECT_EQ(two.m_appKey + "|" + two.m_text + "|" + two.m_version + "|" + two.m_rest, "A|B|B|B");
    CSoftVersion one("A");
    EXPECT_EQ(one.m_appKey + one.m_text + one.m_version + one.m_rest, "AAAA");

    struct Case {
        const char* text;
        int parts[4];
    };
    // Each part between dots is read like a result code, and missing or empty parts count as 0.
    // "2019a..-1" splits into "2019a", "" and "-1", giving 2019, 0, -1 and a 0 for the absent
    // fourth part. A fifth part is ignored.
    const Case cases[] = {{"1.2.3.4.5", {1, 2, 3, 4}},
                          {"2019a..-1", {2019, 0, -1, 0}},
                          {"2019.2.21", {2019, 2, 21, 0}},
                          {" 7", {7, 0, 0, 0}},
                          {"99999999999", {2147483647, 0, 0, 0}}};
    for (const Case& c : cases) {
        // The nines show that ParseVersion writes all four numbers, including the zeros for parts
        // the text lacks.
        int parts[4] = {9, 9, 9, 9};
        CSoftVersion::ParseVersion(c.text, parts);
        EXPECT_EQ(std::vector<int>(parts, parts + 4), std::vector<int>(c.parts, c.parts + 4)) << c.text;
    }
}

TEST(VersionList, ComparisonAgainstTheInstalledVersion) {
    ScopedFolderMap folders;
    Registry reg;
    const std::string own = "SOFTWARE\\ZEVA\\App\\ZEVA-MOLT";
    // The stored version equals the program's built-in one, so the rewriting of the own key cannot
    // shift the baseline of the comparisons below.
    ASSERT_TRUE(reg.SetValue(RegRoot::LocalMachine, own, "Version", RegValue::String("2019.2.21")));

    struct Case {
        const char* list;
        bool newer;
    };
    // Parts are compared as numbers from left to right, not as text: 2019.10.1 is newer because 10
    // > 2, and 2019.2.3 is not because 3 < 21. The missing fourth part of the installed version is
    // 0, so 2019.2.21.1 is newer.
    const Case cases[] = {
        {"ZEVA-MOLT&x&2019.2.22&y$$", true},
        {"ZEVA-MOLT&x&2019.2.21.1&y$$", true},
        {"ZEVA-MOLT&x&2019.10.1&y$$", true},
        {"ZEVA-MOLT&x&2019.2.21&y$$", false},
        {"ZEVA-MOLT&x&2019.2.3&y$$", false},
        {"ZEVA-MOLT&x&2020.1.1&y", true},             // no "$$": one entry
        {"A$$ZEVA-MOLT&x&2020.1.1&y", false},         // text after the last "$$" is not used
        {"$$ZEVA-MOLT&x&2020.1.1&y$$", true},         // an empty entry is never newer
        {"OTHER&x&2099.1.1&y$$", false},              // no such key
        {"..\\..\\ZEVA-MOLT&x&2099.1.1&y$$", false},  // nested keys are refused
        {"&x&2099.1.1&y$$", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CInitThread::HasNewerVersion(c.list), c.newer) << c.list;
}

// Asking for the installed version has a side effect: for the program's own key it stores the
// built-in version over whatever was there. Other keys must only be read.
TEST(VersionList, OnlyTheProgramsOwnKeyIsRewritten) {
    ScopedFolderMap folders;
    Registry reg;
    const std::string own = "SOFTWARE\\ZEVA\\App\\ZEVA-MOLT";
    const std::string other = "SOFTWARE\\ZEVA\\App\\Other";
    ASSERT_TRUE(reg.SetValue(RegRoot::LocalMachine, own, "Version", RegValue::String("2.0.0.0")));
    ASSERT_TRUE(reg.SetValue(RegRoot::LocalMachine, other, "Version", RegValue::String("1.0")));

    EXPECT_EQ(CSoftVersion("ZEVA-MOLT&x&3.0&y").GetInstalledVersion(), "2019.2.21");
    EXPECT_EQ(reg.GetValue(RegRoot::LocalMachine, own, "Version")->AsString(), "2019.2.21");
    // Compared with the rewritten built-in version, not with "2.0.0.0".
    EXPECT_FALSE(CSoftVersion("ZEVA-MOLT&x&2019.1.1&y").IsNewer());

    // For another program's key the stored text is returned as it is, so 3.0 is compared with 1.0
    // and the value is still "1.0" afterwards.
    EXPECT_EQ(CSoftVersion("Other&x&3.0&y").GetInstalledVersion(), "1.0");
    EXPECT_TRUE(CSoftVersion("Other&x&3.0&y").IsNewer());
    EXPECT_EQ(reg.GetValue(RegRoot::LocalMachine, other, "Version")->AsString(), "1.0");

    // Key present without a value: the program's own gets the built-in version.
    ASSERT_EQ(reg.DeleteValue(RegRoot::LocalMachine, own, "Version"), RegStatus::Ok);
    EXPECT_EQ(CSoftVersion("ZEVA-MOLT&x&3.0&y").GetInstalledVersion(), "2019.2.21");
}

TEST(ChannelList, ParseFindAndReconnect) {
    // The unknown element between the two channels must be skipped without ending the list. The
    // second channel lacks a name, which has to read as empty and not as the name of the channel
    // before it.
    const std::string doc =
        "<CHANNELLIST><CHANNEL><CHANNELID>3000</CHANNELID><CHANNELNAME>业务</CHANNELNAME><CHANNELSEQ>1</"
        "CHANNELSEQ>"
        "<CHANNELURL>http://a/3000</CHANNELURL><DISPLAY>1</DISPLAY></CHANNEL><OTHER/>"
        "<CHANNEL><CHANNELID>5000</CHANNELID><CHANNELURL>http://a/5000</CHANNELURL></CHANNEL></CHANNELLIST>";
    CChannelList list;
    ASSERT_TRUE(list.Parse(doc));
    ASSERT_EQ(list.Count(), 2u);
    {
        // Find hands out references to the list's own records, so the lock is held while they are
        // used. The block releases it before Parse is called again.
        auto lock = list.Lock();
        ChannelInfo& first = list.Find("3000");
        EXPECT_EQ(first.CHANNELNAME, "业务");
        EXPECT_EQ(first.CHANNELURL, "http://a/3000");
        EXPECT_EQ(list.Find("5000").CHANNELURL, "http://a/5000");
        EXPECT_EQ(list.Find("5000").CHANNELNAME, "");
        ServiceInfo service;
        service.SERVICECODE = "S01";
        // No channel document carries this service; it is put in by hand so that the later Parse
        // can be seen to keep it.
        first.m_services.push_back(service);
        // A miss gives the one spare record, every time.
        EXPECT_EQ(&list.Find("9999"), &list.Find("4000"));
        EXPECT_EQ(list.Find("9999").CHANNELID, "");
    }
    // Keeps the record's address past the lock, to check after the second Parse that the record
    // has not moved.
    const ChannelInfo* before = nullptr;
    {
        auto lock = list.Lock();
        before = &list.Find("3000");
    }
    // A reconnect brings the channels again: same records, updated in place, services kept.
    ASSERT_TRUE(
        list.Parse("<CHANNELLIST><CHANNEL><CHANNELID>3000</CHANNELID><CHANNELURL>http://b/3000</CHANNELURL>"
                   "</CHANNEL></CHANNELLIST>"));
    // The second document names only channel 3000, yet the count stays 2: a channel absent from a
    // later list is not removed.
    EXPECT_EQ(list.Count(), 2u);
    auto lock = list.Lock();
    EXPECT_EQ(&list.Find("3000"), before);
    EXPECT_EQ(before->CHANNELURL, "http://b/3000");
    ASSERT_EQ(before->m_services.size(), 1u);
}

// However many ids the lists bring, over however many reconnects, the records stop at the limit;
// the channels already kept are still updated.
TEST(ChannelList, RecordsStopAtTheLimit) {
    // Builds a list of channels with the ids prefix0 to prefix(count-1), all with the same
    // address, so that the address tells which document last touched a record.
    auto doc = [](const std::string& prefix, int count, const std::string& url) {
        std::string xml = "<CHANNELLIST>";
        for (int i = 0; i < count; ++i)
            xml += "<CHANNEL><CHANNELID>" + prefix + std::to_string(i) + "</CHANNELID><CHANNELURL>" + url +
                   "</CHANNELURL></CHANNEL>";
        return xml + "</CHANNELLIST>";
    };
    CChannelList list;
    ASSERT_TRUE(list.Parse(doc("A", 1000, "u1")));
    EXPECT_EQ(list.Count(), kMaxChannels);
    // With the list already full, Parse still returns true although none of the new ids finds a
    // place.
    ASSERT_TRUE(list.Parse(doc("B", 1000, "u2")));
    ASSERT_TRUE(list.Parse(doc("A", 3, "u3")));
    EXPECT_EQ(list.Count(), kMaxChannels);
    auto lock = list.Lock();
    EXPECT_EQ(list.Find("A0").CHANNELURL, "u3");
    // Only A0 to A2 were sent again with "u3", so A63 keeps "u1". It is also the last record kept:
    // ids 0 to 63 make 64, and A64 already gets the spare record with its empty id.
    EXPECT_EQ(list.Find("A63").CHANNELURL, "u1");
    EXPECT_EQ(list.Find("A64").CHANNELID, "");
    EXPECT_EQ(list.Find("B0").CHANNELID, "");
}

TEST(ChannelList, DocumentsThatAddNothing) {
    // The root element itself must be CHANNELLIST, in that exact case. A list wrapped in another
    // element is refused just like an empty text or a form reply.
    const char* refused[] = {
        "", "<WRAP><CHANNELLIST><CHANNEL><CHANNELID>1</CHANNELID></CHANNEL></CHANNELLIST></WRAP>",
        "<channellist/>", "resultCode=0"};
    for (const char* doc : refused) {
        CChannelList list;
        EXPECT_FALSE(list.Parse(doc)) << doc;
        EXPECT_EQ(list.Count(), 0u);
    }
    CChannelList list;
    // Children out of order are not seen; names differ in case are not read.
    ASSERT_TRUE(
        list.Parse("<CHANNELLIST><CHANNEL><DISPLAY>d</DISPLAY><CHANNELURL>u</CHANNELURL>"
                   "<CHANNELID>7</CHANNELID></CHANNEL><CHANNEL><channelid>8</channelid></CHANNEL>"
                   "<X><CHANNEL><CHANNELID>9</CHANNELID></CHANNEL></X></CHANNELLIST>"));
    // The two records are channel 7 and the one whose "channelid" was not read. The channel inside
    // X is not counted, since only direct children of the root are taken.
    ASSERT_EQ(list.Count(), 2u);
    auto lock = list.Lock();
    // Address and display stand before the id in the document, and fields are looked for in a
    // fixed order going forward, so both are passed over and stay empty.
    ChannelInfo& seven = list.Find("7");
    EXPECT_EQ(seven.CHANNELURL + seven.DISPLAY, "");
    EXPECT_EQ(list.Find("").CHANNELID, "");  // the second record, found by the empty id
}

TEST(ServiceList, ReplacesServicesAndFindsTheFirstCode) {
    ChannelInfo channel;
    // Five blank services are there beforehand; the size of 2 after parsing shows that the old
    // ones are replaced, not added to.
    channel.m_services.resize(5);
    channel.ParseServiceList(
        "<SERVICELIST><SERVICE><SERVICECODE>S01</SERVICECODE><SERVICENAME>甲</SERVICENAME><ISNEEDCLIENT>2</"
        "ISNEEDCLIENT>"
        "<SERVICEDESC>d</SERVICEDESC><VERSION>1</VERSION><UPTTIME>t</UPTTIME><SERVICEURL>http://u</"
        "SERVICEURL>"
        "<CHANNELID>3000</CHANNELID><SERVICEPICURL>http://p/a.png</SERVICEPICURL></SERVICE>"
        "<SERVICE><SERVICECODE>S01</SERVICECODE><SERVICENAME>乙</SERVICENAME></SERVICE></SERVICELIST>");
    ASSERT_EQ(channel.m_services.size(), 2u);
    const ServiceInfo& s = channel.m_services[0];
    // Joining the fields checks them in one comparison: a value stored in the wrong member would
    // change the order of the pieces.
    EXPECT_EQ(s.SERVICENAME + s.ISNEEDCLIENT + s.SERVICEDESC + s.VERSION + s.UPTTIME + s.SERVICEURL +
                  s.CHANNELID + s.SERVICEPICURL,
              "甲2d1thttp://u3000http://p/a.png");
    // Both entries with code S01 are kept, and the lookup returns the first. The whole code must
    // match, so "S0" finds nothing and gives a null pointer.
    ASSERT_NE(channel.FindService("S01"), nullptr);
    EXPECT_EQ(channel.FindService("S01")->SERVICENAME, "甲");
    EXPECT_EQ(channel.FindService("S0"), nullptr);
    // A document with another root clears the services instead of leaving the previous ones in
    // place.
    channel.ParseServiceList("<OTHER/>");
    EXPECT_TRUE(channel.m_services.empty());
}

TEST(ServiceIcons, FileNamesFromCodeAndAddressPath) {
    // The name is the service code plus the extension from the address path. The query is cut off
    // first, so "a.png?v=1.2" gives ".png" and not ".2". An empty name results when the path has
    // no usable extension, or when the code is empty, starts with a dot or holds a separator or
    // colon. Letters outside ASCII are accepted in the code.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"S01", "http://h/img/ab12.png", "S01.png"},
        {"S01", "http://h/logo.jpg", "S01.jpg"},
        {"S01", "http://h/a.png?v=1.2", "S01.png"},
        {"S01", "http://h.example.com/icon", ""},  // the only "." is in the host
        {"S01", "http://h/a.p/ng", ""},
        {"S01", "http://h/a.p%2F", ""},
        {"S01", "http://h/a.", ""},
        {"S01", "", ""},
        {"..\\evil", "http://h/a.png", ""},
        {"a/b", "http://h/a.png", ""},
        {"..", "http://h/a.png", ""},
        {".hidden", "http://h/a.png", ""},
        {"C:x", "http://h/a.png", ""},
        {"", "http://h/a.png", ""},
        {"证书", "http://h/a.gif", "证书.gif"},
    };
    for (const auto& [code, url, name] : cases)
        EXPECT_EQ(CServiceListWorker::IconFileName(code, url), name) << code << " " << url;
}

}  // namespace

namespace {

TEST(SharedContext, VersionTextAndDataFolders) {
    ScopedFolderMap folders;
    {
        TestAppContext ctx;
        EXPECT_EQ(ctx.m_version, "");  // no key of the program
        EXPECT_EQ(ctx.m_stateIndex, 0);
        EXPECT_EQ(ctx.m_pState, nullptr);
        // Setting the window is what enters state 0: the current state is null before it although
        // the index is already 0. The window also reaches states that are not current, as state 2
        // shows.
        ctx.SetMainWnd(7);
        EXPECT_EQ(ctx.m_pState, ctx.m_states[0].get());
        EXPECT_EQ(ctx.m_states[2]->m_pMainWnd, 7u);
        ctx.ChangeState(2);
        ctx.ChangeState(1);
        EXPECT_EQ(ctx.m_pState, ctx.m_states[1].get());
        EXPECT_EQ(ctx.m_stateIndex, 1);
    }
    Registry reg;
    // A key without a value makes the context report the built-in version, whereas no key at all
    // left it empty above.
    ASSERT_TRUE(reg.CreateKey(RegRoot::LocalMachine, "SOFTWARE\\ZEVA\\App\\ZEVA-MOLT"));
    EXPECT_EQ(TestAppContext().m_version, "2019.2.21");
    ASSERT_TRUE(reg.SetValue(RegRoot::LocalMachine, "SOFTWARE\\ZEVA\\App\\ZEVA-MOLT", "Version",
                             RegValue::String("3.1")));
    // The context takes the stored "3.1" as it is; the test expects no replacement by the built-in
    // version here.
    EXPECT_EQ(TestAppContext().m_version, "3.1");

    // A missing roaming folder is made alone; the "ZEVA" folders follow at the next start.
    fs::remove_all(folders.appdata());
    TestAppContext ctx;
    EXPECT_NE(ctx.CreateDataDirs(), 0);
    EXPECT_TRUE(fs::is_directory(folders.appdata()));
    EXPECT_FALSE(fs::exists(folders.appdata() / "ZEVA"));
    EXPECT_NE(ctx.CreateDataDirs(), 0);
    EXPECT_TRUE(fs::is_directory(folders.appdata() / "ZEVA" / "App"));
    // Zero comes only when there was nothing left to create. The two calls before each made
    // folders and so returned another value.
    EXPECT_EQ(ctx.CreateDataDirs(), 0);
}

// The installed version is written only when it differs from the program's own: a start whose
// value is right leaves the registry file as it was (no replacing write, whose rename makes a new
// file), one with another value gets it rewritten.
TEST(VersionList, TheVersionIsRewrittenOnlyWhenItDiffers) {
    ScopedFolderMap folders;
    Registry reg;
    const std::string own = "SOFTWARE\\ZEVA\\App\\ZEVA-MOLT";
    const fs::path file = reg.Folder() / "HKLM.dat";
    // Joins the file's content with its inode number, so a replacement by identical bytes is
    // noticed too. A missing file gives an empty text.
    auto inode = [&] {
        return fs::exists(file) ? ::zeva::test::ReadFile(file) + "#" + std::to_string(Inode(file)) : "";
    };
    ASSERT_TRUE(reg.SetValue(RegRoot::LocalMachine, own, "Version", RegValue::String("2019.2.21")));
    const std::string before = inode();
    EXPECT_EQ(CSoftVersion("ZEVA-MOLT&x&3.0&y").GetInstalledVersion(), "2019.2.21");
    EXPECT_EQ(inode(), before);

    // A differing value is the other half of the rule: now the read must replace the file, and the
    // stored version must end up as the built-in one.
    ASSERT_TRUE(reg.SetValue(RegRoot::LocalMachine, own, "Version", RegValue::String("1.0")));
    const std::string older = inode();
    EXPECT_EQ(CSoftVersion("ZEVA-MOLT&x&3.0&y").GetInstalledVersion(), "2019.2.21");
    EXPECT_NE(inode(), older);
    EXPECT_EQ(reg.GetValue(RegRoot::LocalMachine, own, "Version")->AsString(), "2019.2.21");
}

}  // namespace

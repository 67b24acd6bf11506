/*
 * Exercises CHttpClient over loopback: a test scripts a server's reply for a path, makes a call,
 * then compares the returned flag, reply text, status and last error, and often the request as the
 * server saw it. Checks common to the request calls loop over the table from Methods(). Tests that
 * write files declare a ScopedFolderMap first, so that CUtil::GetAppDataFolder() and map.appdata()
 * lead to the same place, and then look at the target file. Expected transfer errors come from
 * libcurl at run time through Describe(). The size limit test uses a PlatformServer instead and
 * also counts lines in the program's log.
 */
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

#include "PlatformServer.h"
#include "foundation/HttpClient.h"
#include "foundation/Logger.h"
#include "foundation/Util.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using zeva::test::HttpHeaders;
using zeva::test::HttpReply;
using zeva::test::LoopbackHttpServer;
using zeva::test::Occurrences;
using zeva::test::ReadFile;
using zeva::test::ScopedFolderMap;
using zeva::test::WriteFile;
namespace fs = std::filesystem;

namespace {

using Call = std::function<bool(CHttpClient&, const std::string& url, std::string& response)>;

// One client call paired with the verb the server must receive. The name is more than a label for
// traces: it is also the key into the expected headers of SendsExactlyTheseHeadersAndBody. It can
// differ from the verb, as PostJson goes out as POST.
struct MethodCase {
    const char* name;
    const char* wireMethod;
    Call call;
};

// Ten bytes, of which \xC4\xE3 is not valid UTF-8, so a text conversion on the way out would
// change the body or its Content-Length. The & after \xE3 also ends the hex escape.
const std::string kBody = "a=1&b=\xC4\xE3&c";

// Each lambda brings the calls to one signature with a timeout of 5 seconds; Get and Delete have
// no body to pass. A new entry here also needs one in the want map below, because want.at() throws
// for an unknown name.
std::vector<MethodCase> Methods() {
    return {
        {"Get", "GET", [](CHttpClient& c, const std::string& u, std::string& r) { return c.Get(u, r, 5); }},
        {"Post", "POST",
         [](CHttpClient& c, const std::string& u, std::string& r) { return c.Post(u, kBody, r, 5); }},
        {"Put", "PUT",
         [](CHttpClient& c, const std::string& u, std::string& r) { return c.Put(u, kBody, r, 5); }},
        {"Delete", "DELETE",
         [](CHttpClient& c, const std::string& u, std::string& r) { return c.Delete(u, r, 5); }},
        {"PostJson", "POST",
         [](CHttpClient& c, const std::string& u, std::string& r) { return c.PostJson(u, kBody, r, 5); }},
    };
}

// The wording belongs to libcurl and may change between its releases, so tests compare with what
// the linked library says instead of a literal.
std::string Describe(CURLcode code) {
    return curl_easy_strerror(code);
}

// Files in a folder, so a test can see that no temporary file was left behind.
std::vector<std::string> Listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives no fixed order; sorting lets callers compare with ElementsAre,
    // which does depend on order.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(HttpClientRequest, OnlyStatus200Succeeds) {
    LoopbackHttpServer server;
    // The explicit length of 17 keeps the bytes after the embedded NUL; without it the string
    // would end at "reply". The \xC4 adds a byte outside ASCII.
    const std::string payload("reply\0with\xC4 bytes", 17);
    struct StatusCase {
        int status;
        bool ok;
    } statuses[] = {{200, true}, {201, false}, {404, false}, {500, false}};

    for (const auto& method : Methods()) {
        for (const auto& s : statuses) {
            SCOPED_TRACE(std::string(method.name) + " " + std::to_string(s.status));
            server.Set("/r", HttpReply::Status(s.status, payload));
            CHttpClient client;
            // Text from before the call must be replaced. A client that only appended would return
            // "stalereply" and fail the comparison with the payload.
            std::string response = "stale";
            EXPECT_EQ(method.call(client, server.Url("/r"), response), s.ok);
            // The body arrives byte for byte whatever the status; the status is kept.
            EXPECT_EQ(response, payload);
            EXPECT_EQ(client.GetStatus(), s.status);
            // A completed transfer with another status leaves the success code's description.
            EXPECT_EQ(client.GetLastError(), s.ok ? "" : Describe(CURLE_OK));
            EXPECT_EQ(server.Requests().back().method, method.wireMethod);
        }
    }
}

TEST(HttpClientRequest, SendsExactlyTheseHeadersAndBody) {
    LoopbackHttpServer server;
    server.Set("/h", HttpReply::Status(200));
    const std::string host = server.Host();
    const std::string length = std::to_string(kBody.size());
    // GET and DELETE must announce no body at all, so neither Content-Length nor Content-Type may
    // appear.
    const HttpHeaders noBody = {{"Host", host}, {"Accept", "*/*"}};
    const HttpHeaders form = {{"Host", host},
                              {"Accept", "*/*"},
                              {"Content-Length", length},
                              {"Content-Type", "application/x-www-form-urlencoded"}};
    const HttpHeaders json = {{"Host", host},
                              {"Accept", "*/*"},
                              {"Content-Type", "application/json;charset=UTF-8"},
                              {"Content-Length", length}};
    const std::map<std::string, std::pair<HttpHeaders, std::string>> want = {
        {"Get", {noBody, ""}},    {"Post", {form, kBody}},     {"Put", {form, kBody}},
        {"Delete", {noBody, ""}}, {"PostJson", {json, kBody}},
    };

    for (const auto& method : Methods()) {
        SCOPED_TRACE(method.name);
        CHttpClient client;
        std::string response;
        ASSERT_TRUE(method.call(client, server.Url("/h?x=1"), response));
        // Taken as a copy, so the checks below do not depend on how long the list returned by
        // Requests() lives.
        const auto request = server.Requests().back();
        EXPECT_EQ(request.target, "/h?x=1");
        EXPECT_EQ(request.version, "HTTP/1.1");
        // Order is free, but the match is one to one: a header that libcurl adds by default, such
        // as Expect or a User-Agent, fails the test just as a lost one does.
        EXPECT_THAT(request.headers, testing::UnorderedElementsAreArray(want.at(method.name).first));
        EXPECT_EQ(request.body, want.at(method.name).second);
    }
}

TEST(HttpClientRequest, NoOptionCarriesOverToTheNextTransfer) {
    LoopbackHttpServer server;
    server.Set("/", HttpReply::Status(200));
    CHttpClient client;
    std::string response;
    // The order matters: the call with a JSON header and a body comes first, then one with another
    // verb, then a plain GET. A leftover option would show as a Content-Type on the second request
    // or as DELETE on the third, so all three must share one client.
    ASSERT_TRUE(client.PostJson(server.Url(), "{}", response, 5));
    ASSERT_TRUE(client.Delete(server.Url(), response, 5));
    ASSERT_TRUE(client.Get(server.Url(), response, 5));
    const auto requests = server.Requests();
    // Fatal on purpose, since the lines below index into the list.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].method, "DELETE");
    EXPECT_FALSE(requests[1].Header("Content-Type"));
    EXPECT_EQ(requests[2].method, "GET");
    EXPECT_FALSE(requests[2].Header("Content-Type"));
}

TEST(HttpClientRequest, UnknownMethodMakesNoTransfer) {
    LoopbackHttpServer server;
    CHttpClient client;
    std::string response = "stale";
    // The comparison of method names is exact: "GET" and "Post" are refused although both look
    // like valid verbs, and so is the empty name.
    for (const char* method : {"GET", "Post", "patch", ""}) {
        EXPECT_FALSE(client.Request(server.Url(), "", method, response, 5)) << method;
        EXPECT_FALSE(client.RequestJson(server.Url(), "", method, response, 5)) << method;
    }
    // The reply is cleared even though nothing was sent, while error and status stay at their
    // initial values. The false result is therefore the only sign of an unknown method.
    EXPECT_EQ(response, "");
    EXPECT_EQ(client.GetLastError(), "");
    EXPECT_EQ(client.GetStatus(), 0);
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(HttpClientRequest, FailedTransfersReportLibcurlsDescription) {
    LoopbackHttpServer server;
    HttpReply stall;
    stall.stall = true;
    server.Set("/stall", stall);
    HttpReply hangUp;
    hangUp.close = true;
    server.Set("/close", hangUp);
    const std::string closed = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::UnusedPort()) + "/";

    // Four ways to get no usable reply: nobody listens on the port, the server does not answer in
    // time, it closes without sending a byte, and the URL has no host.
    struct Case {
        std::string url;
        CURLcode code;
    } cases[] = {
        {closed, CURLE_COULDNT_CONNECT},
        {server.Url("/stall"), CURLE_OPERATION_TIMEDOUT},
        {server.Url("/close"), CURLE_GOT_NOTHING},
        {"http://:80/", CURLE_URL_MALFORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        CHttpClient client;
        std::string response;
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(client.Post(c.url, "x", response, 1));
        // The timeout passed above is 1 second; the bound of 5 leaves room for a slow machine but
        // still catches a timeout that is not applied.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_EQ(client.GetLastError(), Describe(c.code));
        EXPECT_EQ(client.GetStatus(), 0);
    }
}

TEST(HttpClientRequest, HttpsFormsSucceedWhateverTheStatus) {
    LoopbackHttpServer server;
    server.Set("/missing", HttpReply::Status(404, "page"));
    CHttpClient client;
    std::string response;
    // True means only that the transfer completed. A caller of these forms must read GetStatus()
    // to tell an error page from content, whereas Get returns false for the same 404.
    EXPECT_TRUE(client.GetHttps(server.Url("/missing"), response, 5, nullptr));
    EXPECT_EQ(response, "page");
    EXPECT_EQ(client.GetStatus(), 404);
    EXPECT_TRUE(client.PostHttps(server.Url("/missing"), "b", response, 5, nullptr));
    EXPECT_EQ(server.Requests().back().body, "b");

    const std::string closed = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::UnusedPort()) + "/";
    EXPECT_FALSE(client.GetHttps(closed, response, 5, nullptr));
    EXPECT_EQ(client.GetLastError(), Describe(CURLE_COULDNT_CONNECT));
}

// Only the web's protocols: no local file, no other scheme, for any kind of transfer.
TEST(HttpClientProtocols, NonWebUrlsAreRefused) {
    ScopedFolderMap map;
    // The file really exists, so a client that allowed file URLs would return "secret" instead of
    // failing for want of a file.
    WriteFile(map.root() / "secret.txt", "secret");
    const std::string target = CUtil::GetAppDataFolder() + "copy.txt";
    // The literals are wrapped in std::string because a braced list in a range-for needs one
    // element type, and the first element is already a std::string.
    for (const std::string& url : {"file://" + (map.root() / "secret.txt").string(),
                                   std::string("ftp://127.0.0.1/x"), std::string("dict://127.0.0.1/x")}) {
        SCOPED_TRACE(url);
        CHttpClient client;
        std::string response;
        EXPECT_FALSE(client.Get(url, response, 2));
        EXPECT_EQ(client.GetLastError(), Describe(CURLE_UNSUPPORTED_PROTOCOL));
        EXPECT_EQ(response, "");
        EXPECT_FALSE(client.Probe(url, 2));
        EXPECT_FALSE(client.Download(url, target, 2));
        EXPECT_FALSE(fs::exists(map.appdata() / "copy.txt"));
    }
}

TEST(HttpClientProtocols, RedirectsAreFollowedOnlyToTheWeb) {
    ScopedFolderMap map;
    WriteFile(map.root() / "secret.txt", "secret");
    LoopbackHttpServer server;
    server.Set("/picture", HttpReply::Status(200, "PNG"));
    server.Set("/moved", HttpReply::Redirect(302, server.Url("/picture")));
    server.Set("/to-file", HttpReply::Redirect(302, "file://" + (map.root() / "secret.txt").string()));
    const std::string target = CUtil::GetAppDataFolder() + "icon.png";

    CHttpClient client;
    EXPECT_TRUE(client.Download(server.Url("/moved"), target, 5));
    EXPECT_EQ(ReadFile(map.appdata() / "icon.png"), "PNG");

    // Uses the same target as the download before it, so the file already holds "PNG". That
    // content surviving shows that the refused redirect neither copied the secret nor emptied the
    // file.
    EXPECT_FALSE(client.Download(server.Url("/to-file"), target, 5));
    EXPECT_EQ(client.GetLastError(), Describe(CURLE_UNSUPPORTED_PROTOCOL));
    EXPECT_EQ(ReadFile(map.appdata() / "icon.png"), "PNG");
}

TEST(HttpClientDownload, ReplacesTheFileOnlyAfterACompleteSuccess) {
    ScopedFolderMap map;
    fs::create_directories(map.appdata() / "ZEVA" / "Image");
    const fs::path file = map.appdata() / "ZEVA" / "Image" / "icon.png";
    LoopbackHttpServer server;
    HttpReply cut = HttpReply::Status(200, "PART");
    // Declares 100 bytes while the body has 4, so libcurl sees the connection end early and
    // reports a partial file.
    cut.headers.emplace_back("Content-Length", "100");
    server.Set("/cut", cut);
    HttpReply stall;
    stall.stall = true;
    server.Set("/stall", stall);
    server.Set("/missing", HttpReply::Status(404, "<html>not found</html>"));
    server.Set("/error", HttpReply::Status(500, "oops"));
    server.Set("/new", HttpReply::Status(200, std::string("NEW\0PNG", 7)));

    // The status is kept for replies refused because of it, 404 and 500, but is 0 when the
    // transfer breaks off. "/cut" expects 0 although its status line said 200, so a status of 200
    // is not reported for half a file.
    struct Case {
        const char* path;
        bool ok;
        int status;
        CURLcode error;
        std::string content;
    } cases[] = {
        {"/missing", false, 404, CURLE_HTTP_RETURNED_ERROR, "OLD"},
        {"/error", false, 500, CURLE_HTTP_RETURNED_ERROR, "OLD"},
        {"/cut", false, 0, CURLE_PARTIAL_FILE, "OLD"},
        {"/stall", false, 0, CURLE_OPERATION_TIMEDOUT, "OLD"},
        {"/new", true, 200, CURLE_OK, std::string("NEW\0PNG", 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Written anew for each case, so that the expected "OLD" does not depend on what an
        // earlier case left.
        WriteFile(file, "OLD");
        CHttpClient client;
        // The folder text of the program, in another case than on disk.
        EXPECT_EQ(client.Download(server.Url(c.path), CUtil::GetAppDataFolder() + "zeva\\IMAGE\\icon.png", 1),
                  c.ok);
        EXPECT_EQ(client.GetStatus(), c.status);
        if (!c.ok) {
            EXPECT_EQ(client.GetLastError(), Describe(c.error));
        }
        EXPECT_EQ(ReadFile(file), c.content);
        // Exactly one name may remain, on failure as on success: a leftover temporary file or a
        // second file spelled in another case would show here.
        EXPECT_THAT(Listing(file.parent_path()), testing::ElementsAre("icon.png"));
    }
}

TEST(HttpClientDownload, CreatesAMissingFileAndKeepsAnOrdinaryMode) {
    ScopedFolderMap map;
    LoopbackHttpServer server;
    server.Set("/a", HttpReply::Status(200, "A"));
    CHttpClient client;
    ASSERT_TRUE(client.Download(server.Url("/a"), CUtil::GetAppDataFolder() + "a.png", 5));
    EXPECT_EQ(ReadFile(map.appdata() / "a.png"), "A");
    // Created like any new file (0666 less the umask), not owner-only like a mkstemp file.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // The mask can only be read by setting it, hence the two umask calls above that put it back at
    // once. With a mask of 022 the expected mode is 0644.
    EXPECT_EQ(fs::status(map.appdata() / "a.png").permissions(), static_cast<fs::perms>(0666 & ~mask));
}

TEST(HttpClientDownload, AFileThatCannotBeCreatedFetchesNothing) {
    ScopedFolderMap map;
    LoopbackHttpServer server;
    server.Set("/a", HttpReply::Status(200, "A"));
    // One target lies in a folder that does not exist, the other climbs out of the application
    // data folder with "..". Both must fail in the same way.
    for (const std::string& path : {CUtil::GetAppDataFolder() + "no\\such\\folder\\a.png",
                                    CUtil::GetAppDataFolder() + "..\\escape.png"}) {
        SCOPED_TRACE(path);
        CHttpClient client;
        EXPECT_FALSE(client.Download(server.Url("/a"), path, 5));
        EXPECT_EQ(client.GetLastError(), "文件打开失败");
    }
    // No request at all reached the server, so the target has to be opened before the transfer
    // starts.
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_FALSE(fs::exists(map.root() / "escape.png"));
}

TEST(HttpClientProbe, CompletedTransferCountsWhateverTheStatus) {
    LoopbackHttpServer server;
    server.Set("/ok", HttpReply::Status(200, "x"));
    server.Set("/error", HttpReply::Status(500, "x"));
    HttpReply stall;
    stall.stall = true;
    server.Set("/stall", stall);
    const std::string closed = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::UnusedPort()) + "/";

    // "/unscripted" has no reply set, yet it counts as reachable because the server still answers
    // something. Only a timeout or a refused connection makes the probe fail.
    struct Case {
        std::string url;
        bool reachable;
    } cases[] = {
        {server.Url("/ok"), true},
        {server.Url("/error"), true},
        {server.Url("/unscripted"), true},
        {server.Url("/stall"), false},
        {closed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        CHttpClient client;
        EXPECT_EQ(client.Probe(c.url, 1), c.reachable);
        // The probe leaves the client's report alone.
        EXPECT_EQ(client.GetStatus(), 0);
        EXPECT_EQ(client.GetLastError(), "");
    }
    // The closed port never reaches this server, so the last recorded request comes from one of
    // the earlier cases.
    EXPECT_EQ(server.Requests().back().method, "GET");
}

TEST(HttpClientUrlEncode, EscapesControlHighAndReservedBytes) {
    // The second field lists bytes to escape on top of the default ones. "/" passes unchanged by
    // default and becomes %2F only when listed, and likewise "&=+?#:" with "&" changes only its
    // first byte. Listing cannot force letters, digits or "-._~" to be escaped, and a byte that is
    // escaped anyway, such as \xC4, is not escaped twice.
    struct Case {
        std::string text;
        std::string extra;
        std::string want;
    } cases[] = {
        {"a b/", "", "a%20b/"},
        {"a b/", "/", "a%20b%2F"},
        {"\xC4", "", "%C4"},
        {"\xC4", "\xC4", "%C4"},
        {std::string("\0\x1f\x7f", 3), "", "%00%1F%7F"},
        {"AZaz09-._~", "-._~", "AZaz09-._~"},
        {"%<>{}|\\\"^`", "", "%25%3C%3E%7B%7D%7C%5C%22%5E%60"},
        {"&=+?#:", "&", "%26=+?#:"},
    };
    for (const auto& c : cases) {
        // The prefix shows that the result is appended to the output, not assigned.
        std::string out = "pre:";
        CHttpClient::UrlEncode(c.text, c.extra, out);
        EXPECT_EQ(out, "pre:" + c.want) << c.text;
    }
    // The width is a minimum: 0xAB is padded to four digits, while 0x12345 keeps all five although
    // only two were asked for.
    EXPECT_EQ(AppendHex(0xABu, 4), "00AB");
    EXPECT_EQ(AppendHex(0x12345u, 2), "12345");
}

}  // namespace

// A reply over the client's limit is abandoned as it arrives, with or without a declared length,
// counts as failed and leaves neither a reply nor a file; one at the limit is whole.
TEST(HttpClientLimits, AReplyOverItsLimitIsAbandonedAndLeavesNothing) {
    ScopedFolderMap map;
    CLogger::DestroyInstance();  // the log of this test's folders
    zeva::tools::PlatformServer server;
    ASSERT_TRUE(server.Start());
    const fs::path file = map.appdata() / "icon.png";
    const std::string target = CUtil::GetAppDataFolder() + "icon.png";
    // The limit is inclusive: a body of 1000 bytes passes and one of 1001 fails.
    constexpr size_t kLimit = 1000;
    struct Case {
        const char* name;
        size_t bytes;
        bool declared;
        bool ok;
    } cases[] = {
        {"at the limit", kLimit, true, true},
        {"one byte over, declared", kLimit + 1, true, false},
        {"one byte over, undeclared", kLimit + 1, false, false},
        {"far over, undeclared", 64u << 20, false, false},
    };
    // Counts the log lines to expect: two for each failing case, one from Get and one from
    // Download, plus one for the last client. That makes 3 * 2 + 1 = 7.
    int abandoned = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetHugeBody("/big", c.bytes, c.declared);
        CHttpClient client;
        client.SetReplyLimit(kLimit);
        std::string response;
        EXPECT_EQ(client.Get(server.BaseUrl() + "/big", response, 10), c.ok);
        // Comparing the two booleans checks both directions: the message must be there after a
        // failure and must be absent after a success.
        EXPECT_EQ(client.GetLastError() == "reply over its size limit", !c.ok);
        EXPECT_EQ(response.size(), c.ok ? c.bytes : 0u);

        WriteFile(file, "OLD");
        EXPECT_EQ(client.Download(server.BaseUrl() + "/big", target, 10), c.ok);
        EXPECT_EQ(client.GetLastError() == "reply over its size limit", !c.ok);
        // On failure the file must still be the 3 bytes of "OLD".
        EXPECT_EQ(fs::file_size(file), c.ok ? c.bytes : 3u);
        EXPECT_THAT(Listing(map.appdata()), testing::ElementsAre("icon.png"));  // no part file left
        if (!c.ok)
            abandoned += 2;
    }
    // Without a limit of its own a client keeps kMaxReplyBytes.
    server.SetHugeBody("/big", CHttpClient::kMaxReplyBytes + 1, false);
    // A new client, because those in the loop had their limit set to 1000.
    CHttpClient client;
    std::string response;
    EXPECT_FALSE(client.Get(server.BaseUrl() + "/big", response, 10));
    EXPECT_EQ(client.GetLastError(), "reply over its size limit");
    ++abandoned;

    // One line for each abandoned reply.
    EXPECT_EQ(Occurrences(ReadFile(CLogger::GetInstance()->GetFilePath()), "was abandoned"),
              static_cast<size_t>(abandoned));
    // Drops the logger while the folder map still exists, so that a later test does not go on with
    // a log in this test's folders.
    CLogger::DestroyInstance();
}

// When received bytes make a whole plug-in request, and what of them reaches the dispatcher.
#include <gtest/gtest.h>

#include <string>

#include "plugin/PluginFraming.h"

namespace {

using namespace std::string_literals;

// The length is put straight after the colon as given, so a case can vary the white space, leave
// the value out or declare a length that does not fit the body.
std::string Post(const std::string& body, const std::string& length) {
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length:" + length + "\r\n\r\n" + body;
}

TEST(PluginFraming, WhenTheBytesMakeAWholeRequest) {
    // The body is 21 bytes: 2 braces, 16 for the quoted key, a colon and 2 digits. With that
    // length declared, 20 bytes must wait, and bytes beyond the 21 do not hold the request back.
    const std::string body = R"({"ZEVAFunctionID":63})";
    struct Case {
        std::string received;
        bool peerEnded;
        // Waiting means more bytes are due. QuietEnds means no usable length is known, so only a
        // pause in the sending can end the request. In the cases where the peer has ended, both
        // become Complete.
        RequestProgress want;
    } cases[] = {
        {Post(body, " 21"), false, RequestProgress::Complete},
        {Post(body, "21"), false, RequestProgress::Complete},
        {Post(body, "\t21"), false, RequestProgress::Complete},
        {Post(body.substr(0, 20), " 21"), false, RequestProgress::Waiting},
        {Post(body, " 21") + "next", false, RequestProgress::Complete},
        {"POST / HTTP/1.1\r\ncontent-LENGTH: 21\r\n\r\n", false, RequestProgress::Waiting},
        {"POST / HTTP/1.1\r\nHost: x\r\n", false, RequestProgress::Waiting},  // headers still coming
        {"POS", false, RequestProgress::Waiting},
        {"POST / HTTP/1.1\r\nHost: x\r\n", true, RequestProgress::Complete},
        // nothing says how long these are
        {"OPTIONS / HTTP/1.1\r\nHost: x\r\n\r\n", false, RequestProgress::QuietEnds},
        {Post(body, " x"), false, RequestProgress::QuietEnds},
        {Post(body, ""), false, RequestProgress::QuietEnds},
        {Post(body, " 99999999999999999999999999"), false, RequestProgress::QuietEnds},
        {body, false, RequestProgress::QuietEnds},
        {"ABCDEFGHIJKLMNOPQ / HTTP/1.1", false, RequestProgress::QuietEnds},  // no method that long
        {"post / HTTP/1.1", false, RequestProgress::QuietEnds},
        {body, true, RequestProgress::Complete},
        // a Content-Length in the body is not a header
        {"POST / HTTP/1.1\r\nHost: x\r\n\r\nContent-Length: 1\r\n", false, RequestProgress::QuietEnds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.received);
        EXPECT_EQ(AssessRequest(c.received, c.peerEnded, 4096), c.want);
    }
    // The limit completes whatever has come.
    EXPECT_EQ(AssessRequest(std::string(4096, 'P'), false, 4096), RequestProgress::Complete);
    // Cut to 4096 bytes, this request lacks part of its declared 5000 and would wait; the limit,
    // which counts the headers too, completes it.
    EXPECT_EQ(AssessRequest(Post(std::string(5000, 'x'), "5000").substr(0, 4096), false, 4096),
              RequestProgress::Complete);
}

// The two bytes before the key are normally the brace and the quote. A space between them costs
// the brace, and with fewer than two bytes before the key the text starts at the first one. The
// first key found decides.
TEST(PluginFraming, OneRequestIsHandedOverFromTwoBytesBeforeTheKey) {
    struct Case {
        // A declared length of 10 leaves only {"ZEVAFunc of the body, so there is no key to find.
        // A zero byte ends the text too: after the object it drops the tail, before the object it
        // hides the key.
        std::string received;
        const char* handed;  // null: no key, no hand-over
    } cases[] = {
        {Post(R"({"ZEVAFunctionID":1})", "20"), R"({"ZEVAFunctionID":1})"},
        // what follows the declared length is no part of the request
        {Post(R"({"ZEVAFunctionID":1})", "20") + R"(POST {"ZEVAFunctionID":2})", R"({"ZEVAFunctionID":1})"},
        {Post(R"({"ZEVAFunctionID":1})", "10"), nullptr},
        {R"(ZEVAFunctionID":2})", R"(ZEVAFunctionID":2})"},
        {"{ZEVAFunctionID", "{ZEVAFunctionID"},
        {R"({ "ZEVAFunctionID":3})", R"( "ZEVAFunctionID":3})"},
        {R"(a="ZEVAFunctionID" b="ZEVAFunctionID")", R"(="ZEVAFunctionID" b="ZEVAFunctionID")"},
        {"{\"ZEVAFunctionID\":6}\0tail"s, "{\"ZEVAFunctionID\":6}"},
        {"\0{\"ZEVAFunctionID\":6}"s, nullptr},
        {"OPTIONS / HTTP/1.1\r\nHost: x\r\n\r\n", nullptr},
        {"{\"ZEVAFunction", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.received);
        auto text = HandOverText(RequestBytes(c.received));
        ASSERT_EQ(text.has_value(), c.handed != nullptr);
        if (text) {
            EXPECT_EQ(*text, c.handed);
        }
    }
}

// The page a request comes from, as its sessions are counted.
TEST(PluginFraming, TheOriginHeaderNamesThePage) {
    const std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // The header name matches in any letter case but only as a whole, so X-Origin does not count,
    // and white space around the value is dropped. The origin stays empty when the blank line
    // ending the headers has not come, or when the name stands in the first line or the body.
    const std::pair<std::string, std::string> cases[] = {
        {head + "Origin: https://a.example\r\n\r\n{}", "https://a.example"},
        {head + "origin:https://b.example:8443 \t\r\nX: y\r\n\r\n", "https://b.example:8443"},
        {head + "ORIGIN: null\r\n\r\n", "null"},
        {head + "X-Origin: https://c.example\r\n\r\n", ""},
        {head + "\r\nOrigin: https://in.body\r\n", ""},
        {head + "Origin: https://unended.example\r\n", ""},
        {"Origin: https://first.line\r\n\r\n", ""},
        {R"({"ZEVAFunctionID":1})", ""},
    };
    for (const auto& [received, origin] : cases) {
        SCOPED_TRACE(received);
        EXPECT_EQ(RequestOrigin(received), origin);
    }
}

}  // namespace

// The page authors' examples in README.md, sent in their order to the built program's plug-in
// service and compared with its answers, so that the reference a page author reads is what the
// service says.
//
// An example is a fenced block tagged `request` (its text is the POST body; `request tls` sends it
// to the HTTPS port; `request raw` is every byte sent, its lines up to the first empty one ending in
// CR LF on the wire) followed by a block tagged `response`: the answer's body, the whole answer
// when the block begins with "HTTP/", or nothing when the service closes without an answer. A session GUID in
// the README stands for whatever GUID the service handed out at that place; later requests that name it send
// the real one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "RunningProgram.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zeva::e2e::Post;
using zeva::e2e::RunningProgram;

struct Example {
    int line = 0;  // of the request block's opening fence
    bool tls = false;
    bool raw = false;
    std::string request;
    std::string response;
};

// The README's examples in order. `problems` names each block that has no partner.
std::vector<Example> ReadExamples(const std::string& readme, std::vector<std::string>* problems) {
    std::vector<Example> out;
    std::istringstream in(readme);
    std::string line;
    int number = 0;
    bool pendingRequest = false;
    while (std::getline(in, line)) {
        ++number;
        const bool request = line.rfind("```request", 0) == 0;
        const bool response = line.rfind("```response", 0) == 0;
        if (!request && !response)
            continue;
        const int opened = number;
        const std::string tag = request ? line.substr(std::string("```request").size()) : std::string();
        if (request && !tag.empty() && tag != " tls" && tag != " raw")
            problems->push_back("line " + std::to_string(number) + ": unknown request tag \"" + tag + "\"");
        std::string text;
        bool closed = false;
        while (std::getline(in, line)) {
            ++number;
            if (line.rfind("```", 0) == 0) {
                closed = true;
                break;
            }
            text += line + "\n";
        }
        if (!closed) {
            problems->push_back("line " + std::to_string(opened) + ": block never closed");
            break;
        }
        if (request) {
            if (pendingRequest)
                problems->push_back("line " + std::to_string(out.back().line) +
                                    ": request without a response");
            Example e;
            e.line = opened;
            e.tls = tag == " tls";
            e.raw = tag == " raw";
            e.request = text.substr(0, text.size() - 1);  // the body has no final line feed
            out.push_back(e);
            pendingRequest = true;
        } else {
            if (!pendingRequest) {
                problems->push_back("line " + std::to_string(opened) + ": response without a request");
                continue;
            }
            out.back().response = text;
            pendingRequest = false;
        }
    }
    if (pendingRequest)
        problems->push_back("line " + std::to_string(out.back().line) + ": request without a response");
    return out;
}

const std::regex& GuidPattern() {
    static const std::regex re("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    return re;
}

std::vector<std::string> Guids(const std::string& text) {
    std::vector<std::string> out;
    for (std::sregex_iterator i(text.begin(), text.end(), GuidPattern()), end; i != end; ++i)
        out.push_back(i->str());
    return out;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The README's GUIDs and the service's, bound where an answer first shows them.
class GuidBinding {
public:
    std::string ToLive(std::string text) const {
        for (const auto& [readme, live] : live_)
            text = ReplaceAll(text, readme, live);
        return text;
    }
    // Binds the GUIDs the answer shows for the first time to those of the README at the same
    // places, then writes the answer with the README's GUIDs.
    std::string ToReadme(std::string answer, const std::string& expected) {
        const std::vector<std::string> got = Guids(answer);
        const std::vector<std::string> want = Guids(expected);
        for (std::size_t i = 0; i < got.size() && i < want.size(); ++i)
            if (!live_.count(want[i]) && !readme_.count(got[i])) {
                live_[want[i]] = got[i];
                readme_[got[i]] = want[i];
            }
        for (const auto& [live, readme] : readme_)
            answer = ReplaceAll(answer, live, readme);
        return answer;
    }

private:
    std::map<std::string, std::string> live_;    // README GUID -> the service's
    std::map<std::string, std::string> readme_;  // the service's -> README GUID
};

// A raw example's bytes: the head's lines (up to the first empty one) end in CR LF. A block without
// an empty line is a body alone, unless it ends in one: then it is a head without a body.
std::string OnTheWire(const std::string& text) {
    const std::size_t blank = text.find("\n\n");
    if (blank != std::string::npos)
        return ReplaceAll(text.substr(0, blank + 2), "\n", "\r\n") + text.substr(blank + 2);
    if (!text.empty() && text.back() == '\n')
        return ReplaceAll(text, "\n", "\r\n") + "\r\n";
    return text;
}

class ReadmeExamples : public ::testing::Test {
protected:
    zeva::e2e::Reply Ask(const Example& e, const std::string& request) {
        const std::vector<zeva::e2e::Part> parts = {{0ms, e.raw ? OnTheWire(request) : Post(request)}};
        if (!e.tls)
            return zeva::e2e::PlainExchange(program.PlainPort(), parts);
        zeva::e2e::TlsReply r = zeva::e2e::TlsExchange(program.TlsPort(), program.CertificateDer(), parts);
        EXPECT_TRUE(r.verified) << "README line " << e.line << ": the TLS handshake failed";
        return r;
    }

    RunningProgram program;
};

TEST_F(ReadmeExamples, EveryPageAuthorExampleIsWhatTheServiceAnswers) {
    const std::string readme = zeva::test::ReadFile(fs::path(ZEVA_SOURCE_DIR) / "README.md");
    ASSERT_FALSE(readme.empty());
    std::vector<std::string> problems;
    const std::vector<Example> examples = ReadExamples(readme, &problems);
    for (const std::string& p : problems)
        ADD_FAILURE() << "README.md " << p;
    ASSERT_FALSE(examples.empty()) << "README.md has no request and response blocks";

    std::string why;
    ASSERT_TRUE(program.Start(&why)) << why;
    GuidBinding guids;
    for (const Example& e : examples) {
        const zeva::e2e::Reply reply = Ask(e, guids.ToLive(e.request));
        const std::string& received = reply.received;
        if (e.response.empty()) {
            EXPECT_EQ(received, "") << "README line " << e.line << ": an answer to\n" << e.request;
            EXPECT_TRUE(reply.closedByServer) << "README line " << e.line << ": the connection stayed open";
            continue;
        }
        const std::size_t headerEnd = received.find("\r\n\r\n");
        ASSERT_NE(headerEnd, std::string::npos) << "README line " << e.line << ": no answer to\n"
                                                << e.request;
        std::string answer =
            e.response.rfind("HTTP/", 0) == 0
                ? ReplaceAll(received.substr(0, headerEnd + 4), "\r\n", "\n") + received.substr(headerEnd + 4)
                : received.substr(headerEnd + 4);
        EXPECT_EQ(guids.ToReadme(answer, e.response), e.response)
            << "README line " << e.line << ": the answer to\n"
            << e.request;
    }
}

}  // namespace

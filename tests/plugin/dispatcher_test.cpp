// The dispatcher's envelope, answer bytes and stateless functions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "PluginFixture.h"

namespace zeva::test {
namespace {

using Texts = std::vector<std::string>;

// No port serves ID 63, so the answer is fixed text. It is compared as bytes because a parsed
// answer would hide a change in member order, indentation or the closing newline.
TEST_F(PluginFixture, UnservedIdGetsTheExactFiveLineAnswer) {
    PluginAnswer a = plain.HandleRequest(R"({"ZEVAFunctionID":63})", "HTTP/1.1");
    EXPECT_EQ(a.body,
              "{\n"
              "   \"ErrMsg\" : \"Invalid FunctionID\",\n"
              "   \"RetVal\" : \"\",\n"
              "   \"ZEVAFunctionID\" : 63\n"
              "}\n");
    // The length is the sum of the body's lines: 2 + 36 + 18 + 25 + 2 = 83 bytes, newlines
    // included. A change in the body's length needs this number changed with it.
    EXPECT_EQ(
        a.Bytes(),
        "HTTP/1.1 200 OK\r\nServer: ZEVAPluginServer\r\nContent-Type: application/json;charset=UTF-8\r\n"
        "Access-Control-Allow-Credentials: true\r\nAccess-Control-Allow-Origin: *\r\n"
        "Content-Length: 83\r\n\r\n" +
            a.body);
}

// Only the message "Invalid FunctionID" counts as unserved. The requests carry no parameters, so a
// served ID may fail with another message and still pass here.
TEST_F(PluginFixture, EachPortServesExactlyItsIds) {
    auto ranges = [](std::initializer_list<std::pair<int, int>> list) {
        std::set<int> ids;
        for (auto [lo, hi] : list)
            for (int id = lo; id <= hi; ++id)
                ids.insert(id);
        return ids;
    };
    const std::set<int> plainIds = ranges({{1, 62},
                                           {99, 105},
                                           {107, 130},
                                           {132, 132},
                                           {134, 135},
                                           {137, 141},
                                           {144, 145},
                                           {148, 151},
                                           {200, 202},
                                           {204, 209},
                                           {211, 219},
                                           {222, 291},
                                           {293, 301}});
    std::set<int> tlsIds = plainIds;
    for (int id : {62, 216, 219})
        tlsIds.erase(id);
    for (auto [d, served] :
         {std::pair<CPluginDispatcher*, const std::set<int>*>{&plain, &plainIds}, {&tls, &tlsIds}}) {
        // The scan runs past both ends, -1 and 0 below and 302 to 305 above, and through gaps such
        // as 63 to 98, 106 and 292. An ID that is served but not listed therefore fails as surely
        // as one that is listed but not served.
        for (int id = -1; id <= 305; ++id) {
            Json::Value a = Ask(*d, "{\"ZEVAFunctionID\":" + std::to_string(id) + "}");
            EXPECT_EQ(a["ErrMsg"] == "Invalid FunctionID", served->count(id) == 0)
                << "ID " << id << (d == &tls ? " over TLS" : "");
        }
    }
}

// One request text and its answer, in one of two shapes. A filled errorTip means the envelope
// itself is refused, and only errorTip and inMsg are compared; otherwise echo and errMsg are, and
// inMsg is not looked at.
struct EnvelopeCase {
    std::string text;
    // Expected members; an absent ZEVAFunctionID is written as "-".
    std::string echo;
    std::string errMsg;    // "" none, "*" any failure text
    int inMsg;             // envelope errors only
    std::string errorTip;  // envelope errors only
};

TEST_F(PluginFixture, EnvelopeAndFunctionIdAreCheckedInOrder) {
    // ID 1 calls slot 7, so a RetVal of "one" proves the request was served as ID 1.
    Configure(R"({"CertControl":{"slots":{"7":{"result":"one"}}}})");
    const std::string kNoKey = "There is not exist ZEVAFunctionID inMsg.";
    const std::string kBadJson = "format json object with bad json msg.";
    // The key is looked for as plain text before the JSON is parsed: the empty text gets the
    // missing-key message, while "ZEVAFunctionIDx" passes that step, has no member of the exact
    // name and ends as ID 0. Numbers are cut to whole ones and true counts as 1, but a string, an
    // array or 4294967295, which is beyond int, fails with no ID echoed. What follows the first
    // whole object is ignored.
    const EnvelopeCase cases[] = {
        {R"({"ZEVAFunctionID":1.9})", "1", "", 0, ""},
        {R"({"ZEVAFunctionID":"1"})", "-", "*", 0, ""},
        {R"({"ZEVAFunctionID":4294967295})", "-", "*", 0, ""},
        {R"({"ZEVAFunctionID":[1]})", "-", "*", 0, ""},
        {R"({"ZEVAFunctionID":0})", "0", "Invalid FunctionID", 0, ""},
        {R"({"ZEVAFunctionID":-5})", "-5", "Invalid FunctionID", 0, ""},
        {R"({"ZEVAFunctionID":302})", "302", "Invalid FunctionID", 0, ""},
        {R"({"ZEVAFunctionIDx":1})", "0", "Invalid FunctionID", 0, ""},
        {R"({"ZEVAFunctionID":true})", "1", "", 0, ""},
        {R"({"ZEVAFunctionID": /* the ID */ 1, // rest
            "parameterValue1":"x"})",
         "1", "", 0, ""},
        {R"({"ZEVAFunctionID":1} and then {"ZEVAFunctionID":63})", "1", "", 0, ""},
        {R"( "ZEVAFunctionID":63})", "", "", 32, kBadJson},
        {"\xB0\"ZEVAFunctionID\":63}", "", "", -80, kBadJson},
        {R"({"ZEVAFunctionID":1,"parameterValue1":"x)", "", "", 123, kBadJson},
        {R"({"ZEVAFunctionID":1,"deep":)" + std::string(5000, '[') + std::string(5000, ']') + "}", "", "",
         123, kBadJson},
        {R"({"functionId":1})", "", "", 123, kNoKey},
        {"", "", "", 0, kNoKey},
    };
    for (const EnvelopeCase& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        Json::Value a = Ask(c.text);
        if (!c.errorTip.empty()) {
            // Member names come back sorted, capitals first. The exact list also shows that this
            // answer has neither RetVal nor ZEVAFunctionID.
            EXPECT_THAT(a.getMemberNames(), ::testing::ElementsAre("ErrorTip", "inMsg", "result"));
            EXPECT_EQ(a["ErrorTip"].asString(), c.errorTip);
            // inMsg is the first byte of the text as a signed number: 123 for an opening brace, 32
            // for a space, 176 - 256 = -80 for the byte 0xB0, and 0 for the empty text.
            EXPECT_EQ(a["inMsg"].asInt(), c.inMsg);
            EXPECT_EQ(a["result"].asInt(), 0);
            continue;
        }
        if (c.echo == "-")
            EXPECT_FALSE(a.isMember("ZEVAFunctionID"));
        else
            EXPECT_EQ(a["ZEVAFunctionID"].asInt(), std::stoi(c.echo));
        if (c.errMsg.empty()) {
            // isMember has to come before any indexing, because operator[] on a non-const
            // Json::Value adds the member it does not find.
            EXPECT_FALSE(a.isMember("ErrMsg"));
            EXPECT_EQ(a["RetVal"].asString(), "one");
        } else {
            EXPECT_EQ(a["RetVal"].asString(), "");
            if (c.errMsg == "*")
                EXPECT_FALSE(a["ErrMsg"].asString().empty());
            else
                EXPECT_EQ(a["ErrMsg"].asString(), c.errMsg);
        }
    }
}

// Pages are written against jsoncpp's classic reader; the envelope accepts and refuses the same
// texts, case for case, and says which it expects besides.
TEST_F(PluginFixture, EnvelopeReaderAcceptsWhatTheClassicReaderAccepts) {
    Configure(R"({"CertControl":{"slots":{"7":{"result":"one"}}}})");
    struct Case {
        std::string text;
        bool served;
    };
    // Some accepted texts are not valid JSON: a leading zero, a lone minus, a raw tab in a string,
    // a second closing brace, an unclosed comment after the object. Trailing commas and unquoted
    // names are refused. The last case nests 900 arrays inside one more and the object, 902
    // levels, and must still be read.
    const Case cases[] = {
        {R"({"ZEVAFunctionID":1,})", false},
        {R"({"ZEVAFunctionID":1,"a":[1,2,]})", false},
        {R"({"ZEVAFunctionID":1,"a":[1,,2]})", false},
        {R"({"ZEVAFunctionID":1,'a':1})", false},
        {R"({"ZEVAFunctionID":1,a:1})", false},
        {R"({"ZEVAFunctionID":1,2:1})", false},
        {R"({"ZEVAFunctionID":1 "a":1})", false},
        {R"({"ZEVAFunctionID":1,"a":"\x41"})", false},
        {R"({"ZEVAFunctionID":1,"a":"\ud800"})", false},
        {R"({"ZEVAFunctionID":1,"a":NaN})", false},
        {R"({"ZEVAFunctionID":1,"a":+1})", false},
        {R"({"ZEVAFunctionID":1,"a":.5})", false},
        {R"({"ZEVAFunctionID":1,"a":tru})", false},
        {R"({"ZEVAFunctionID":1,"a":1} /* open)", true},
        {R"({"ZEVAFunctionID":1,"a":1}})", true},
        {R"({"ZEVAFunctionID":1,"a":01})", true},
        {R"({"ZEVAFunctionID":1,"a":1e999})", false},
        {R"({"ZEVAFunctionID":1,"a":-})", true},
        {R"({"ZEVAFunctionID":1,"a":"\u00e9\t"})", true},
        {"{\"ZEVAFunctionID\":1,\"a\":\"tab\there\"}", true},
        {R"({"ZEVAFunctionID":1,"a":{"b":[null,true,false,-1.5e-3]}})", true},
        {R"({"ZEVAFunctionID":1,"ZEVAFunctionID":1})", true},
        {"{\"ZEVAFunctionID\":1,\"a\":[" + std::string(900, '[') + std::string(900, ']') + "]}", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        Json::Value reference;
        // It stays false when the reader throws, as jsoncpp does for nesting past its stack limit,
        // so a throw counts as a refusal.
        bool classic = false;
        try {
            Json::Reader reader;
            classic = reader.parse(c.text, reference, false) && reference.isObject();
        } catch (const std::exception&) {
        }
        // This tells two failures apart: here the library disagrees with the table, and in the
        // next check the envelope, whose refusals carry ErrorTip, disagrees with the library.
        EXPECT_EQ(classic, c.served);
        Json::Value a = Ask(c.text);
        EXPECT_EQ(!a.isMember("ErrorTip"), classic) << a;
        if (classic) {
            EXPECT_EQ(a["RetVal"].asString(), "one");
        }
    }
}

// Each ID of the certificate control: its slot, its argument kinds in order ('s' text, 'i' long)
// and its result ('s' text, 'i' long, 'h' the success code).
struct ControlRow {
    int id;
    int slot;
    const char* args;
    char result;
};
// The slot is the ID plus 6 in every row, from 1 and 7 to 61 and 67. "ssis" for ID 14 means two
// texts, a long and a text. ID 2 is the only row with an 'h' result, and ID 62 is absent because
// it goes to AuxObject.
const ControlRow kControlRows[] = {
    {1, 7, "", 's'},       {2, 8, "s", 'h'},      {3, 9, "s", 'i'},     {4, 10, "", 's'},
    {5, 11, "s", 'i'},     {6, 12, "", 's'},      {7, 13, "", 's'},     {8, 14, "s", 's'},
    {9, 15, "s", 's'},     {10, 16, "si", 's'},   {11, 17, "ss", 's'},  {12, 18, "s", 'i'},
    {13, 19, "ss", 's'},   {14, 20, "ssis", 'i'}, {15, 21, "ss", 's'},  {16, 22, "sss", 'i'},
    {17, 23, "ss", 's'},   {18, 24, "ss", 's'},   {19, 25, "sss", 'i'}, {20, 26, "sss", 'i'},
    {21, 27, "ss", 's'},   {22, 28, "ss", 's'},   {23, 29, "ss", 's'},  {24, 30, "ss", 'i'},
    {25, 31, "si", 's'},   {26, 32, "ss", 's'},   {27, 33, "s", 'i'},   {28, 34, "si", 's'},
    {29, 35, "i", 's'},    {30, 36, "i", 'i'},    {31, 37, "ss", 's'},  {32, 38, "s", 's'},
    {33, 39, "sss", 's'},  {34, 40, "s", 's'},    {35, 41, "sss", 'i'}, {36, 42, "ss", 'i'},
    {37, 43, "ssss", 'i'}, {38, 44, "ss", 'i'},   {39, 45, "s", 's'},   {40, 46, "s", 's'},
    {41, 47, "s", 's'},    {42, 48, "sss", 'i'},  {43, 49, "ss", 'i'},  {44, 50, "sss", 'i'},
    {45, 51, "sss", 'i'},  {46, 52, "", 's'},     {47, 53, "ss", 'i'},  {48, 54, "is", 'i'},
    {49, 55, "ss", 'i'},   {50, 56, "sss", 'i'},  {51, 57, "ss", 's'},  {52, 58, "si", 's'},
    {53, 59, "ss", 's'},   {54, 60, "", 'i'},     {55, 61, "s", 's'},   {56, 62, "s", 's'},
    {57, 63, "", 'i'},     {58, 64, "ss", 's'},   {59, 65, "ss", 's'},  {60, 66, "", 's'},
    {61, 67, "", 'i'},
};

TEST_F(PluginFixture, EveryControlIdCallsItsSlotWithItsArgumentsInOrder) {
    // Every slot answers something of its own, so a wrong slot or result kind shows.
    Json::Value config;
    for (const ControlRow& r : kControlRows) {
        Json::Value& e = config["CertControl"]["slots"][std::to_string(r.slot)];
        // Slot 7 answers "r7" and slot 9 answers 90. The 'h' row gets no result of its own, so its
        // expected answer is the plain success code, 0.
        if (r.result == 's')
            e["result"] = "r" + std::to_string(r.slot);
        if (r.result == 'i')
            e["result"] = r.slot * 10;
    }
    Configure(config.toStyledString());
    for (CPluginDispatcher* d : {&plain, &tls}) {
        for (const ControlRow& r : kControlRows) {
            SCOPED_TRACE("ID " + std::to_string(r.id));
            components::StartRecording();
            // Five parameters always: those an ID does not take are ignored.
            std::string request = "{\"ZEVAFunctionID\":" + std::to_string(r.id);
            Texts expected;
            // Positions past the end of kinds are sent as texts. For ID 10, whose kinds are "si",
            // the request carries "a1", 101, "a3", "a4" and "a5".
            std::string kinds = r.args;
            for (int k = 0; k < 5; ++k) {
                bool integer = k < static_cast<int>(kinds.size()) ? kinds[k] == 'i' : false;
                request += ",\"parameterValue" + std::to_string(k + 1) + "\":";
                if (integer) {
                    request += std::to_string(100 + k);
                    expected.push_back("i:" + std::to_string(100 + k));
                } else {
                    request += "\"a" + std::to_string(k + 1) + "\"";
                    expected.push_back("s:a" + std::to_string(k + 1));
                }
            }
            // Drops the entries for parameters the ID ignores, so ID 10 keeps "s:a1" and "i:101".
            // No row takes more than four arguments, so the list is never lengthened.
            expected.resize(kinds.size());
            Json::Value a = Ask(*d, request + "}");

            auto calls = components::RecordedCalls();
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].component, "CertControl");
            EXPECT_EQ(calls[0].slot, r.slot);
            EXPECT_EQ(Describe(calls[0].in), expected);
            EXPECT_EQ(a["ZEVAFunctionID"].asInt(), r.id);
            EXPECT_FALSE(a.isMember("ErrMsg")) << a;
            // The comparison is between JSON values, so the kind counts too: 90 sent back as the
            // text "90" would fail.
            Json::Value want = r.result == 's'   ? Json::Value("r" + std::to_string(r.slot))
                               : r.result == 'i' ? Json::Value(r.slot * 10)
                                                 : Json::Value(0);
            EXPECT_EQ(a["RetVal"], want);
        }
    }
}

struct StatelessCase {
    std::string config;  // CertControl section
    std::string request;
    int calledSlot;  // 0: nothing called
    Texts in;
    Json::Value retVal;
    bool failure;
};

TEST_F(PluginFixture, StatelessArgumentsResultsAndFailures) {
    // The sign of hr decides the outcome. A negative one fails even when a result is set, so
    // "lost" never reaches the answer, while 1 is a success and becomes the RetVal of ID 2. The
    // value 2147483648 is one past the largest signed 32-bit number.
    const StatelessCase cases[] = {
        // Missing parameters are empty texts and zeros, never "Missing Parameter".
        {"{}", R"({"ZEVAFunctionID":10,"parameterValue1":"p"})", 16, {"s:p", "i:0"}, "", false},
        {"{}", R"({"ZEVAFunctionID":8,"parameterValue1":null})", 14, {"s:"}, "", false},
        // Fractions are cut toward zero; true and false are texts where text is wanted.
        {"{}", R"({"ZEVAFunctionID":30,"parameterValue1":12.7})", 36, {"i:12"}, 0, false},
        {"{}", R"({"ZEVAFunctionID":30,"parameterValue1":-12.7})", 36, {"i:-12"}, 0, false},
        {"{}", R"({"ZEVAFunctionID":8,"parameterValue1":true})", 14, {"s:true"}, "", false},
        // A value of the wrong kind or range: nothing is called.
        {"{}",
         R"({"ZEVAFunctionID":14,"parameterValue1":"a","parameterValue2":"b","parameterValue3":"7"})",
         0,
         {},
         "",
         true},
        {"{}", R"({"ZEVAFunctionID":8,"parameterValue1":5})", 0, {}, "", true},
        {"{}", R"({"ZEVAFunctionID":30,"parameterValue1":2147483648})", 0, {}, "", true},
        {"{}", R"({"ZEVAFunctionID":8,"parameterValue1":{"a":1}})", 0, {}, "", true},
        // A NULL text is "", a failing call is the failure answer, a success code is the answer.
        {R"({"slots":{"7":{"result":null}}})", R"({"ZEVAFunctionID":1})", 7, {}, "", false},
        {R"({"slots":{"7":{"hr":-2147467259,"result":"lost"}}})", R"({"ZEVAFunctionID":1})", 7, {}, "", true},
        {R"({"slots":{"8":{"hr":1}}})", R"({"ZEVAFunctionID":2})", 8, {"s:"}, 1, false},
        {R"({"slots":{"8":{"hr":-2147024809}}})", R"({"ZEVAFunctionID":2})", 8, {"s:"}, "", true},
    };
    for (const StatelessCase& c : cases) {
        SCOPED_TRACE(c.request + " with " + c.config);
        Configure("{\"CertControl\":" + c.config + "}");
        components::StartRecording();
        Json::Value a = Ask(c.request);
        auto calls = components::RecordedCalls();
        // The arguments are converted before the call, so one that does not fit must keep the
        // whole call from happening.
        if (c.calledSlot == 0) {
            EXPECT_TRUE(calls.empty());
        } else {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].slot, c.calledSlot);
            EXPECT_EQ(Describe(calls[0].in), c.in);
        }
        // After a failure RetVal is the empty text, even for IDs 14 and 30, whose result is a
        // number. After a success with no result set it is "" for a text and 0 for a long.
        EXPECT_EQ(a["RetVal"], c.retVal);
        EXPECT_EQ(a.isMember("ErrMsg"), c.failure) << a;
    }
}

TEST_F(PluginFixture, FailingComponentCallNamesItsErrorCode) {
    Configure(R"({"CertControl":{"slots":{"7":{"hr":-2147467259}}}})");
    Json::Value a = Ask(R"({"ZEVAFunctionID":1})");
    EXPECT_EQ(a["ZEVAFunctionID"].asInt(), 1);
    // The message gives the code in hexadecimal: -2147467259 + 4294967296 = 2147500037, which is
    // 0x80004005.
    EXPECT_THAT(a["ErrMsg"].asString(), ::testing::HasSubstr("0x80004005"));
}

TEST_F(PluginFixture, MissingCertificateControlGivesTheFailureAnswer) {
    plain.SetCertControl(nullptr);
    components::StartRecording();
    Json::Value a = Ask(R"({"ZEVAFunctionID":4})");
    EXPECT_EQ(a["RetVal"].asString(), "");
    EXPECT_FALSE(a["ErrMsg"].asString().empty());
    EXPECT_EQ(a["ZEVAFunctionID"].asInt(), 4);
}

// ID 62 is served by an object created for the request, not by the certificate control.
// LiveObjects back at live_before_ shows that nothing is left behind, after a success and after a
// failed creation alike.
TEST_F(PluginFixture, AuxiliaryObjectLivesForOneRequestOnThePlainPortOnly) {
    Configure(R"({"AuxObject":{"slots":{"16":{"result":"aux"}}}})");
    const std::string request = R"({"ZEVAFunctionID":62,"parameterValue1":"x","parameterValue2":"y"})";
    Json::Value a = Ask(request);
    EXPECT_EQ(a["RetVal"].asString(), "aux");
    auto calls = CallsTo("AuxObject", 16);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(Describe(calls[0].in), (Texts{"s:x", "s:y"}));
    EXPECT_EQ(components::LiveObjects(), live_before_);

    // The TLS port has no ID 62, nor 216 and 219.
    for (int id : {62, 216, 219}) {
        Json::Value t = Ask(tls, "{\"ZEVAFunctionID\":" + std::to_string(id) + R"(,"icx_guid":"x"})");
        EXPECT_EQ(t["ErrMsg"].asString(), "Invalid FunctionID") << id;
        EXPECT_EQ(t["RetVal"].asString(), "");
        EXPECT_EQ(t["ZEVAFunctionID"].asInt(), id);
    }
    // The count has not moved, so the refused TLS requests called nothing on the object.
    EXPECT_EQ(CallsTo("AuxObject", 16).size(), 1u);

    // An auxiliary class that cannot be created.
    com::SetCreationFails(CLSID_AuxObject, true);
    a = Ask(request);
    com::SetCreationFails(CLSID_AuxObject, false);
    EXPECT_EQ(a["RetVal"].asString(), "");
    EXPECT_FALSE(a["ErrMsg"].asString().empty());
    EXPECT_EQ(components::LiveObjects(), live_before_);
}

TEST_F(PluginFixture, TextCrossesAsUtf8AndUtf16Unchanged) {
    // "乗" is 0x81 0x5C in GBK, its trail byte a backslash; U+1F600 has no GBK form at all.
    const std::string texts[] = {"证书\xE4\xB9\x97", "x\xF0\x9F\x98\x80", "a\"b\\c/d"};
    for (const std::string& t : texts) {
        SCOPED_TRACE(t);
        Json::Value config;
        // ID 8 takes a text and returns one through slot 14, so a single request carries t both
        // ways: UTF-8 in the JSON, UTF-16 in the call.
        config["CertControl"]["slots"]["14"]["result"] = t;
        Configure(config.toStyledString());
        components::StartRecording();
        Json::Value request;
        request["ZEVAFunctionID"] = 8;
        request["parameterValue1"] = t;
        std::string raw;
        Json::StreamWriterBuilder w;
        w["emitUTF8"] = true;
        w["indentation"] = "";
        Json::Value a = Ask(plain, Json::writeString(w, request), &raw);
        auto calls = CallsTo("CertControl", 14);
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_EQ(calls[0].in.size(), 1u);
        // The argument is checked in UTF-16 itself, where U+1F600 must arrive as the pair D83D
        // DE00.
        EXPECT_EQ(std::get<com::BSTR>(calls[0].in[0]), platform::Utf8ToUtf16(t));
        EXPECT_EQ(a["RetVal"].asString(), t);
    }
}

TEST_F(PluginFixture, ChineseResultIsCountedInUtf8Bytes) {
    Configure(R"({"CertControl":{"slots":{"7":{"result":"中文证书"}}}})");
    PluginAnswer a = plain.HandleRequest(R"({"ZEVAFunctionID":1})", "HTTP/1.1");
    EXPECT_THAT(a.body, ::testing::HasSubstr("\"RetVal\" : \"中文证书\","));
    // 12 bytes for the four characters; the rest as the golden answer's lines.
    EXPECT_EQ(a.body.size(), 2u + std::string("   \"RetVal\" : \"中文证书\",\n").size() + 24u + 2u);
    // The body is 2 + 30 + 24 + 2 = 58 bytes. Counting each of the four characters as one would
    // announce 50, and a client would stop reading eight bytes early.
    EXPECT_THAT(a.header,
                ::testing::HasSubstr("\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\n"));
}

}  // namespace
}  // namespace zeva::test

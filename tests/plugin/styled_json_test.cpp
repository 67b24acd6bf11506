// The styled answer writer: layout, member order and escapes.
#include <gtest/gtest.h>
#include <json/json.h>

#include "plugin/StyledJson.h"

namespace {

TEST(StyledJson, EscapesOnlyQuoteBackslashAndControlBytes) {
    // The length of 3 keeps the final zero byte, at which a plain literal would end. Hex digits in
    // the expected escapes are upper case, and both the slash and 0x7f stay unescaped.
    const std::pair<std::string, std::string> cases[] = {
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x01\x1f\x00", 3), R"("\u0001\u001F\u0000")"},
        {"a/b\x7f", "\"a/b\x7f\""},
        {"证书\xB0", "\"证书\xB0\""},  // bytes of 0x80 and above pass as they are
    };
    for (const auto& [text, quoted] : cases)
        EXPECT_EQ(QuoteJsonString(text), quoted);
}

TEST(StyledJson, SortsMembersByBytesAndIndentsByThree) {
    Json::Value v(Json::objectValue);
    v["b"] = -1;
    // The largest 32-bit unsigned value must print as 4294967295; passing through a signed int
    // would turn it into -1.
    v["B"] = Json::UInt(4294967295u);
    v["\xE4\xB8\xAD"] = true;  // after every ASCII name
    v["a"]["z"] = Json::Value();
    v["a"]["y"] = Json::Value(Json::objectValue);
    // Appending turns the new null member into an array, which is expected on one line, unlike the
    // object under "a".
    v["list"].append(1);
    v["list"].append("x");
    EXPECT_EQ(WriteStyledJson(v),
              "{\n"
              "   \"B\" : 4294967295,\n"
              "   \"a\" : {\n"
              "      \"y\" : {},\n"
              "      \"z\" : null\n"
              "   },\n"
              "   \"b\" : -1,\n"
              "   \"list\" : [ 1, \"x\" ],\n"
              "   \"\xE4\xB8\xAD\" : true\n"
              "}\n");
    // An empty object stays on one line but still ends with a newline.
    EXPECT_EQ(WriteStyledJson(Json::Value(Json::objectValue)), "{}\n");
}

}  // namespace

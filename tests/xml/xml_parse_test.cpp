#include <gtest/gtest.h>

#include <string>

#include "foundation/XmlDocument.h"
#include "tests/xml/XmlTableCheck.h"

namespace {

using R = XmlElementRecord;

// The table of the element at the top level with the given index (0 = first).
const XmlElementRecord* TopLevel(const CXmlDocument& doc, int index) {
    uint32_t pos = doc.Record(0)->firstChild;
    while (pos && index-- > 0)
        pos = doc.Record(pos)->nextSibling;
    return pos ? doc.Record(pos) : nullptr;
}

TEST(XmlParse, ResultTextsAndWellFormedness) {
    struct Case {
        const char* text;
        bool wellFormed;
        const char* result;
    };
    const Case cases[] = {
        {"", false, "Empty document"},
        {"<?xml version=\"1.0\"?><!-- c --><a/>", true, ""},
        {"<a x='1>2' y=\"'\">t</a>", true, ""},
        {"<a'>'/>", true, ""},  // quotes count from the byte after "<"
        {"<!DOCTYPE r [<!ELEMENT r ANY><!-- > --><?p > ?>]><r/>", true, ""},
        {"<a></a><b/>", false, "Root element has sibling"},
        {"<a><b></a>", false, "End tag 'a' at offset 7 does not match start tag 'b' at offset 3"},
        {"<a><b><c/></b>", false, "Root element has sibling"},
        {"<a></b></a>", false, "No start tag for end tag 'b' at offset 3"},
        {"<a>x</a", false, "Element end tag at offset 4 unterminated"},
        {"<1a/>", false, "No root element"},
        {"just text", false, "No root element"},
        {"<a b=1/>", false, "Element 'a' at offset 0 not ended"},
        {"<a/ >", false, "Element 'a' at offset 0 not ended"},
        {"<a><1/></a>", false, "Incorrect tag name character at offset 3"},
        {"<a><!- x --></a>", false, "Incorrect comment tag at offset 3"},
        {"<a><!X></a>", false, "Incorrect ! tag at offset 3"},
        {"<a><![X[y]]></a>", false, "Incorrect tag at offset 3"},
        {"<!DOCTYPE r [<!ELEMENT r ANY><1>]><r/>", false, "Incorrect tag name character at offset 28"},
        {"<a><", false, "tag at offset 3 unterminated"},
        {"<r><a x='>'", false, "Element tag at offset 3 unterminated"},
        {"<a><?pi x", false, "Processing instruction at offset 3 unterminated"},
        {"<a><!-- x", false, "Comment at offset 3 unterminated"},
        {"<a><![CDATA[x", false, "CDATA Section at offset 3 unterminated"},
        {"<!DOCTYPE r [<!ELEMENT r ANY>", false, "No root element"},
        {"<a><!DOCTYPE r [", false, "Doctype at offset 3 unterminated"},
    };
    for (const Case& c : cases) {
        CXmlDocument doc(c.text);
        EXPECT_EQ(doc.IsWellFormed(), c.wellFormed) << c.text;
        EXPECT_EQ(doc.GetResult(), c.result) << c.text;
    }
}

TEST(XmlParse, RepairsTheElementStructure) {
    {
        CXmlDocument doc("<?xml version=\"1.0\"?><!-- c --><a/>");
        ASSERT_NE(TopLevel(doc, 0), nullptr);
        EXPECT_EQ(TopLevel(doc, 0)->length, 4u);
        // The declaration and the comment take no record: the root's and a's are the only ones.
        EXPECT_NE(doc.Record(1), nullptr);
        EXPECT_EQ(doc.Record(2), nullptr);
    }
    {
        CXmlDocument doc("<a></a><b/>");
        EXPECT_EQ(TopLevel(doc, 0)->depth, 0u);
        EXPECT_EQ(TopLevel(doc, 1)->depth, 0u);
    }
    {
        // b loses its end tag; a is closed by "</a>" and spans the whole text.
        CXmlDocument doc("<a><b></a>");
        const R* a = TopLevel(doc, 0);
        EXPECT_EQ(a->length, 10u);
        const R* b = doc.Record(a->firstChild);
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(b->flags & R::kNoEndTag);
        EXPECT_EQ(b->length, 3u);
        EXPECT_EQ(b->endTagLength, 0u);
    }
    {
        // a is not ended: it ends with its start tag and its child b follows it at the top level.
        CXmlDocument doc("<a><b><c/></b>");
        const R* a = TopLevel(doc, 0);
        EXPECT_TRUE(a->flags & R::kNoEndTag);
        EXPECT_EQ(a->length, 3u);
        EXPECT_EQ(a->firstChild, 0u);
        const R* b = TopLevel(doc, 1);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->start, 3u);
        EXPECT_EQ(b->length, 11u);
        EXPECT_EQ(b->depth, 0u);
        EXPECT_EQ(doc.Record(b->firstChild)->depth, 1u);
        EXPECT_TRUE(doc.Record(0)->flags & R::kIllFormed);
    }
    {
        CXmlDocument doc("<a></b></a>");
        const R* a = TopLevel(doc, 0);
        EXPECT_EQ(a->length, 11u);
        EXPECT_EQ(a->endTagLength, 4u);
        EXPECT_TRUE(a->flags & R::kErrorInside);
    }
    {
        // An error inside an element that is then closed for want of an end tag moves to its parent.
        CXmlDocument doc("<r><a><!X></r>");
        const R* r = TopLevel(doc, 0);
        EXPECT_TRUE(r->flags & R::kErrorInside);
        EXPECT_FALSE(doc.Record(r->firstChild)->flags & R::kErrorInside);
    }
}

TEST(XmlParse, FirstChildAndSiblingLinksHoldAfterRepairs) {
    // The first child names the last one as its previous sibling; only it has the first-child flag.
    CXmlDocument doc("<r><a><b/><c/><d></r>");
    zeva::test::ExpectTableMatchesText(doc);
    const R* r = TopLevel(doc, 0);
    std::vector<std::string> names;
    uint32_t last = 0;
    for (uint32_t p = r->firstChild; p; p = doc.Record(p)->nextSibling) {
        names.push_back(doc.GetTagName(p));
        EXPECT_EQ(doc.Record(p)->parent, doc.Record(0)->firstChild);
        EXPECT_EQ((doc.Record(p)->flags & R::kFirstChild) != 0, p == r->firstChild);
        last = p;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(doc.Record(r->firstChild)->prevSibling, last);
}

TEST(XmlParse, LongNamesDeepNestingAndManyElementsFit) {
    // A start tag longer than 1023 bytes and nesting deeper than 65535 levels keep exact values.
    const std::string name(2000, 'n');
    CXmlDocument longName(("<" + name + "></" + name + ">").c_str());
    EXPECT_TRUE(longName.IsWellFormed());
    EXPECT_EQ(TopLevel(longName, 0)->endTagLength, 2003u);
    EXPECT_EQ(longName.GetTagName(longName.Record(0)->firstChild), name);

    const int depth = 70000;
    std::string deep;
    for (int i = 0; i < depth; ++i)
        deep += "<a>";
    for (int i = 0; i < depth; ++i)
        deep += "</a>";
    CXmlDocument nested(deep.c_str());
    EXPECT_TRUE(nested.IsWellFormed());
    ASSERT_NE(nested.Record(depth), nullptr);
    EXPECT_EQ(nested.Record(depth)->depth, uint32_t(depth - 1));
    EXPECT_EQ(nested.Record(depth + 1), nullptr);

    // Unclosed, they all end up side by side at the top level.
    CXmlDocument unclosed(deep.substr(0, 3 * depth).c_str());
    EXPECT_EQ(unclosed.GetResult(), "Root element has sibling");
    int count = 0;
    for (uint32_t p = unclosed.Record(0)->firstChild; p; p = unclosed.Record(p)->nextSibling) {
        EXPECT_EQ(unclosed.Record(p)->depth, 0u);
        ++count;
    }
    EXPECT_EQ(count, depth);

    // More elements than one page of records holds.
    std::string many = "<r>";
    for (int i = 0; i < 70000; ++i)
        many += "<e/>";
    many += "<last/></r>";
    CXmlDocument big(many.c_str());
    ASSERT_TRUE(big.IsWellFormed());
    ASSERT_TRUE(big.FindElement("r"));
    ASSERT_TRUE(big.EnterElement());
    ASSERT_TRUE(big.FindElement("last"));
    EXPECT_GT(big.GetCurrentPos(), 65536u);
    EXPECT_EQ(big.Record(big.GetCurrentPos())->start, 3u + 4u * 70000u);
    EXPECT_EQ(big.GetElementPath(big.GetCurrentPos()), "/r/last");
}

TEST(XmlParse, ParseAgainJoinsThePriorResult) {
    CXmlDocument doc("<a/><b/>");
    EXPECT_FALSE(doc.Parse());
    EXPECT_EQ(doc.GetResult(), "Root element has sibling, Root element has sibling");
    doc.SetDocument("<a/>");
    EXPECT_EQ(doc.GetResult(), "");

    CXmlDocument copy;
    copy = doc;
    EXPECT_TRUE(copy.FindElement("a"));
    EXPECT_EQ(copy.GetDoc(), "<a/>");
}

}  // namespace

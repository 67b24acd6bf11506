/*
 * Edits CXmlDocument objects step by step and compares the whole text, or a telling part of it,
 * with what each edit should leave. ExpectTableMatchesText then parses that text afresh and
 * compares element tables, which catches offsets or links an edit failed to move. The steps of a
 * test depend on each other: every edit acts at the position the calls before it left, so a step
 * added or dropped changes what later ones touch. A false result does not always mean an unchanged
 * document: some calls refuse outright, others insert the markup and report that it is ill-formed.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/Util.h"
#include "foundation/XmlDocument.h"
#include "tests/support/TestSupport.h"
#include "tests/xml/XmlTableCheck.h"

namespace {

using zeva::test::ExpectTableMatchesText;
using X = CXmlDocument;

TEST(XmlEdit, OpensAnEmptyParent) {
    CXmlDocument doc("<a/>");
    ASSERT_TRUE(doc.FindElement("a"));
    // The empty tag <a/> has no inside, so it is split into <a> and </a> before the child goes in.
    // The parent stays current and the new element becomes its current child, hence GetChildPos
    // below.
    ASSERT_TRUE(doc.AddElement("b", nullptr, X::MNF_CHILD));
    EXPECT_EQ(doc.GetDoc(), "<a>\r\n<b/>\r\n</a>");
    EXPECT_EQ(doc.GetTagName(doc.GetChildPos()), "b");
    ExpectTableMatchesText(doc);
}

TEST(XmlEdit, BuildsADocumentStepByStep) {
    CXmlDocument doc("");
    ASSERT_TRUE(doc.AddElement("root"));
    EXPECT_EQ(doc.GetDoc(), "<root/>\r\n");
    // Text is escaped on the way in: < and & become references, while the apostrophes stay as they
    // are.
    ASSERT_TRUE(doc.AddElement("item", "a<b & 'c'", X::MNF_CHILD));
    ASSERT_TRUE(doc.AddElement("item", 2, X::MNF_CHILD));
    // MNF_INSERT places the element before the current child, which is the item just added, so it
    // lands between the two items. MNF_WITHXHTMLSPACE writes the blank before the slash.
    ASSERT_TRUE(doc.AddElement("first", nullptr, X::MNF_CHILD | X::MNF_INSERT | X::MNF_WITHXHTMLSPACE));
    EXPECT_EQ(doc.GetDoc(),
              "<root>\r\n<item>a&lt;b &amp; 'c'</item>\r\n<first />\r\n<item>2</item>\r\n</root>\r\n");
    ExpectTableMatchesText(doc);

    // The first value holds a quote and a <, so the third call replaces it whole only if its true
    // end is found. v is rewritten in place and keeps its position before n.
    ASSERT_TRUE(doc.SetAttribute(doc.GetCurrentPos(), "v", "x\"y<"));
    ASSERT_TRUE(doc.SetAttribute(doc.GetCurrentPos(), "n", 7));
    ASSERT_TRUE(doc.SetAttribute(doc.GetCurrentPos(), "v", "z"));
    // 18 characters of start tag and 2 of line break make the 20 compared.
    EXPECT_EQ(doc.GetDoc().substr(0, 20), "<root v=\"z\" n=\"7\">\r\n");
    EXPECT_EQ(doc.GetAttribute("n"), "7");
    ExpectTableMatchesText(doc);

    // Text with CDATA, references kept, and the forms without end tag.
    ASSERT_TRUE(doc.EnterElement());
    // EnterElement makes the current child, first, the current element, and the search goes on
    // behind it. It therefore finds the item holding 2, which is why ref and open end up last in
    // root.
    ASSERT_TRUE(doc.FindElement("item"));
    // A CDATA section cannot contain ]]>, so the text is cut between ]] and > into two sections;
    // GetText joins them again.
    ASSERT_TRUE(doc.SetText(doc.GetCurrentPos(), "x]]>y", X::MNF_WITHCDATA));
    EXPECT_EQ(doc.GetElementContent(doc.GetCurrentPos()), "<![CDATA[x]]]]><![CDATA[>y]]>");
    EXPECT_EQ(doc.GetText(), "x]]>y");
    // MNF_WITHREFS leaves &amp; and &#65; alone, but the & that starts no reference is still
    // escaped.
    ASSERT_TRUE(doc.AddElement("ref", "&amp; &#65; & x", X::MNF_WITHREFS | X::MNF_WITHNOLINES));
    EXPECT_EQ(doc.GetElementContent(doc.GetCurrentPos()), "&amp; &#65; &amp; x");
    ASSERT_TRUE(doc.AddElement("open", nullptr, X::MNF_WITHNOEND));
    EXPECT_FALSE(doc.AddElement("bad", "text", X::MNF_WITHNOEND));
    // The refused call left open current. Taking a child gives open the end tag it was written
    // without, so it now reads <open><inside/></open>.
    ASSERT_TRUE(doc.AddElement("inside", nullptr, X::MNF_CHILD | X::MNF_WITHNOLINES));
    EXPECT_NE(doc.GetDoc().find("</ref>\r\n<open><inside/></open>\r\n</root>"), std::string::npos)
        << doc.GetDoc();
    ExpectTableMatchesText(doc);
}

TEST(XmlEdit, RefusesEditsThatWouldBreakTheMarkup) {
    CXmlDocument doc("<r><a><b/></a></r>");
    const std::string before = doc.GetDoc();
    EXPECT_FALSE(doc.AddElement("c", nullptr, X::MNF_CHILD));  // no current element
    ASSERT_TRUE(doc.FindElement("r"));
    EXPECT_FALSE(doc.AddElement("1x"));
    EXPECT_FALSE(doc.AddElement("a b"));
    EXPECT_FALSE(doc.SetAttribute(doc.GetCurrentPos(), "x>y", "1"));
    // Position 0 is no element, so there is no tag or text to change.
    EXPECT_FALSE(doc.SetAttribute(0, "x", "1"));
    // r holds the element a, which new text would overwrite.
    EXPECT_FALSE(doc.SetText(doc.GetCurrentPos(), "has children"));
    EXPECT_FALSE(doc.SetText(0, "x"));
    // Each of these strings holds the very characters that end its node, so the rest would spill
    // out as markup of its own.
    EXPECT_FALSE(doc.AddNode(X::MNT_CDATA_SECTION, "x]]>y"));
    EXPECT_FALSE(doc.AddNode(X::MNT_PROCESSING_INSTRUCTION, "p ?> <z>"));
    EXPECT_FALSE(doc.AddNode(X::MNT_COMMENT, "a --> <z>"));
    EXPECT_FALSE(doc.AddNode(X::MNT_ELEMENT, "e><z"));
    EXPECT_FALSE(doc.AddNode(X::MNT_LONE_END_TAG, "r"));
    EXPECT_FALSE(doc.AddNode(3, "x"));
    // One comparison covers all the refusals above: a call that changed the text before returning
    // false would show here.
    EXPECT_EQ(doc.GetDoc(), before);
}

TEST(XmlEdit, NodesAreInsertedAndRewrittenInPlace) {
    CXmlDocument doc("<r><!--c--><x/></r>");
    ASSERT_TRUE(doc.FindElement("r"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_EQ(doc.FindNode(X::MNT_COMMENT), X::MNT_COMMENT);
    // After a node that stands before the level's first element: the new element comes first.
    ASSERT_TRUE(doc.AddElement("y", nullptr, X::MNF_WITHNOLINES));
    EXPECT_EQ(doc.GetDoc(), "<r><!--c--><y/><x/></r>");
    ExpectTableMatchesText(doc);

    ASSERT_TRUE(doc.AddNode(X::MNT_TEXT, "1<2"));
    ASSERT_TRUE(doc.AddNode(X::MNT_PROCESSING_INSTRUCTION, "pi k='v'"));
    // Attributes of an instruction can be set as well; the rewritten value gets double quotes in
    // place of the single ones.
    ASSERT_TRUE(doc.SetAttribute(doc.GetCurrentPos(), "k", "w"));
    EXPECT_EQ(doc.GetAttribute(doc.GetCurrentPos(), "k"), "w");
    ASSERT_TRUE(doc.AddNode(X::MNT_ELEMENT, "e a='1'"));
    // Elements go in without line breaks, right after the instruction and before its own.
    EXPECT_EQ(doc.GetDoc(), "<r><!--c--><y/>1&lt;2<?pi k=\"w\"?><e a='1'/>\r\n<x/></r>");
    ExpectTableMatchesText(doc);

    // The position is inside r, where a search for r would find nothing, so it has to start again
    // from the top.
    doc.ResetPosition();
    ASSERT_TRUE(doc.FindElement("r"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_EQ(doc.FindNode(X::MNT_COMMENT), X::MNT_COMMENT);
    // The longer comment shifts everything behind it, so the table check at the end also tests
    // that the offsets of the later elements moved along.
    ASSERT_TRUE(doc.SetText(doc.GetCurrentPos(), "longer comment"));
    EXPECT_EQ(doc.GetText(doc.GetCurrentPos()), "longer comment");
    ASSERT_TRUE(doc.AddNode(X::MNT_CDATA_SECTION, "d", X::MNF_INSERT));
    // rfind with position 0 tests only how the text begins.
    EXPECT_EQ(doc.GetDoc().rfind("<r><![CDATA[d]]><!--longer comment--><y/>", 0), 0u) << doc.GetDoc();
    ExpectTableMatchesText(doc);
}

TEST(XmlEdit, SubDocumentsAndContent) {
    CXmlDocument doc("<r>\r\n<a/>\r\n</r>");
    ASSERT_TRUE(doc.FindElement("r"));
    ASSERT_TRUE(doc.FindChildElement("a"));
    // The blanks around the sub-document are dropped, while its own markup, single quotes
    // included, goes in unchanged.
    EXPECT_TRUE(doc.AddSubDocument("  <s k='1'><t/></s>  ", X::MNF_CHILD));
    EXPECT_EQ(doc.GetDoc(), "<r>\r\n<a/>\r\n<s k='1'><t/></s>\r\n</r>");
    EXPECT_EQ(doc.GetTagName(doc.GetChildPos()), "s");
    ExpectTableMatchesText(doc);

    EXPECT_FALSE(doc.AddSubDocument("<x/><y/>", X::MNF_CHILD));  // inserted, but two elements
    // The first of the two elements becomes the current child, so <bad> then lands between x and
    // y.
    EXPECT_EQ(doc.GetTagName(doc.GetChildPos()), "x");
    EXPECT_FALSE(doc.AddSubDocument("<bad>", X::MNF_CHILD));  // as given, without line breaks
    EXPECT_EQ(doc.GetDoc(), "<r>\r\n<a/>\r\n<s k='1'><t/></s>\r\n<x/><bad><y/>\r\n</r>");
    ExpectTableMatchesText(doc);

    CXmlDocument content("<r><a>old<b/></a><z/></r>");
    ASSERT_TRUE(content.FindElement("r"));
    ASSERT_TRUE(content.EnterElement());
    ASSERT_TRUE(content.FindElement("a"));
    EXPECT_TRUE(content.SetElementContent("<p>1</p>text<q/>"));
    EXPECT_EQ(content.GetDoc(), "<r><a><p>1</p>text<q/></a><z/></r>");
    ExpectTableMatchesText(content);
    EXPECT_FALSE(content.SetElementContent("<p></x>"));
    // The table check compares only the kNoEndTag flag, so the error mark is tested by itself. It
    // also shows that the false result above did not leave the element untouched.
    EXPECT_TRUE(content.Record(content.GetCurrentPos())->flags & XmlElementRecord::kErrorInside);
    // Empty content leaves the pair <a></a>; it does not fold back into <a/>.
    EXPECT_TRUE(content.SetElementContent(""));
    EXPECT_EQ(content.GetDoc(), "<r><a></a><z/></r>");
    ExpectTableMatchesText(content);
    ASSERT_TRUE(content.FindElement("z"));
    EXPECT_TRUE(content.SetElementContent("<in/>"));
    EXPECT_EQ(content.GetDoc(), "<r><a></a><z><in/></z></r>");
    ExpectTableMatchesText(content);
}

TEST(XmlEdit, Removal) {
    CXmlDocument doc("<r>\r\n  <a/>\r\n  <b><c/></b>\r\n  <d/>\r\n</r>");
    ASSERT_TRUE(doc.FindElement("r"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.FindElement("b"));
    // An element goes together with the white space behind it, while the indent before it stays.
    // Removing b therefore leaves no blank line, and removing d as the last child leaves "<r>\r\n
    // </r>".
    ASSERT_TRUE(doc.RemoveElement());
    EXPECT_EQ(doc.GetDoc(), "<r>\r\n  <a/>\r\n  <d/>\r\n</r>");
    EXPECT_EQ(doc.GetTagName(), "a");  // the previous sibling
    ExpectTableMatchesText(doc);
    ASSERT_TRUE(doc.RemoveElement());
    // a had no previous sibling, so no element is current any more.
    EXPECT_EQ(doc.GetCurrentPos(), 0u);
    ASSERT_TRUE(doc.LeaveElement());
    ASSERT_TRUE(doc.FindChildElement("d"));
    ASSERT_TRUE(doc.RemoveChildElement());
    EXPECT_EQ(doc.GetDoc(), "<r>\r\n  </r>");
    ExpectTableMatchesText(doc);

    // Exactly the bytes of the node; the node before it becomes current.
    CXmlDocument nodes("<r>t<!--c--><e/> </r>");
    ASSERT_TRUE(nodes.FindElement("r"));
    ASSERT_TRUE(nodes.EnterElement());
    ASSERT_TRUE(nodes.FindElement("e"));
    ASSERT_TRUE(nodes.RemoveNode());
    EXPECT_EQ(nodes.GetDoc(), "<r>t<!--c--> </r>");
    EXPECT_EQ(nodes.GetNodeName(), "#comment");
    // With the comment gone, t and the blank behind it stand side by side and read as one text
    // node.
    ASSERT_TRUE(nodes.RemoveNode());
    EXPECT_EQ(nodes.GetDoc(), "<r>t </r>");
    EXPECT_EQ(nodes.GetNodeName(), "#text");
    ExpectTableMatchesText(nodes);

    // Removing the stray end tag mends the parent.
    CXmlDocument stray("<a>x</b>y</a>");
    ASSERT_TRUE(stray.FindElement("a"));
    ASSERT_TRUE(stray.Record(stray.GetCurrentPos())->flags & XmlElementRecord::kErrorInside);
    ASSERT_TRUE(stray.EnterElement());
    ASSERT_EQ(stray.FindNode(X::MNT_LONE_END_TAG), X::MNT_LONE_END_TAG);
    ASSERT_TRUE(stray.RemoveNode());
    EXPECT_EQ(stray.GetDoc(), "<a>xy</a>");
    // The position is still inside a, so its record is reached through the parent.
    EXPECT_FALSE(stray.Record(stray.GetParentPos())->flags & XmlElementRecord::kErrorInside);
}

TEST(XmlFiles, LoadAndSaveRoundTrip) {
    zeva::test::ScopedFolderMap map;
    const std::string bytes =
        "<?xml version=\"1.0\"?>\r\n<Provider>\r\n\t<Vendor Name=\"中\"/>\r\n</Provider>\r\n";
    zeva::test::WriteFile(map.program() / "config" / "provider.xml", bytes);

    CXmlDocument doc;
    // The file was written as config/provider.xml; capitals and backslashes in the path must still
    // lead to it.
    ASSERT_TRUE(doc.Load(CUtil::GetModuleFolder() + "Config\\Provider.xml"));
    // The count is in bytes, not characters: 中 takes three in UTF-8.
    EXPECT_EQ(doc.GetResult(), std::to_string(bytes.size()) + " bytes");
    EXPECT_EQ(doc.GetDoc(), bytes);
    ASSERT_TRUE(doc.FindElement("Provider"));
    ASSERT_TRUE(doc.FindChildElement("Vendor"));
    EXPECT_EQ(doc.GetAttribute(doc.GetChildPos(), "Name"), "中");

    const std::string copy = CUtil::GetModuleFolder() + "config\\copy.xml";
    ASSERT_TRUE(doc.Save(copy));
    EXPECT_EQ(doc.GetResult(), std::to_string(bytes.size()) + " bytes");
    EXPECT_EQ(zeva::test::ReadFile(map.program() / "config" / "copy.xml"), bytes);

    zeva::test::WriteFile(map.program() / "two.xml", "<a/><b/>");
    // A second top element makes Load return false, yet the text has been taken over, as the
    // GetDoc check after the missing file shows.
    EXPECT_FALSE(doc.Load(CUtil::GetModuleFolder() + "two.xml"));
    EXPECT_EQ(doc.GetResult(), "8 bytes, Root element has sibling");

    // A missing file leaves the document as it was; the result names the error.
    EXPECT_FALSE(doc.Load(CUtil::GetModuleFolder() + "missing.xml"));
    EXPECT_EQ(doc.GetResult(), "No such file or directory");
    EXPECT_EQ(doc.GetDoc(), "<a/><b/>");
    // Save does not create missing folders.
    EXPECT_FALSE(doc.Save(CUtil::GetModuleFolder() + "no\\such\\folder.xml"));
    EXPECT_EQ(doc.GetResult(), "No such file or directory");
    EXPECT_FALSE(doc.Load(CUtil::GetModuleFolder() + "..\\outside.xml"));
}

}  // namespace

namespace {

// Inputs the fuzzer found; each once broke the table or hung.
TEST(XmlMalformed, StaysConsistentOnHostileInput) {
    // A zero byte inside a start tag.
    CXmlDocument zero;
    // The length is given because a plain C string would end after <a. The text is not passed to
    // ExpectTableMatchesText, which reads it as a C string.
    zero.SetDocument(std::string_view("<a\0b c='1'/>", 12));
    ASSERT_TRUE(zero.FindElement());
    EXPECT_EQ(zero.GetAttribute("c"), "1");
    EXPECT_EQ(zero.GetAttribute("d"), "");

    // A name that navigation reads shorter than the parser: the new end tag carries the parser's.
    CXmlDocument odd("<a~<b/>");
    ASSERT_TRUE(odd.FindElement());
    EXPECT_EQ(odd.GetTagName(), "a~");
    ASSERT_TRUE(odd.AddElement("n", nullptr, X::MNF_CHILD | X::MNF_WITHNOLINES));
    EXPECT_EQ(odd.GetDoc(), "<a~<b><n/></a~<b>");
    ExpectTableMatchesText(odd);

    // Ill-formed markup inserted as given scans as one long node; node navigation stops it at the
    // next element, so removing that node leaves the elements alone.
    CXmlDocument doc("<r><x/><y/></r>");
    ASSERT_TRUE(doc.FindElement("r"));
    ASSERT_TRUE(doc.FindChildElement("x"));
    EXPECT_FALSE(doc.AddSubDocument("<!-- open", X::MNF_CHILD));
    EXPECT_EQ(doc.GetDoc(), "<r><x/><!-- open<y/></r>");
    ASSERT_TRUE(doc.EnterElement());  // x is current
    ASSERT_EQ(doc.FindNode(), X::MNT_NODE_ERROR);
    ASSERT_TRUE(doc.RemoveNode());
    // Only the nine characters of <!-- open are gone, and y is whole.
    EXPECT_EQ(doc.GetDoc(), "<r><x/><y/></r>");
    ASSERT_TRUE(doc.FindElement("y"));
    ExpectTableMatchesText(doc);
}

}  // namespace

namespace {

TEST(XmlMalformed, SetAttributeStaysInsideTheTag) {
    // The attribute scan reads a quote in the tag name as the start of a value that never ends.
    CXmlDocument doc("<a'b=c'd/>");
    ASSERT_TRUE(doc.FindElement());
    ASSERT_TRUE(doc.SetAttribute(doc.GetCurrentPos(), "k", "v"));
    EXPECT_EQ(doc.GetDoc(), "<a'b=c'd k=\"v\"/>");
    ExpectTableMatchesText(doc);

    // Replacing a value that holds a quote the parser pairs with a later one would move the end
    // of the tag: refused, the text stays as it is.
    CXmlDocument paired("<r a=x\"><b>\"</r>");
    ASSERT_TRUE(paired.FindElement());
    // Writing a="1" over x" would give <r a="1"><b>"</r>, where the start tag ends at the first >
    // and b turns into an element.
    EXPECT_FALSE(paired.SetAttribute(paired.GetCurrentPos(), "a", "1"));
    EXPECT_EQ(paired.GetDoc(), "<r a=x\"><b>\"</r>");
}

}  // namespace

namespace {

TEST(XmlEdit, ElementsAddedAfterANewNodeFollowItInTheTable) {
    struct Case {
        const char* find;  // element made current before the node is added (nullptr: none)
        int nodeFlags;
        const char* want;
    };
    // In every row y must follow <?p?>, wherever x stands: the added node sets the position, not
    // the element found before it. Where the node precedes x, y becomes the first child of r;
    // otherwise it is linked behind x.
    const Case cases[] = {
        {"x", X::MNF_INSERT, "<r><?p?><y/>\r\n<x/></r>"},  // node before x
        {nullptr, 0, "<r><x/><?p?><y/>\r\n</r>"},          // node at the end of the level
        {nullptr, X::MNF_INSERT, "<r><?p?><y/>\r\n<x/></r>"},
    };
    for (const Case& c : cases) {
        CXmlDocument doc("<r><x/></r>");
        ASSERT_TRUE(doc.FindElement("r"));
        ASSERT_TRUE(doc.EnterElement());
        // With no search, no element is current after EnterElement. AddNode then appends at the
        // end of the level, or puts the node at its start with MNF_INSERT.
        if (c.find) {
            ASSERT_TRUE(doc.FindElement(c.find));
        }
        ASSERT_TRUE(doc.AddNode(X::MNT_PROCESSING_INSTRUCTION, "p", c.nodeFlags));
        ASSERT_TRUE(doc.AddElement("y", nullptr, X::MNF_WITHNOLINES));
        EXPECT_EQ(doc.GetDoc(), c.want);
        // The text could be right while y is linked on the wrong side of x; only this check shows
        // that.
        ExpectTableMatchesText(doc);
    }
}

}  // namespace

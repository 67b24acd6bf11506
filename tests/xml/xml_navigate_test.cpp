/*
 * Moves the cursor of CXmlDocument through short literal documents and compares what it reads with
 * exact strings. The usual path is FindElement to select an element on the current level,
 * EnterElement to search among its children, and LeaveElement to come back to it, so that the
 * outer search goes on behind it. Searches run forward from the current position, so the order of
 * the calls is part of what is tested. To go back, the tests call ResetPosition or restore a
 * position saved under a name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/XmlDocument.h"

namespace {

// Shaped like the token-vendor catalogue: two sections side by side at the top level.
const char kProvider[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<!-- token vendors of this deployment -->\r\n"
    "<Provider>\r\n"
    "  <Vendor Name=\"HT-SKF\" VID=\"096E\" PID=\"0703\" Type=\"SKF\" Path=\"libhtskf.so\"\r\n"
    "          CSP=\"HaiTai Cryptographic Service Provider\" Remark=\"海泰\" OriPath=\"Driver\\HT\">\r\n"
    "    <File Name=\"htskf.dll\" Version=\"1.0.0.1\" Path=\"System32\"/>\r\n"
    "    <File Name=\"htcsp.dll\" Version=\"1.0.0.2\" Path=\".\"/>\r\n"
    "  </Vendor>\r\n"
    "  <vendor Name=\"lower\" VID=\"0000\"/>\r\n"
    "  <Vendor Name='WQ' VID='1EA8' Type='WQ' Path='libwq.so' CSP='A &amp; B &#x41;&#20013; CSP'/>\r\n"
    "</Provider>\r\n"
    "<SDK>\r\n"
    "  <Vendor Name=\"Control\" CLSID=\"{0A1B2C3D-0000-1111-2222-333344445555}\" OriPath=\"SDK\">\r\n"
    "    <File Name=\"ctl.dll\" Version=\"2.0\" Path=\".\" Reg=\"1\"/>\r\n"
    "  </Vendor>\r\n"
    "</SDK>\r\n";

// Shaped like the platform's channel list.
const char kChannels[] =
    "<CHANNELLIST>"
    "<CHANNEL><CHANNELID>3000</CHANNELID><CHANNELNAME>业务办理</CHANNELNAME><CHANNELSEQ>1</CHANNELSEQ>"
    "<CHANNELURL>http://127.0.0.1:8080/portal?a=1</CHANNELURL><DISPLAY>1</DISPLAY></CHANNEL>"
    "<NOTE>skipped</NOTE>"
    "<CHANNEL><DISPLAY>0</DISPLAY><CHANNELURL>u</CHANNELURL><CHANNELID>5000</CHANNELID>"
    "<channelname>lower</channelname></CHANNEL>"
    "</CHANNELLIST>";

TEST(XmlNavigate, WalksAVendorCatalogue) {
    CXmlDocument doc(kProvider);
    // Provider and SDK both stand at the top level, which gives this result text, but the tree
    // stays complete and both are reached below.
    EXPECT_EQ(doc.GetResult(), "Root element has sibling");  // accepted all the same

    std::vector<std::string> seen;
    // The moves use ASSERT because after a failed one the later reads would describe some other
    // element.
    ASSERT_TRUE(doc.FindElement("Provider"));
    ASSERT_TRUE(doc.EnterElement());
    // Names match by case, so the "vendor" entry between the two "Vendor" entries is passed over
    // and the loop runs twice.
    while (doc.FindElement("Vendor")) {
        // An attribute that is absent reads as an empty text, so each value keeps its place
        // between the bars: the second vendor has no PID and gives "WQ|1EA8||".
        std::string line = doc.GetAttribute("Name") + "|" + doc.GetAttribute("VID") + "|" +
                           doc.GetAttribute("PID") + "|" + doc.GetAttribute("CSP") + "|" +
                           doc.GetAttribute("Remark") + "|" + doc.GetAttribute("OriPath");
        // Entering succeeds for the second vendor too, although it has no children; the inner loop
        // then simply finds nothing.
        ASSERT_TRUE(doc.EnterElement());
        while (doc.FindElement("File")) {
            line += "|" + doc.GetAttribute("Name") + "@" + doc.GetAttribute("Path");
        }
        // Without this step the outer loop would go on searching among the files of this vendor
        // instead of behind it.
        ASSERT_TRUE(doc.LeaveElement());
        seen.push_back(line);
    }
    ASSERT_TRUE(doc.LeaveElement());
    // Leaving makes the entered element current again, so the next search starts behind Provider
    // and reaches SDK.
    EXPECT_EQ(doc.GetTagName(), "Provider");
    ASSERT_TRUE(doc.FindElement("SDK"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.FindElement("Vendor"));
    seen.push_back(doc.GetAttribute("CLSID"));
    // A child can be found without entering: Vendor stays the current element and the child's
    // position is read through GetChildPos.
    ASSERT_TRUE(doc.FindChildElement("File"));
    seen.push_back(doc.GetAttribute(doc.GetChildPos(), "Reg"));

    // The references in the second CSP are decoded on reading: "&amp;" gives "&", "&#x41;" gives
    // "A" and "&#20013;" gives "中".
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "HT-SKF|096E|0703|HaiTai Cryptographic Service Provider|海泰|Driver\\HT"
                        "|htskf.dll@System32|htcsp.dll@.",
                        "WQ|1EA8||A & B A中 CSP||",
                        "{0A1B2C3D-0000-1111-2222-333344445555}",
                        "1",
                    }));
}

TEST(XmlNavigate, ReadsAChannelListInTheOrderOfItsFields) {
    CXmlDocument doc(kChannels);
    ASSERT_TRUE(doc.IsWellFormed());
    // The order of this list decides what is found, because each search goes on from the field
    // found before it.
    const char* fields[] = {"CHANNELID", "CHANNELNAME", "CHANNELSEQ", "CHANNELURL", "DISPLAY"};
    std::vector<std::vector<std::string>> channels;
    ASSERT_TRUE(doc.FindElement("CHANNELLIST"));
    ASSERT_TRUE(doc.EnterElement());
    // NOTE lies between the two channels and is skipped by name.
    while (doc.FindElement("CHANNEL")) {
        std::vector<std::string> record;
        ASSERT_TRUE(doc.EnterElement());
        // In the second channel CHANNELID is found as the third child. CHANNELURL and DISPLAY lie
        // before it, CHANNELSEQ is absent and "channelname" differs in case, so the other four
        // fields stay empty.
        for (const char* field : fields) {
            // A failed search leaves the position where the last successful one put it.
            record.push_back(doc.FindElement(field) ? doc.GetText() : "");
        }
        ASSERT_TRUE(doc.LeaveElement());
        channels.push_back(record);
    }
    EXPECT_EQ(channels, (std::vector<std::vector<std::string>>{
                            {"3000", "业务办理", "1", "http://127.0.0.1:8080/portal?a=1", "1"},
                            {"5000", "", "", "", ""},
                        }));
}

TEST(XmlNavigate, NameMatchingAndForwardSearch) {
    CXmlDocument doc("<a><b/><c/></a>");
    ASSERT_TRUE(doc.FindElement("a"));
    ASSERT_TRUE(doc.EnterElement());
    EXPECT_TRUE(doc.FindElement("c"));
    EXPECT_FALSE(doc.FindElement("b"));  // the search only moves forward
    EXPECT_EQ(doc.GetTagName(), "c");

    // An element without children can be entered and left like any other. Inside it there is
    // nothing to find, even for a null name, which accepts an element of any name.
    CXmlDocument leaf("<a/>");
    ASSERT_TRUE(leaf.FindElement("a"));
    EXPECT_TRUE(leaf.EnterElement());
    EXPECT_FALSE(leaf.FindElement(nullptr));
    EXPECT_TRUE(leaf.LeaveElement());
    EXPECT_EQ(leaf.GetTagName(), "a");
    // The cursor is back at the top level here, so there is no element left to leave.
    EXPECT_FALSE(leaf.LeaveElement());

    CXmlDocument list("<SERVICELIST><SERVICE n='1'/><SERVICE n='2'/></SERVICELIST>");
    // A search covers the current level alone; SERVICE lies one level below SERVICELIST and is not
    // found from outside.
    EXPECT_FALSE(list.FindElement("SERVICE"));
    // The whole name has to match; a name that merely begins with the element's name does not.
    EXPECT_FALSE(list.FindElement("SERVICELISTS"));
    ASSERT_TRUE(list.FindElement("SERVICELIST"));
    ASSERT_TRUE(list.EnterElement());
    ASSERT_TRUE(list.FindElement("SERVICE[2]"));  // the index is not a selector
    // The first SERVICE is returned although the name asked for "[2]"; the second is reached by
    // searching once more.
    EXPECT_EQ(list.GetAttribute("n"), "1");
    ASSERT_TRUE(list.FindElement(""));
    EXPECT_EQ(list.GetAttribute("n"), "2");
}

TEST(XmlNavigate, AttributesAndTexts) {
    // Both tables below share this type; the text cases leave the attribute null because they do
    // not read it.
    struct Case {
        const char* text;
        const char* attribute;
        const char* want;
    };
    // An attribute without a value yields its own name. An unquoted value runs up to a space or
    // the closing ">", so in "b=1/>" the slash belongs to the value and "1/" is expected. Inside
    // single quotes a double quote is an ordinary character.
    const Case attributes[] = {
        {"<V Name='x&amp;y'/>", "Name", "x&y"},
        {"<V checked/>", "checked", "checked"},
        {"<V Name='x'/>", "Missing", ""},
        {"<V a = \"1\" b=2 c='it\"s'/>", "b", "2"},
        {"<V a = \"1\" b=2 c='it\"s'/>", "c", "it\"s"},
        {"<V b=1/>", "b", "1/"},
    };
    for (const Case& c : attributes) {
        CXmlDocument doc(c.text);
        ASSERT_TRUE(doc.FindElement(nullptr)) << c.text;
        EXPECT_EQ(doc.GetAttribute(c.attribute), c.want) << c.text;
    }
    // Indexes count from 0 and include "two", which has no value; an index past the last attribute
    // gives an empty name.
    CXmlDocument named("<V one='1' two three=\"3\"/>");
    ASSERT_TRUE(named.FindElement());
    EXPECT_EQ(named.GetAttributeName(0), "one");
    EXPECT_EQ(named.GetAttributeName(1), "two");
    EXPECT_EQ(named.GetAttributeName(2), "three");
    EXPECT_EQ(named.GetAttributeName(3), "");

    // Text and CDATA pieces are joined, while comments and processing instructions add nothing.
    // References are decoded in plain text but not in CDATA, hence "<" beside an unchanged
    // "&amp;". White space that merely surrounds a CDATA section is dropped.
    const Case texts[] = {
        {"<a>x &lt; y</a>", nullptr, "x < y"},
        {"<a>x<b/>y</a>", nullptr, ""},  // child elements: no text even with text beside them
        {"<a></a>", nullptr, ""},
        {"<a>x &lt; <![CDATA[<y>&amp;]]><!--c--><?p?> z</a>", nullptr, "x < <y>&amp; z"},
        {"<a>\r\n  <![CDATA[v]]>\r\n</a>", nullptr, "v"},
    };
    for (const Case& c : texts) {
        CXmlDocument doc(c.text);
        ASSERT_TRUE(doc.FindElement("a")) << c.text;
        EXPECT_EQ(doc.GetText(), c.want) << c.text;
    }
}

TEST(XmlNavigate, CharacterReferences) {
    // 1114111 is 0x10FFFF, the last Unicode code point, so both spellings give the same four UTF-8
    // bytes. A reference that cannot be decoded stays in the text byte for byte.
    const std::pair<const char*, const char*> cases[] = {
        {"&#65;&#x41;", "AA"},
        {"&#20013;", "中"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&#1114111;", "\xF4\x8F\xBF\xBF"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"&#x110000;", "&#x110000;"},  // beyond Unicode
        {"&#xD800;", "&#xD800;"},      // a surrogate is no character
        {"&#0;&#;&#x;", "&#0;&#;&#x;"},
        {"&foo; &amp &#12a;", "&foo; &amp &#12a;"},
        {"&#000000065;", "&#000000065;"},  // ";" beyond the next eight bytes
        {"&quot;&apos;&gt;", "\"'>"},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(CXmlDocument::UnescapeXml(in), want) << in;
    }
    // A reference is decoded only when it lies wholly inside the text being read.
    CXmlDocument doc("<r><a>&lt</a><b>;</b></r>");
    ASSERT_TRUE(doc.FindElement("r"));
    ASSERT_TRUE(doc.FindChildElement("a"));
    // The text of the first child ends after "&lt"; the semicolon belongs to its sibling and must
    // not complete the reference.
    EXPECT_EQ(doc.GetText(doc.GetChildPos()), "&lt");
}

TEST(XmlNavigate, NodesOfALevel) {
    CXmlDocument doc("<r><?pi a='1'?><!--c--><x/>t&amp;t<![CDATA[d]]></z><!DOCTYPE q></r>");
    ASSERT_TRUE(doc.FindElement("r"));
    ASSERT_TRUE(doc.EnterElement());
    std::vector<std::string> seen;
    // FindNode returns the kind of the next node, and 0 at the end of the level ends the loop.
    while (int type = doc.FindNode()) {
        std::string line =
            std::to_string(type) + ":" + doc.GetNodeName() + ":" + doc.GetText(doc.GetCurrentPos());
        // A processing instruction can be read like a start tag: the value "1" and the name "a"
        // together give the ":1a" at the end of its line.
        if (type == CXmlDocument::MNT_PROCESSING_INSTRUCTION) {
            line += ":" + doc.GetAttribute(doc.GetCurrentPos(), "a") + doc.GetAttributeName(0);
        }
        seen.push_back(line);
    }
    // The kinds are distinct powers of two, which lets them serve as masks. The end tag that
    // matches no start tag is reported as a node of its own, 128, instead of closing the level.
    EXPECT_EQ(seen, (std::vector<std::string>{"16:pi:pi a='1':1a", "32:#comment:c", "1:x:", "2:#text:t&t",
                                              "8:#cdata-section:d", "128:z:z", "64:q:<!DOCTYPE q>"}));

    // A mask skips other kinds; elements passed over become the current element.
    doc.ResetPosition();
    ASSERT_TRUE(doc.FindElement("r"));
    ASSERT_TRUE(doc.EnterElement());
    EXPECT_EQ(doc.FindNode(CXmlDocument::MNT_TEXT), CXmlDocument::MNT_TEXT);
    EXPECT_EQ(doc.GetTagName(), "x");
    // The one element of this level lies before the text just found, so searching forward gives 0.
    EXPECT_EQ(doc.FindNode(CXmlDocument::MNT_ELEMENT), 0);
}

TEST(XmlNavigate, SavedPositionsAndPaths) {
    CXmlDocument doc("<r><a/><b/><a><c/></a></r>");
    ASSERT_TRUE(doc.FindElement("r"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.FindElement("b"));
    // The position is kept under a name and outlives the moves and the reset that follow.
    EXPECT_TRUE(doc.SavePosition("at b"));
    ASSERT_TRUE(doc.FindElement("a"));
    ASSERT_TRUE(doc.FindChildElement("c"));
    const uint32_t c = doc.GetChildPos();
    EXPECT_TRUE(doc.SavePosition("child c"));
    // The path carries an index from the second sibling of the same name on: the first would be
    // "/r/a", this one is "/r/a[2]". The sibling between them has another name and does not count.
    EXPECT_EQ(doc.GetElementPath(c), "/r/a[2]/c");
    EXPECT_EQ(doc.GetElementPath(doc.GetCurrentPos()), "/r/a[2]");
    EXPECT_EQ(doc.GetElementPath(0), "");

    doc.ResetPosition();
    ASSERT_TRUE(doc.RestorePosition("at b"));
    EXPECT_EQ(doc.GetTagName(), "b");
    // This search succeeds only inside the root element; after a reset alone it would run at the
    // top level and fail.
    EXPECT_TRUE(doc.FindElement("a"));  // the level is restored too
    ASSERT_TRUE(doc.RestorePosition("child c"));
    // A saved position includes the child position as well as the current element.
    EXPECT_EQ(doc.GetChildPos(), c);
    EXPECT_EQ(doc.GetTagName(), "a");
    EXPECT_EQ(doc.GetTagName(doc.GetParentPos()), "r");
    EXPECT_FALSE(doc.RestorePosition("unknown"));
    EXPECT_FALSE(doc.SavePosition(nullptr));

    // Removing the saved element drops the saved position.
    ASSERT_TRUE(doc.RemoveChildElement());
    EXPECT_FALSE(doc.RestorePosition("child c"));
    // Only the position tied to the removed element is lost; the other one stays usable.
    EXPECT_TRUE(doc.RestorePosition("at b"));
}

TEST(XmlNavigate, ContentAndSubDocument) {
    CXmlDocument doc("<r>\r\n <a k='v'>in<b/></a>  \r\n <c/>x</r>");
    ASSERT_TRUE(doc.FindElement("r"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.FindElement("a"));
    // The content is the raw text between the start and end tags, with child markup kept.
    EXPECT_EQ(doc.GetElementContent(doc.GetCurrentPos()), "in<b/>");
    // A sub-document covers the element's own tags and also the white space up to the next tag.
    EXPECT_EQ(doc.GetSubDocument(doc.GetCurrentPos()), "<a k='v'>in<b/></a>  \r\n ");
    ASSERT_TRUE(doc.FindElement("c"));
    EXPECT_EQ(doc.GetSubDocument(doc.GetCurrentPos()), "<c/>");  // text follows: no whitespace taken
    EXPECT_EQ(doc.GetElementContent(doc.GetCurrentPos()), "");
    EXPECT_EQ(doc.GetSubDocument(0), "");
}

}  // namespace

// The DirectUI text markup turned into the rich text the labels draw.
#include <gtest/gtest.h>

#include <QLabel>

#include "platform/dui/Markup.h"
#include "platform/dui/UIManager.h"
#include "platform/window/Message.h"
#include "tests/support/TestSupport.h"

namespace zeva::test {
namespace {

using namespace zeva::platform::dui;

TEST(Markup, TagsBecomeRichTextAndEverythingElseStaysText) {
    TempDir dir;
    WriteFile(dir.path() / "tick.png", "png");
    WriteFile(dir.path() / "sub" / "x.png", "png");
    // This file does exist, one level above the resource folder, so the "../outside.png" case
    // shows that a picture beyond the folder is left out even when it can be found. The
    // "missing.png" case covers a file that is not there.
    WriteFile(dir.path().parent_path() / "outside.png", "png");
    // The number in an "f" tag is an index into this list: "f 1" takes the second entry and yields
    // 14px, bold and underline, while "f 9" is past the end and yields an empty style. The
    // apostrophe in the second name must vanish, because the family is written between single
    // quotes inside the style.
    const std::vector<MarkupFont> fonts = {{"Sans", 12, false, false, false},
                                           {"Mono's", 14, true, true, false}};
    const std::string img =
        "<img src=\"" + (dir.path() / "tick.png").string() + "\" style=\"vertical-align:middle\"/>";
    // Two rules show best in the odd rows. Of the eight-digit colour #80FF0000 the first two
    // digits are dropped, leaving #FF0000. Nesting is always repaired: a closer for an outer tag
    // first closes the inner ones, as in the "a<u>b</c>c" row, tags still open at the end are
    // closed, and closers with no opener disappear.
    const struct {
        std::string markup, html;
    } cases[] = {
        {"plain", "plain"},
        {"a  b", "a&nbsp;&nbsp;b"},
        {"<f 1>x</f>",
         "<span "
         "style=\"font-family:'Monos';font-size:14px;font-weight:bold;text-decoration:underline;\">x</span>"},
        {"<f 9>x</f>", "<span style=\"\">x</span>"},
        {"<c #FF0000>r</c>", "<span style=\"color:#FF0000;\">r</span>"},
        {"<c #80FF0000>r</c>", "<span style=\"color:#FF0000;\">r</span>"},
        {"<c red;x:y>r</c>", "<span>r</span>"},
        {"<u>l</u><b>b</b>", "<u>l</u><b>b</b>"},
        {"<i tick.png>ok</i>", "<span>" + img + "ok</span>"},
        {"<i 21>t</i>", "<span>t</span>"},
        {"<i ../outside.png>t</i>", "<span>t</span>"},
        {"<i missing.png>t</i>", "<span>t</span>"},
        {"a<n>b", "a<br/>b"},
        {"<c #00FF00><u>open", "<span style=\"color:#00FF00;\"><u>open</u></span>"},
        {"</f>stray</u>", "stray"},
        {"<c #111111>a<u>b</c>c", "<span style=\"color:#111111;\">a<u>b</u></span>c"},
        {"<script>x</script>", "&lt;script&gt;x&lt;/script&gt;"},
        {"<img src=x>", "&lt;img&nbsp;src=x&gt;"},
        {"a < b & c", "a&nbsp;&lt;&nbsp;b&nbsp;&amp;&nbsp;c"},
        {"<f 0", "&lt;f&nbsp;0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markup);
        EXPECT_EQ(MarkupToHtml(c.markup, fonts, dir.path()), c.html);
    }
    // The plain text loses its tags and the picture, but its three leading spaces stay ordinary
    // spaces, not the "&nbsp;" of the HTML form.
    EXPECT_EQ(MarkupPlainText("<f 0><c #666666><i tick.png>   根证书正常！</i></c></f>"), "   根证书正常！");
}

TEST(Markup, ShowHtmlControlsDrawTheMarkupWithTheWindowsFonts) {
    platform::EnsureApplication();
    TempDir dir;
    // The markup is escaped for XML, so the text attribute reads as "<f 1>x</f>" once parsed.
    // Index 1 is then font B, the second one declared, of size 15 and bold.
    WriteFile(
        dir.path() / "m.xml",
        "<Window size=\"200,100\"><Font name=\"A\" size=\"11\"/><Font name=\"B\" size=\"15\" bold=\"true\"/>"
        "<VerticalLayout><Text name=\"t\" showhtml=\"true\" text=\"&lt;f 1&gt;x&lt;/f&gt;\"/>"
        "<Label name=\"p\" text=\"&lt;b&gt;raw\"/><Button name=\"b\" "
        "showhtml=\"true\"/></VerticalLayout></Window>");
    // The path is set on the class, not on a manager, so it has to be in place before Create looks
    // up "m.xml" and is cleared again at the end, before the temporary folder it names goes away.
    CPaintManagerUI::SetResourcePath(dir.path());
    CPaintManagerUI manager;
    CDialogBuilder builder;
    CControlUI* root = builder.Create("m.xml", nullptr, nullptr, &manager);
    ASSERT_NE(root, nullptr);
    manager.AttachDialog(root);
    ASSERT_EQ(manager.GetFonts().size(), 2u);
    auto* text = qobject_cast<QLabel*>(manager.FindControl("t")->Widget());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->textFormat(), Qt::RichText);
    EXPECT_NE(text->text().indexOf("font-size:15px;font-weight:bold"), -1) << text->text().toStdString();
    // Without showhtml the text is shown as it is, never guessed to be rich text: service names
    // and certificate fields come from outside.
    auto* plain = qobject_cast<QLabel*>(manager.FindControl("p")->Widget());
    EXPECT_EQ(plain->textFormat(), Qt::PlainText);
    EXPECT_EQ(plain->text(), "<b>raw");
    // A button keeps its markup text and draws it on a label that lets clicks through.
    CControlUI* button = manager.FindControl("b");
    // The colour must show up in the overlay label's text, while GetText returns the very markup
    // that was set, not the HTML made from it.
    button->SetText("<c #FF0000><u>go</u></c>");
    EXPECT_EQ(button->GetText(), "<c #FF0000><u>go</u></c>");
    auto* overlay = button->Widget()->findChild<QLabel*>();
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_NE(overlay->text().indexOf("color:#FF0000"), -1);
    CPaintManagerUI::SetResourcePath({});
}

}  // namespace
}  // namespace zeva::test

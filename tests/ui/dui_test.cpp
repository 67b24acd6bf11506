/*
 * Exercises the skin-driven user interface: XML skins are written to a temporary resource folder,
 * built into trees of controls backed by Qt widgets, and then driven by code as a user would drive
 * them. Most window tests create a UkeyWindow, whose callback supplies the custom panes and whose
 * Notify records events as strings to compare. The fixture sets the resource path and the skin
 * reader, which are shared by the whole process, before a test and resets them after it. Each
 * parameterised test runs once for each reader.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>

#include <memory>

#include "platform/dui/UIManager.h"
#include "platform/window/Message.h"
#include "shell/controls/SkinReader.h"
#include "tests/support/RecordingWebBrowser.h"
#include "tests/support/TestSupport.h"

using namespace zeva::platform;
using namespace zeva::platform::dui;

namespace {

// Attribute values here are asserted further down, such as the width 600, maxchar 16 and the
// progress of 3 out of 10. Sign and Pin can be built only through the window's callback, and Bogus
// is known to nobody.
const char kUkeySkin[] = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="600,400" caption="0,0,0,30">
  <VerticalLayout name="root" bkcolor="#FFF0F0F0">
    <HorizontalLayout>
      <Label name="txt_version" text="版本 1.0" textcolor="#FF333333"/>
      <Button name="btn_ok" text="确定"/>
      <Button name="closebtn" text="X"/>
    </HorizontalLayout>
    <Sign name="sign_pane"/>
    <Pin name="pin_pane"/>
    <Bogus name="left_out"/>
    <Option name="opt_autorun" group="g" text="开机启动"/>
    <Option name="opt_autoupdate" group="g" text="自动升级"/>
    <Edit name="et_pin" password="true" maxchar="16"/>
    <RichEdit name="et_sign_detail_text" readonly="true"/>
    <Progress name="pb_check" min="0" max="10" value="3"/>
    <TileLayout name="tl_applist" columns="3"/>
    <List name="ls_sign_detail" columns="2"/>
    <WebBrowser name="wb_notice_browser"/>
  </VerticalLayout>
</Window>)";

// Has a container at its root instead of a Window, so it can be built inside another skin, by a
// pane or by an Include.
const char kPaneSkin[] = R"(<Container><Label name="txt_pane_title" text="pane"/></Container>)";

// Every test runs with the built-in reader and with the program's XML document class.
class Dui : public ::testing::TestWithParam<bool> {
protected:
    // The application must exist before any control creates a Qt widget. The skins are written
    // under the folder that then becomes the resource path, so their names resolve from there.
    void SetUp() override {
        EnsureApplication();
        if (GetParam()) {
            InstallSkinReader();
        }
        zeva::test::WriteFile(dir_.path() / "skin/default/ukey.xml", kUkeySkin);
        zeva::test::WriteFile(dir_.path() / "skin/default/sign.xml", kPaneSkin);
        CPaintManagerUI::SetResourcePath(dir_.path());
    }
    // Without this reset the next test would look in a deleted folder, and a run meant for the
    // built-in reader could still use the installed one.
    void TearDown() override {
        CPaintManagerUI::SetResourcePath({});
        SetSkinReader(nullptr);
    }
    zeva::test::TempDir dir_;
    // Makes browser controls use a recording backend, which a test can cast to and complete by
    // hand.
    RecordingWebBrowsers browsers_;
};

// Builds "Sign" and "Pin" as containers holding another skin, as the program's panes do.
class PaneCallback : public IDialogBuilderCallback {
public:
    // Returning null says that the name is not known here, and the builder then leaves the element
    // out. Only panes really made are counted, so a request for Bogus does not raise the count.
    CControlUI* CreateControl(const std::string& className) override {
        if (className != "Sign" && className != "Pin") {
            return nullptr;
        }
        ++made;
        auto* pane = new CContainerUI;
        if (className == "Sign") {
            // The inner skin is built by a second builder without a callback. Its name is written
            // with backslashes and still has to resolve under the resource path.
            CDialogBuilder builder;
            pane->Add(builder.Create("skin\\default\\sign.xml"));
        }
        return pane;
    }
    int made = 0;
};

class UkeyWindow : public WindowImplBase {
public:
    std::string GetWindowClassName() const override { return "UKEY_TEST"; }
    std::string GetSkinFolder() override { return "skin\\default"; }
    std::string GetSkinFile() override { return "ukey.xml"; }
    CControlUI* CreateControl(const std::string& className) override {
        return panes.CreateControl(className);
    }
    // Looks controls up by name, so it depends on the skin being built by the time it is called; a
    // null ok afterwards means the skin was not found.
    void InitWindow() override {
        ok = m_PaintManager.FindControl("btn_ok");
        list = dynamic_cast<CListUI*>(m_PaintManager.FindControl("ls_sign_detail"));
    }
    // Writes an event as type:name:wParam, for example "itemselect:ls_sign_detail:1". It is
    // recorded before the base class handles it, so a click that closes the window is in the list
    // too.
    void Notify(TNotifyUI& msg) override {
        if (msg.pSender) {
            events.push_back(msg.sType + ":" + msg.pSender->GetName() + ":" + std::to_string(msg.wParam));
        }
        WindowImplBase::Notify(msg);
    }
    PaneCallback panes;
    CControlUI* ok = nullptr;
    CListUI* list = nullptr;
    std::vector<std::string> events;
};

TEST_P(Dui, ASkinWithCustomElementsIsBuiltAndItsControlsFoundByName) {
    UkeyWindow w;
    ASSERT_NE(w.Create(0, "UKey", UI_WNDSTYLE_FRAME, 0), 0u);
    auto& pm = w.PaintManager();
    ASSERT_NE(pm.GetRoot(), nullptr) << "no skin built";
    // One pane for Sign and one for Pin. Finding txt_pane_title below shows that the lookup also
    // reaches into the skin nested in the Sign pane.
    EXPECT_EQ(w.panes.made, 2);
    for (const char* name :
         {"root", "txt_version", "btn_ok", "sign_pane", "pin_pane", "txt_pane_title", "opt_autorun", "et_pin",
          "et_sign_detail_text", "pb_check", "tl_applist", "ls_sign_detail", "wb_notice_browser"}) {
        EXPECT_NE(pm.FindControl(name), nullptr) << name;
    }
    EXPECT_EQ(pm.FindControl("left_out"), nullptr) << "unknown elements are left out";
    EXPECT_EQ(pm.FindControl("txt_version")->GetText(), "版本 1.0");
    auto* pin = dynamic_cast<CEditUI*>(pm.FindControl("et_pin"));
    ASSERT_NE(pin, nullptr);
    EXPECT_TRUE(pin->IsPasswordMode());
    EXPECT_EQ(static_cast<QLineEdit*>(pin->Widget())->maxLength(), 16);
    auto* progress = dynamic_cast<CProgressUI*>(pm.FindControl("pb_check"));
    EXPECT_EQ(progress->GetValue(), 3);
    EXPECT_EQ(progress->GetMaxValue(), 10);
    EXPECT_EQ(w.GetWidget()->width(), 600);
    EXPECT_EQ(w.ok, pm.FindControl("btn_ok"));
}

// Pages of a tab layout: one shown at a time, chosen by the skin or by code; a page that is not
// there changes nothing.
TEST_P(Dui, ATabLayoutShowsOnePageAtATime) {
    zeva::test::WriteFile(dir_.path() / "tabs.xml", R"(<TabLayout name="tl_main" selectedid="1">
  <Label name="p0" text="0"/><Label name="p1" text="1"/><Label name="p2" text="2" visible="false"/>
</TabLayout>)");
    CDialogBuilder builder;
    std::unique_ptr<CControlUI> root(builder.Create("tabs.xml"));
    auto* tabs = dynamic_cast<CTabLayoutUI*>(root.get());
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->GetCount(), 3);
    // Qt reports a widget as visible only when its ancestors are shown, so the pages need a shown
    // window around them before their state can be read.
    QWidget window;
    root->Widget()->setParent(&window);
    window.show();
    // One digit for each page, so "010" means that only the middle one is visible.
    auto shown = [&] {
        std::string s;
        for (int i = 0; i < tabs->GetCount(); ++i)
            s += tabs->GetItemAt(i)->Widget()->isVisible() ? '1' : '0';
        return s;
    };
    EXPECT_EQ(tabs->GetCurSel(), 1);
    EXPECT_EQ(shown(), "010");
    EXPECT_TRUE(tabs->SelectItem(0));
    EXPECT_EQ(shown(), "100");
    // With three pages the valid indexes are 0 to 2. Both calls are refused, and page 0 stays
    // selected and shown.
    EXPECT_FALSE(tabs->SelectItem(3));
    EXPECT_FALSE(tabs->SelectItem(-1));
    EXPECT_EQ(tabs->GetCurSel(), 0);
    EXPECT_EQ(shown(), "100");
    // The window is declared after root and so is destroyed first, and a Qt parent deletes its
    // children. Detaching keeps it from deleting the widget that root still holds.
    root->Widget()->setParent(nullptr);
}

// A label's colour is ARGB; the rich edit draws red, green and blue and ignores the alpha byte.
TEST_P(Dui, TextColoursOfLabelsAndRichEdits) {
    CLabelUI label;
    // Read as ARGB, 0xFFFF0000 has alpha 255, red 255 and no green or blue, hence
    // rgba(255,0,0,255).
    label.SetTextColor(0xFFFF0000);
    EXPECT_EQ(label.GetTextColor(), 0xFFFF0000u);
    EXPECT_NE(label.Widget()->styleSheet().indexOf("color:rgba(255,0,0,255)"), -1)
        << label.Widget()->styleSheet().toStdString();
    CRichEditUI edit;
    edit.SetText("证书状态正常！");
    // The alpha byte is 0 here, which would be invisible if it counted; the text is still drawn in
    // #FF0000. Below, 0xFF1AA50C loses its leading FF in the same way and becomes #1AA50C.
    edit.SetTextColor(0xFF0000);
    EXPECT_EQ(edit.GetTextColor(), 0xFF0000u);
    EXPECT_NE(edit.Widget()->styleSheet().indexOf("color:#FF0000"), -1)
        << edit.Widget()->styleSheet().toStdString();
    edit.SetTextColor(0xFF1AA50C);
    EXPECT_NE(edit.Widget()->styleSheet().indexOf("color:#1AA50C"), -1)
        << edit.Widget()->styleSheet().toStdString();
    EXPECT_EQ(edit.GetText(), "证书状态正常！");  // the colour leaves the text alone
}

TEST_P(Dui, ClicksReachNotifyAndTheCloseButtonEndsTheModalLoop) {
    UkeyWindow w;
    w.Create(0, "UKey", UI_WNDSTYLE_FRAME, 0);
    auto* ok = dynamic_cast<CButtonUI*>(w.PaintManager().FindControl("btn_ok"));
    auto* close = dynamic_cast<CButtonUI*>(w.PaintManager().FindControl("closebtn"));
    ok->Click();
    EXPECT_EQ(w.events, std::vector<std::string>{"click:btn_ok:0"});
    PostMessage(w.GetHWND(), WM_USER, 0, 0);  // something to do once the loop runs
    // ShowModal blocks, so the click has to be queued beforehand. A queued call runs only once the
    // loop processes events, which puts the close inside the modal loop.
    QMetaObject::invokeMethod(
        close->Widget(), [close] { close->Click(); }, Qt::QueuedConnection);
    EXPECT_EQ(w.ShowModal(), 0);
    EXPECT_EQ(w.events.back(), "click:closebtn:0");
}

TEST_P(Dui, ItemSelectIsSentForSelectionsButNotForClearsByCode) {
    UkeyWindow w;
    w.Create(0, "UKey", UI_WNDSTYLE_FRAME, 0);
    CListUI* list = w.list;
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < 3; ++i) {
        auto* row = new CListTextElementUI;
        row->SetTag(static_cast<std::uintptr_t>(i));
        list->Add(row);
        row->SetText(0, "名称" + std::to_string(i));
        row->SetText(1, "值" + std::to_string(i));
    }
    EXPECT_EQ(list->GetItemAt(2)->GetText(1), "值2");
    // The event's last number is the chosen row. The user's choice of 1 and the code's choice of 2
    // are sent; choosing 2 again and clearing with -1 are not. Row 0 is sent after that, and
    // RemoveAll clears the selection without an event.
    list->UserSelect(1);
    list->SelectItem(2);
    list->SelectItem(2);  // no change
    list->SelectItem(-1);
    list->UserSelect(0);
    list->RemoveAll();
    EXPECT_EQ(w.events,
              (std::vector<std::string>{"itemselect:ls_sign_detail:1", "itemselect:ls_sign_detail:2",
                                        "itemselect:ls_sign_detail:0"}));
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_EQ(list->GetCurSel(), -1);
}

TEST_P(Dui, OptionsOfAGroupExcludeEachOtherAndCodeChangesAreQuiet) {
    UkeyWindow w;
    w.Create(0, "UKey", UI_WNDSTYLE_FRAME, 0);
    auto* a = dynamic_cast<COptionUI*>(w.PaintManager().FindControl("opt_autorun"));
    auto* b = dynamic_cast<COptionUI*>(w.PaintManager().FindControl("opt_autoupdate"));
    // Selecting by code sends nothing. The click then sends selectchanged before click, both for
    // the clicked option; the one that loses its selection stays silent.
    a->Selected(true);
    EXPECT_TRUE(w.events.empty());
    b->Click();
    EXPECT_TRUE(b->IsSelected());
    EXPECT_FALSE(a->IsSelected());
    EXPECT_EQ(w.events,
              (std::vector<std::string>{"selectchanged:opt_autoupdate:0", "click:opt_autoupdate:0"}));
}

TEST_P(Dui, TilesAreLaidOutAndRebuilt) {
    UkeyWindow w;
    w.Create(0, "UKey", UI_WNDSTYLE_FRAME, 0);
    auto* tiles = dynamic_cast<CTileLayoutUI*>(w.PaintManager().FindControl("tl_applist"));
    ASSERT_NE(tiles, nullptr);
    EXPECT_EQ(tiles->GetColumns(), 3);
    // These tiles are added after the skin was built, and the paint manager must still find them
    // by name. Once RemoveAll has run, the name must no longer be found.
    for (const char* code : {"S001", "S002", "S003", "S004"}) {
        auto* tile = new CButtonUI;
        tile->SetName(code);
        tile->SetText(code);
        tiles->Add(tile);
    }
    dynamic_cast<CButtonUI*>(w.PaintManager().FindControl("S004"))->Click();
    EXPECT_EQ(w.events.back(), "click:S004:0");
    tiles->RemoveAll();
    EXPECT_EQ(w.PaintManager().FindControl("S004"), nullptr);
}

TEST_P(Dui, DestroyingAWindowEndsItsMessagesAndCallsOnFinalMessage) {
    // Keeps the handle passed to OnFinalMessage, so the test can check that it is the one Create
    // returned.
    struct Final : UkeyWindow {
        void OnFinalMessage(HWND h) override { finalFor = h; }
        HWND finalFor = 0;
    } w;
    HWND h = w.Create(0, "UKey", UI_WNDSTYLE_FRAME, 0);
    auto* ok = w.PaintManager().FindControl("btn_ok");
    ASSERT_NE(ok, nullptr);
    w.DestroyWindow();
    EXPECT_EQ(w.finalFor, h);
    EXPECT_FALSE(IsWindow(h));
    // The control object outlives its widget: the pointer can still be used after DestroyWindow,
    // but Widget() now gives null, so code holding controls must check it.
    EXPECT_EQ(ok->Widget(), nullptr) << "the controls' widgets went with the window";
}

class NoticeHandler : public CWebBrowserEventHandler {
public:
    void NavigateComplete2(const std::string& url) override { completed.push_back(url); }
    // Adds its flags to those already in the structure instead of replacing them, and returns 0.
    // With this handler the test expects scroll bars, context menu and local file access to be
    // off.
    long GetHostInfo(DOCHOSTUIINFO* info) override {
        info->cbSize = sizeof *info;
        info->dwFlags |= 0x24000F;
        return 0;
    }
    std::vector<std::string> completed;
};

TEST_P(Dui, TheBrowserMapsHostFlagsAndReportsCompletedNavigations) {
    UkeyWindow w;
    w.Create(0, "UKey", UI_WNDSTYLE_FRAME, 0);
    auto* browser = dynamic_cast<CWebBrowserUI*>(w.PaintManager().FindControl("wb_notice_browser"));
    ASSERT_NE(browser, nullptr);
    NoticeHandler handler;
    browser->SetWebBrowserEventHandler(&handler);
    auto* backend = dynamic_cast<RecordingWebBrowserBackend*>(browser->Backend());
    ASSERT_NE(backend, nullptr);
    EXPECT_FALSE(backend->options.scrollBars);
    EXPECT_FALSE(backend->options.contextMenu);
    EXPECT_FALSE(backend->options.localFileAccess);
    // Starting a navigation reports nothing yet. The handler gets the address only when the
    // backend is told to complete.
    browser->Navigate2("http://127.0.0.1:1/notice.html");
    EXPECT_TRUE(handler.completed.empty());
    backend->Complete();
    EXPECT_EQ(handler.completed, std::vector<std::string>{"http://127.0.0.1:1/notice.html"});
}

TEST_P(Dui, BadSkinsAreRefusedCleanly) {
    // A hundred nested containers with matching end tags: the text is well formed, so it can be
    // refused only for its depth.
    std::string deep;
    for (int i = 0; i < 100; ++i) {
        deep += "<Container>";
    }
    for (int i = 0; i < 100; ++i) {
        deep += "</Container>";
    }
    // Each content fails for a different reason: a missing end tag, a declared entity, the
    // nesting, a window holding only a font, and no text at all.
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"not well formed", "<Window><VerticalLayout></Window>"},
        {"entities", "<!DOCTYPE w [<!ENTITY a \"aaaa\">]><Window><Label text=\"&a;\"/></Window>"},
        {"too deep", deep},
        {"no control", "<Window><Font id=\"0\"/></Window>"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        zeva::test::WriteFile(dir_.path() / "bad.xml", c.content);
        CDialogBuilder builder;
        CControlUI* root = builder.Create("bad.xml");
        EXPECT_EQ(root, nullptr) << c.name;
        // Deleting null does nothing; this frees the tree if a case is wrongly accepted.
        delete root;
    }
    CDialogBuilder builder;
    EXPECT_EQ(builder.Create("missing.xml"), nullptr);
    EXPECT_EQ(builder.Create("../outside.xml"), nullptr);

    // An include may not leave the skin's folder.
    zeva::test::WriteFile(dir_.path() / "outside.xml", "<Label name=\"secret\"/>");
    // From skin/default, ../../outside.xml leads to the file just written in the resource folder.
    // It exists, so it is left out for where it lies. The second Include must still be built,
    // which shows that a refused one does not spoil the rest of the skin.
    zeva::test::WriteFile(dir_.path() / "skin/default/inc.xml",
                          "<Window><Container name=\"c\"><Include source=\"../../outside.xml\"/>"
                          "<Include source=\"sign.xml\"/></Container></Window>");
    std::unique_ptr<CControlUI> root(builder.Create("skin/default/inc.xml"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->FindControl("secret"), nullptr);
    EXPECT_NE(root->FindControl("txt_pane_title"), nullptr);
}

TEST_P(Dui, AWindowFindsItsSkinWhenTheResourcePathNamesTheSkinFolderItself) {
    // In the second round the resource path already ends in skin/default, while the window still
    // asks for the folder "skin\\default". Joining the two would name a folder that does not
    // exist, so the skin has to be found without it.
    for (const std::filesystem::path& resources : {dir_.path(), dir_.path() / "skin" / "default"}) {
        CPaintManagerUI::SetResourcePath(resources);
        UkeyWindow w;
        w.Create(0, "UKey", UI_WNDSTYLE_FRAME, 0);
        EXPECT_NE(w.ok, nullptr) << resources;
    }
}

// Qt renders a tooltip as rich text when it looks like markup, which would turn the img tag into
// an image. The control therefore escapes the text for the widget, while GetToolTip returns the
// original; plain text passes unchanged.
TEST_P(Dui, AToolTipThatLooksLikeMarkupIsShownAsItStands) {
    CButtonUI tile;
    const std::string tip = "<img src='file:///etc/passwd'><b>说明</b>";
    tile.SetToolTip(tip);
    EXPECT_EQ(tile.GetToolTip(), tip);
    const QString shown = tile.Widget()->toolTip();
    EXPECT_FALSE(shown.contains("<img")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("&lt;img")) << shown.toStdString();
    tile.SetToolTip("办理业务");
    EXPECT_EQ(tile.Widget()->toolTip().toStdString(), "办理业务");
}

TEST_P(Dui, ATilesPicturesComeFromItsSkinFolderOnly) {
    // A small picture in the skin's folder, and one outside it.
    QImage picture(4, 4, QImage::Format_ARGB32);
    // A new QImage has undefined pixels until it is filled.
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(QString::fromStdString((dir_.path() / "skin/default/icon.png").string())));
    ASSERT_TRUE(picture.save(QString::fromStdString((dir_.path() / "outside.png").string())));
    // This path goes into the skin bare, without the file='...' form, so both ways of naming a
    // picture are covered.
    const std::string absolute = (dir_.path() / "outside.png").string();
    zeva::test::WriteFile(dir_.path() / "skin/default/tiles.xml",
                          "<Window><HorizontalLayout>"
                          "<Button name=\"inside\" foreimage=\"file='icon.png' dest='20,10,70,60'\"/>"
                          "<Button name=\"outside\" foreimage=\"file='../../outside.png' dest='0,0,9,9'\"/>"
                          "<Button name=\"absolute\" foreimage=\"" +
                              absolute +
                              "\"/>"
                              "<Button name=\"missing\" foreimage=\"file='none.png'\"/>"
                              "</HorizontalLayout></Window>");
    CDialogBuilder builder;
    std::unique_ptr<CControlUI> root(builder.Create("skin/default/tiles.xml"));
    ASSERT_NE(root, nullptr);
    auto tile = [&](const char* name) { return dynamic_cast<CButtonUI*>(root->FindControl(name)); };
    ASSERT_NE(tile("inside"), nullptr);
    EXPECT_TRUE(tile("inside")->HasForeImage());
    // The four numbers of dest are the edges left, top, right and bottom, not a position and a
    // size: 20,10,70,60 is an area 50 by 50.
    const TImageInfo& image = tile("inside")->GetForeImage();
    EXPECT_EQ((std::vector<int>{image.left, image.top, image.right, image.bottom}),
              (std::vector<int>{20, 10, 70, 60}));
    // The first two pictures exist but lie outside the skin's folder, and the third does not
    // exist. In all three cases the button is still built, just without a picture.
    for (const char* name : {"outside", "absolute", "missing"}) {
        ASSERT_NE(tile(name), nullptr) << name;
        EXPECT_FALSE(tile(name)->HasForeImage()) << name;
    }
}

// Runs the suite twice: false keeps the built-in reader, true installs the other one. The names
// make it plain in the test output which reader failed.
INSTANTIATE_TEST_SUITE_P(Readers, Dui, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "XmlDocument" : "Builtin"; });

}  // namespace

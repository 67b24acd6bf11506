/*
 * Runs browser controls on the real Qt WebEngine and checks when the engine starts, how many
 * renderer processes it uses, and what a local page may do. Each test prepares the engine, ensures
 * the application, installs the engine as the browser backend and takes the backend away again at
 * its end. Loading is asynchronous, so the tests pump the event loop until a handler, a signal or
 * the page title shows the result. Page scripts report back through the title.
 */
#include <gtest/gtest.h>

#include <QWebEnginePage>
#include <QWebEngineView>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/dui/UIManager.h"
#include "platform/webview/WebView.h"
#include "platform/window/Message.h"
#include "tests/support/TestSupport.h"

using namespace zeva::platform;
using namespace zeva::platform::dui;

namespace {

// The engine's threads end with the application object, before the process's exit frees what
// they still use.
class EndApplicationAtExit : public ::testing::Environment {
public:
    void TearDown() override { EndApplication(); }
};
// Initialised before main runs, as googletest must know its environments before RUN_ALL_TESTS.
// Googletest owns the object and deletes it; TearDown runs once, after the tests.
const ::testing::Environment* const kEndApplication =
    ::testing::AddGlobalTestEnvironment(new EndApplicationAtExit);

class Handler : public CWebBrowserEventHandler {
public:
    void NavigateComplete2(const std::string& url) override { completed.push_back(url); }
    long GetHostInfo(DOCHOSTUIINFO* info) override {
        // Adds its bits with |= so that flags already set by the caller stay.
        info->dwFlags |= 0x24000F;
        return 0;
    }
    // URLs in the order their loads completed; the tests wait for the first to arrive.
    std::vector<std::string> completed;
};

// The browser engine's processes under this one (the engine's zygote is a child, its renderers
// are the zygote's children).
int EngineProcesses() {
    return zeva::test::CountDescendants(::getpid(), "QtWebEngine");
}

// The engine's renderer processes under this one: the engine's zygotes are its children, and
// every process a zygote forks is a renderer.
int RendererProcesses() {
    namespace fs = std::filesystem;
    int count = 0;
    // With an error code the iteration over /proc ends on a failure instead of throwing.
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        // Only the entries of /proc made wholly of digits are processes.
        if (entry.empty() || entry.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = zeva::test::ReadFile(it->path() / "stat");  // "pid (name) state parent ..."
        // The name in parentheses may itself hold spaces or a ')', so the last one marks its end.
        const size_t close = stat.rfind(')');
        // In "812 (QtWebEngineProc) S 700 ..." the parent's id starts 4 characters after the ')':
        // a space, the state letter, a space, then 700. The name is matched by its start because
        // the kernel cuts it to 15 characters.
        if (close == std::string::npos || close + 4 >= stat.size() ||
            stat.find("(QtWebEngine") == std::string::npos)
            continue;
        // Only direct children of the test process are taken, and what is counted is their
        // descendants, not the children themselves.
        if (std::atoi(stat.c_str() + close + 4) == ::getpid())
            count += zeva::test::CountDescendants(std::atoi(entry.c_str()), "QtWebEngine");
    }
    return count;
}

// Declared first: a run of the whole program starts here, before any other test starts the engine.
TEST(WebView, TheViewAndTheEngineComeWhenTheControlIsFirstShownAndGoWhereItWasSent) {
    // Qt WebEngine's set-up belongs before the application object is built, hence this order in
    // each test.
    PrepareWebEngine();
    EnsureApplication();
    InstallWebEngineBrowser();
    zeva::test::TempDir dir;
    zeva::test::WriteFile(dir.path() / "notice.html", "<html><body>通知</body></html>");
    {
        QWidget window;
        auto* browser = new CWebBrowserUI;  // its widget belongs to the window
        browser->Widget()->setParent(&window);
        Handler handler;
        browser->SetWebBrowserEventHandler(&handler);
        browser->Navigate2((dir.path() / "notice.html").string());
        // The condition is never true, so this runs the event loop for the full 1500 ms and gives
        // a view or engine started too early the time to show up.
        PumpUntil([] { return false; }, 1500);
        EXPECT_EQ(window.findChild<QWebEngineView*>(), nullptr);
        // Holds only if no earlier test in the same process has started the engine.
        EXPECT_EQ(EngineProcesses(), 0);

        window.show();
        // Looked up without pumping: showing the window must create the view at once.
        auto* view = window.findChild<QWebEngineView*>();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return !handler.completed.empty(); }, 30000));
        // The control was given a plain path, and the handler hears of it as a file URL.
        EXPECT_EQ(handler.completed[0], "file://" + (dir.path() / "notice.html").string());
        EXPECT_GT(EngineProcesses(), 0);
        EXPECT_EQ(view->contextMenuPolicy(), Qt::NoContextMenu);
        // Deleted by hand while the handler it points to and the window holding its widget still
        // exist.
        delete browser;
    }
    // Takes the engine's factory out again, so that a later test does not inherit it.
    SetWebBrowserBackendFactory(nullptr);
}

TEST(WebView, PageViewsOfDifferentSitesShareOneRendererProcess) {
    PrepareWebEngine();
    EnsureApplication();
    InstallWebEngineBrowser();
    {
        // As the program's pages are: a local notice, the platform's pages and the services', each
        // of another site.
        QWidget window;
        window.resize(900, 600);
        // Declared after the window, so the browsers are destroyed first, while the parent of
        // their views is still there.
        std::vector<std::unique_ptr<CWebBrowserUI>> browsers;
        int loaded = 0;
        for (const char* site :
             {"http://127.0.0.1:1/", "http://localhost:1/", "http://a.invalid/", "http://b.invalid/"}) {
            auto& browser = browsers.emplace_back(std::make_unique<CWebBrowserUI>());
            auto* view = qobject_cast<QWebEngineView*>(browser->Backend()->Widget());
            ASSERT_NE(view, nullptr);
            view->setParent(&window);
            // Connected before setHtml so that no signal is missed. Failed loads count as well,
            // since the flag is ignored.
            QObject::connect(view, &QWebEngineView::loadFinished, [&loaded](bool) { ++loaded; });
            // The HTML is given directly and nothing is fetched from these addresses; the base URL
            // only gives each page a site of its own.
            view->setHtml(QStringLiteral("<html><body>page</body></html>"), QUrl(QString::fromLatin1(site)));
        }
        window.show();
        ASSERT_TRUE(PumpUntil([&] { return loaded == 4; }, 30000));
        // The result is ignored on purpose: this gives a second renderer up to a second to appear
        // before the count is checked.
        PumpUntil([] { return RendererProcesses() > 1; }, 1000);
        EXPECT_EQ(RendererProcesses(), 1);
    }
    SetWebBrowserBackendFactory(nullptr);
}

TEST(WebView, ALocalPageLoadsButCannotReadOtherLocalFiles) {
    PrepareWebEngine();
    EnsureApplication();
    InstallWebEngineBrowser();
    zeva::test::TempDir dir;
    zeva::test::WriteFile(dir.path() / "secret.txt", "secret");
    // The page tries to read a file beside it and shows what it got in its title.
    zeva::test::WriteFile(
        dir.path() / "notice.html",
        "<html><body><script>"
        "var x = new XMLHttpRequest();"
        "x.onload = () => document.title = 'read:' + x.responseText;"
        "x.onerror = () => document.title = 'refused';"
        "try { x.open('GET', 'secret.txt'); x.send(); } catch (e) { document.title = 'refused'; }"
        "</script>通知</body></html>");
    {
        CWebBrowserUI browser;
        Handler handler;
        browser.SetWebBrowserEventHandler(&handler);
        auto* view = qobject_cast<QWebEngineView*>(browser.Backend()->Widget());
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->contextMenuPolicy(), Qt::NoContextMenu);
        std::string url = "file://" + (dir.path() / "notice.html").string();
        browser.Navigate2(url);
        ASSERT_TRUE(PumpUntil([&] { return !handler.completed.empty(); }, 30000));
        EXPECT_EQ(handler.completed[0], url);
        // Waits for either outcome, so a page that did read the file fails at the comparison below
        // with the text it got, not by running out of time. A refusal may come through onerror or
        // as an exception, and both set the same title.
        ASSERT_TRUE(
            PumpUntil([&] { return view->title() == "refused" || view->title().startsWith("read:"); }, 10000))
            << view->title().toStdString();
        EXPECT_EQ(view->title().toStdString(), "refused");
    }
    SetWebBrowserBackendFactory(nullptr);
}

TEST(WebView, ALoadedPageIsRestyledOnlyWithSafeTexts) {
    PrepareWebEngine();
    EnsureApplication();
    InstallWebEngineBrowser();
    zeva::test::TempDir dir;
    zeva::test::WriteFile(dir.path() / "notice.html",
                          "<html><body style='border:1px solid'>通知</body></html>");
    {
        CWebBrowserUI browser;
        Handler handler;
        browser.SetWebBrowserEventHandler(&handler);
        auto* view = qobject_cast<QWebEngineView*>(browser.Backend()->Widget());
        ASSERT_NE(view, nullptr);
        // A local page is named by its path.
        browser.Navigate2((dir.path() / "notice.html").string());
        // The body must be loaded before it can be restyled.
        ASSERT_TRUE(PumpUntil([&] { return !handler.completed.empty(); }, 30000));
        PageBodyStyle style;
        style.noScroll = true;
        // The first two entries are plain and must take effect. The last two carry script, one in
        // its value and one in its name, and neither may run or be applied.
        style.css = {{"overflow", "hidden"},
                     {"border", "none"},
                     {"color", "red');document.title='injected';('"},
                     {"x');document.title='injected';('", "red"}};
        browser.StyleBody(style);
        // Scripts run in order: this one sees what the restyling did.
        view->page()->runJavaScript(
            "document.title = [document.title, document.body.style.overflow, document.body.style.borderStyle,"
            " document.body.getAttribute('scroll'), document.body.style.color].join('|');");
        // Only the joined text of the script above holds a '|', so an earlier title cannot end the
        // wait.
        ASSERT_TRUE(PumpUntil([&] { return view->title().contains('|'); }, 10000))
            << view->title().toStdString();
        // Read in order: the title is still empty, so no injected script ran; overflow is hidden;
        // the page's own solid border became none; noScroll set the scroll attribute to "no"; and
        // the colour was left unset.
        EXPECT_EQ(view->title().toStdString(), "|hidden|none|no|");
    }
    SetWebBrowserBackendFactory(nullptr);
}

}  // namespace

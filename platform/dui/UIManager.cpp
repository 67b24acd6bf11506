/*
 * Turns XML skin files into trees of controls, shows them in windows and passes the controls'
 * notifications to whoever registered for them. Creating a window sends it WM_CREATE; a skinned
 * window answers by running the builder, which reads the file into SkinNode values, makes a
 * control per element and hands back the root. The paint manager then owns that root and places
 * its widget in the host. Closing goes through a posted message that hides the window and ends a
 * modal loop, while destruction is a separate step. The resource path and the skin reader are
 * shared by the whole process under one mutex.
 */
#include "platform/dui/UIManager.h"

#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <QXmlStreamReader>

#include <algorithm>
#include <mutex>

#include "platform/paths/Paths.h"
#include "platform/window/Services.h"

namespace zeva::platform::dui {
namespace {

// Guards both g_resourcePath and g_reader. It is not recursive, so no function here calls out to a
// skin reader while holding it.
std::mutex g_mutex;
std::filesystem::path g_resourcePath;
SkinReader g_reader;

// 1 << 20 is 1,048,576 bytes; a file of exactly that size is still read.
constexpr qint64 kMaxSkinBytes = 1 << 20;
// Applied twice: to open elements while parsing, and to Build's recursion, where an include also
// uses up a level.
constexpr int kMaxDepth = 32;
constexpr int kMaxNodes = 5000;
// Counted over one CDialogBuilder::Create call, nested includes too, so a skin that includes
// itself comes to an end.
constexpr int kMaxIncludes = 16;

// Moves a frameless window while the left button, pressed on its caption band, is held: through
// the window manager where it offers that, by hand otherwise.
class CaptionDrag : public QObject {
public:
    // The window is also the QObject parent, so the filter is deleted together with it and needs
    // no other owner.
    CaptionDrag(QWidget* window, int left, int top, int right, int bottom)
        : QObject(window), window_(window), left_(left), top_(top), right_(right), bottom_(bottom) {}

protected:
    // Returning true consumes the event, so the window itself does not see it. Presses outside the
    // caption band, or with another button, pass through untouched.
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
            case QEvent::MouseButtonPress: {
                auto* m = static_cast<QMouseEvent*>(e);
                const QPoint p = m->position().toPoint();
                if (m->button() != Qt::LeftButton || !InCaption(p))
                    return false;
                QWindow* handle = window_->windowHandle();
                // Once the system has taken over the move, dragging_ stays false, so the move and
                // release cases below leave their events alone.
                if (handle && handle->startSystemMove())
                    return true;
                // The offset from the window's corner to the pointer stays fixed during the drag.
                // With the window at (100,100) and the press at (130,110), grab_ is (30,10);
                // moving the pointer to (230,160) puts the window at (200,150).
                grab_ = m->globalPosition().toPoint() - window_->pos();
                dragging_ = true;
                return true;
            }
            case QEvent::MouseMove:
                if (dragging_) {
                    window_->move(static_cast<QMouseEvent*>(e)->globalPosition().toPoint() - grab_);
                    return true;
                }
                return false;
            case QEvent::MouseButtonRelease:
                // Releasing another button during a drag does not end it.
                if (dragging_ && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
                    dragging_ = false;
                    return true;
                }
                return false;
            default:
                return false;
        }
    }

private:
    // left_ and right_ are margins from the window's sides, but top_ and bottom_ are both measured
    // from its top. In a window 800 wide, the values 0,0,100,36 cover x 0 to 699 and y 0 to 35.
    // The width is read at each press, so the band follows a resize.
    bool InCaption(QPoint p) const {
        return p.x() >= left_ && p.x() < window_->width() - right_ && p.y() >= top_ && p.y() < bottom_;
    }
    QWidget* window_;
    int left_, top_, right_, bottom_;
    bool dragging_ = false;
    QPoint grab_;
};

std::string S(const QStringView& s) {
    return s.toString().toUtf8().toStdString();
}

// Parses without recursion: stack holds the elements still open, and each is moved into its parent
// when it closes. Children therefore keep document order. Any failure gives nullopt, never a
// partial tree.
std::optional<SkinNode> DefaultRead(const std::filesystem::path& file) {
    QFile f(QString::fromStdString(file.string()));
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxSkinBytes) {
        return std::nullopt;
    }
    QXmlStreamReader xml(f.readAll());
    std::vector<SkinNode> stack;
    std::optional<SkinNode> root;
    int count = 0;
    while (!xml.atEnd()) {
        auto token = xml.readNext();
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference) {
            return std::nullopt;  // a skin needs neither; refusing them keeps expansion out
        }
        if (token == QXmlStreamReader::StartElement) {
            // The 5001st element, or one that would be nested 33 deep, rejects the whole file
            // rather than cutting it short.
            if (++count > kMaxNodes || static_cast<int>(stack.size()) >= kMaxDepth) {
                return std::nullopt;
            }
            SkinNode n;
            n.name = S(xml.name());
            for (const auto& a : xml.attributes()) {
                n.attributes.emplace_back(S(a.name()), S(a.value()));
            }
            stack.push_back(std::move(n));
        } else if (token == QXmlStreamReader::EndElement) {
            SkinNode done = std::move(stack.back());
            stack.pop_back();
            // An empty stack means the outermost element has just closed, which is the one place
            // where root is set.
            if (stack.empty()) {
                root = std::move(done);
            } else {
                stack.back().children.push_back(std::move(done));
            }
        }
    }
    // Malformed or truncated XML also ends the loop, so the error has to be checked even when a
    // root was already completed.
    if (xml.hasError() || !root) {
        return std::nullopt;
    }
    return root;
}

}  // namespace

// A missing key and an empty value look the same to the caller. Key comparison is case-sensitive.
std::string SkinNode::Attribute(const std::string& key) const {
    for (const auto& [k, v] : attributes) {
        if (k == key) {
            return v;
        }
    }
    return {};
}

// An empty reader brings DefaultRead back.
void SetSkinReader(SkinReader reader) {
    std::lock_guard lock(g_mutex);
    g_reader = std::move(reader);
}

// The reader is copied under the lock and called after it is released, so it may itself use
// functions here that take g_mutex. A reader that is set replaces DefaultRead entirely, including
// its size and node limits.
std::optional<SkinNode> ReadSkinFile(const std::filesystem::path& file) {
    SkinReader reader;
    {
        std::lock_guard lock(g_mutex);
        reader = g_reader;
    }
    return reader ? reader(file) : DefaultRead(file);
}

// ---- paint manager ----
CPaintManagerUI::CPaintManagerUI() = default;

// Deletes the attached control tree. Notifiers and the host widget are not owned here.
CPaintManagerUI::~CPaintManagerUI() {
    delete m_root;
}

void CPaintManagerUI::SetResourcePath(const std::filesystem::path& path) {
    std::lock_guard lock(g_mutex);
    g_resourcePath = path;
}

// Falls back to the program's folder until a path is set. It returns a copy, since the global may
// change once the lock is gone.
std::filesystem::path CPaintManagerUI::GetResourcePath() {
    std::lock_guard lock(g_mutex);
    return g_resourcePath.empty() ? ProgramFolder() : g_resourcePath;
}

void CPaintManagerUI::Init(HWND hwnd, QWidget* host) {
    m_hwnd = hwnd;
    m_host = host;
}

// Takes ownership of root and deletes the tree attached before. Without a host the tree is still
// kept and searchable, but its widget is placed nowhere.
bool CPaintManagerUI::AttachDialog(CControlUI* root) {
    if (!root) {
        return false;
    }
    delete m_root;
    m_root = root;
    root->SetManager(this, nullptr);
    if (m_host) {
        // The layout is made once and reused by later calls; zero margins let the skin fill the
        // host to its edges.
        if (!m_host->layout()) {
            auto* l = new QVBoxLayout(m_host);
            l->setContentsMargins(0, 0, 0, 0);
        }
        m_host->layout()->addWidget(root->Widget());
    }
    return true;
}

// Until a skin folder has been set, this is the resource path.
std::filesystem::path CPaintManagerUI::GetSkinFolder() const {
    return m_skinFolder.empty() ? GetResourcePath() : m_skinFolder;
}

CControlUI* CPaintManagerUI::FindControl(const std::string& name) const {
    return m_root ? m_root->FindControl(name) : nullptr;
}

namespace {
// Walks depth first, so options come out in tree order. An empty group matches the options that
// have no group. Only containers are descended into.
void CollectOptions(CControlUI* c, const std::string& group, std::vector<COptionUI*>& out) {
    if (auto* o = dynamic_cast<COptionUI*>(c); o && o->GetGroup() == group) {
        out.push_back(o);
    }
    if (auto* container = dynamic_cast<CContainerUI*>(c)) {
        for (int i = 0; i < container->GetCount(); ++i) {
            CollectOptions(container->GetItemAt(i), group, out);
        }
    }
}
}  // namespace

std::vector<COptionUI*> CPaintManagerUI::FindOptionsOfGroup(const std::string& group) const {
    std::vector<COptionUI*> out;
    if (m_root) {
        CollectOptions(m_root, group, out);
    }
    return out;
}

// Null and already registered notifiers are ignored, so a notifier added twice is still told once.
void CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
    if (notifier && std::find(m_notifiers.begin(), m_notifiers.end(), notifier) == m_notifiers.end()) {
        m_notifiers.push_back(notifier);
    }
}

void CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) {
    m_notifiers.erase(std::remove(m_notifiers.begin(), m_notifiers.end(), notifier), m_notifiers.end());
}

// Notifiers run in the order they were added and share one msg by reference, so a change made by
// one is seen by the next.
void CPaintManagerUI::SendNotify(CControlUI* sender, const std::string& type, WPARAM wParam, LPARAM lParam) {
    TNotifyUI msg{type, sender, wParam, lParam};
    auto notifiers = m_notifiers;  // a notifier may remove itself
    for (INotifyUI* n : notifiers) {
        n->Notify(msg);
    }
}

// ---- builder ----
namespace {

// Returns a new control for the caller to own, or null for an unknown name, which lets Build ask
// the callback. Built-in names are tried first, so a callback cannot replace them.
CControlUI* MakeBuiltin(const std::string& name) {
    if (name == "Control")
        return new CControlUI;
    if (name == "Container")
        return new CContainerUI;
    if (name == "VerticalLayout")
        return new CVerticalLayoutUI;
    if (name == "HorizontalLayout")
        return new CHorizontalLayoutUI;
    if (name == "TileLayout")
        return new CTileLayoutUI;
    if (name == "TabLayout")
        return new CTabLayoutUI;
    if (name == "Label")
        return new CLabelUI;
    if (name == "Text")
        return new CTextUI;
    if (name == "Button")
        return new CButtonUI;
    if (name == "Option")
        return new COptionUI;
    if (name == "Edit")
        return new CEditUI;
    if (name == "RichEdit")
        return new CRichEditUI;
    if (name == "Progress")
        return new CProgressUI;
    if (name == "List")
        return new CListUI;
    if (name == "WebBrowser")
        return MakeWebBrowser();
    return nullptr;
}

}  // namespace

// Returns the built root, or null when the path does not resolve, the file cannot be read or no
// control results. The unnamed second argument is ignored. With a container as parent the control
// is added to it; without a parent the caller must take ownership, as AttachDialog does.
CControlUI* CDialogBuilder::Create(const std::string& xmlFile, const char*, IDialogBuilderCallback* callback,
                                   CPaintManagerUI* manager, CControlUI* parent) {
    auto path = ResolveUnder(CPaintManagerUI::GetResourcePath(), xmlFile);
    if (!path) {
        return nullptr;
    }
    auto root = ReadSkinFile(*path);
    if (!root) {
        return nullptr;
    }
    m_folder = path->parent_path();
    m_includes = 0;
    // Points into root, which therefore has to stay alive until Build has finished.
    const SkinNode* top = &*root;
    if (manager) {
        // Set before building, so GetSkinFolder already names this skin's folder while controls
        // are being made.
        manager->SetSkinFolder(m_folder);
    }
    // Window is not a control itself: its attributes are kept for WindowNode and its first child
    // that is not Font, Default or Image becomes the root control. For children Font, Default,
    // VerticalLayout, Label, the VerticalLayout is built and the Label is ignored.
    if (root->name == "Window") {
        if (manager) {
            for (const auto& child : root->children) {
                if (child.name == "Font") {
                    MarkupFont font;
                    font.family = child.Attribute("name");
                    // A missing size reads as 0, because atoi of an empty string gives 0.
                    font.size = std::atoi(child.Attribute("size").c_str());
                    font.bold = child.Attribute("bold") == "true";
                    font.underline = child.Attribute("underline") == "true";
                    font.italic = child.Attribute("italic") == "true";
                    manager->AddFont(font);
                }
            }
        }
        m_window = *root;
        m_window.children.clear();
        top = nullptr;
        for (const auto& child : root->children) {
            if (child.name != "Font" && child.name != "Default" && child.name != "Image") {
                top = &child;
                break;
            }
        }
    }
    const std::string outer = detail::BuildFolder();  // builds nest (custom controls)
    detail::SetBuildFolder(m_folder.string());
    CControlUI* control = top ? Build(*top, callback, 0) : nullptr;
    detail::SetBuildFolder(outer);
    if (control && parent) {
        if (auto* container = dynamic_cast<CContainerUI*>(parent)) {
            container->Add(control);
        }
    }
    if (control && manager && !parent) {
        control->SetManager(manager, nullptr);
    }
    return control;
}

// Makes the control for one node, then its children recursively. Null means the node is left out
// along with everything below it; the caller skips it and carries on with its siblings.
CControlUI* CDialogBuilder::Build(const SkinNode& node, IDialogBuilderCallback* callback, int depth) {
    if (depth > kMaxDepth) {
        return nullptr;
    }
    if (node.name == "Include") {
        // Another skin file of the same folder.
        if (++m_includes > kMaxIncludes) {
            return nullptr;
        }
        // Resolved against the folder of the file given to Create, also when the include stands in
        // an included file.
        auto path = ResolveUnder(m_folder, node.Attribute("source"));
        auto included = path ? ReadSkinFile(*path) : std::nullopt;
        return included ? Build(*included, callback, depth + 1) : nullptr;
    }
    CControlUI* control = MakeBuiltin(node.name);
    if (!control && callback) {
        control = callback->CreateControl(node.name);
    }
    if (!control) {
        return nullptr;  // an unknown element is left out
    }
    // Attributes are applied in file order, before any child is added and before the control has a
    // manager, so SetAttribute cannot rely on either.
    for (const auto& [k, v] : node.attributes) {
        control->SetAttribute(k, v);
    }
    auto* container = dynamic_cast<CContainerUI*>(control);
    auto* list = dynamic_cast<CListUI*>(control);
    for (const auto& child : node.children) {
        // A list takes only column titles from the skin, one per item of its ListHeader; other
        // children are passed over, and rows are added by code.
        if (list) {
            if (child.name == "ListHeader") {
                for (const auto& item : child.children) {
                    list->AddColumn(item.Attribute("text"));
                }
            }
            continue;
        }
        // Children of a control that is neither list nor container are dropped.
        if (!container) {
            continue;
        }
        if (CControlUI* c = Build(child, callback, depth + 1)) {
            container->Add(c);
        }
    }
    return control;
}

// ---- windows ----
CWindowWnd::CWindowWnd() = default;

// Calls Release rather than DestroyWindow, so OnFinalMessage does not run on this path.
CWindowWnd::~CWindowWnd() {
    Release();
}

// Calling it again returns the existing handle. Without the tested style bit, the parent's
// top-level window becomes the owner, used for stacking and centring.
HWND CWindowWnd::Create(HWND parent, const std::string& name, unsigned style, unsigned exStyle, int x, int y,
                        int cx, int cy) {
    if (m_hWnd) {
        return m_hWnd;
    }
    EnsureApplication();
    QWidget* parentWidget = parent ? WidgetOf(parent) : nullptr;
    if (parentWidget && (style & 0x40000000u) == 0)
        m_owner = parentWidget->window();
    return CreateInWidget(parentWidget, name, style, exStyle, x, y, cx, cy);
}

// The order matters: the handle and widget must exist and be bound before WM_CREATE is sent,
// because its handler uses both. The widget becomes a real child only if the style bit is set and
// a parent widget is given.
HWND CWindowWnd::CreateInWidget(QWidget* parentWidget, const std::string& name, unsigned style, unsigned,
                                int x, int y, int cx, int cy) {
    if (m_hWnd) {
        return m_hWnd;
    }
    EnsureApplication();
    m_hWnd = CreateMessageWindow(this);
    const bool child = (style & 0x40000000u) != 0 && parentWidget;
    m_widget = new QWidget(child ? parentWidget : nullptr);
    m_widget->setWindowTitle(QString::fromUtf8(name.c_str()));
    // With a size that is not positive, x and y are ignored as well and Qt chooses the geometry.
    if (cx > 0 && cy > 0) {
        m_widget->setGeometry(x, y, cx, cy);
    }
    BindWidget(m_hWnd, m_widget);
    SendMessage(m_hWnd, WM_CREATE, 0, 0);
    return m_hWnd;
}

void CWindowWnd::ShowWindow(bool show) {
    if (m_widget) {
        if (show)
            KeepAboveOwner();
        m_widget->setVisible(show);
    }
}

// Must run before the window is shown: changing the flags of a visible Qt widget hides it, so a
// visible one is left alone.
void CWindowWnd::KeepAboveOwner() {
    // The window manager keeps an owned window (a dialog of its owner) above its owner. An owner
    // that is not on the screen (the main window hidden in the tray) owns nothing there: the
    // window is then one of its own, which the task bar lists.
    if (!m_widget || !m_widget->isWindow() || m_widget->isVisible() || !m_owner)
        return;
    const bool owned = m_owner->isVisible();
    const Qt::WindowFlags flags = m_widget->windowFlags();
    const Qt::WindowFlags type = owned ? Qt::Dialog : Qt::Window;
    if ((flags & Qt::WindowType_Mask) != type)
        m_widget->setWindowFlags((flags & ~Qt::WindowType_Mask) | type);
    // Forces the native window into being; before that windowHandle() may be null and the
    // transient parent could not be set.
    m_widget->winId();
    if (QWindow* handle = m_widget->windowHandle())
        handle->setTransientParent(owned ? m_owner->windowHandle() : nullptr);
}

// Expects four integers, "left,top,right,bottom". A string that does not parse, or a bottom not
// below the top, leaves the window with its normal frame.
void CWindowWnd::UseSkinCaption(const std::string& caption) {
    int l = 0, t = 0, r = 0, b = 0;
    if (!m_widget || !m_widget->isWindow() ||
        std::sscanf(caption.c_str(), "%d,%d,%d,%d", &l, &t, &r, &b) != 4 || b <= t)
        return;
    m_widget->setWindowFlag(Qt::FramelessWindowHint);
    m_widget->installEventFilter(new CaptionDrag(m_widget, l, t, r, b));
}

// Blocks in the modal loop until WM_CLOSE ends it; -1 means the window was never created. The
// window is only hidden afterwards, so the caller still has to destroy it.
int CWindowWnd::ShowModal() {
    if (!m_hWnd) {
        return -1;
    }
    m_modal = std::make_unique<ModalLoop>();
    if (m_widget) {
        m_widget->setWindowModality(Qt::ApplicationModal);
        KeepAboveOwner();
        m_widget->show();
    }
    int code = m_modal->Run();
    m_modal.reset();
    return code;
}

// Posted, not sent, so a control's click handler can finish before the window reacts. ret travels
// in wParam and becomes the close code.
void CWindowWnd::Close(int ret) {
    PostMessage(m_hWnd, WM_CLOSE, static_cast<WPARAM>(ret), 0);
}

void CWindowWnd::CenterWindow() {
    if (!m_widget) {
        return;
    }
    const Rect area = Desktop().WorkArea();
    QRect over(area.left, area.top, area.Width(), area.Height());
    // A top-level window with an owner is centred over the owner's frame, other windows over the
    // work area.
    if (m_owner && m_widget->isWindow())
        over = m_owner->frameGeometry();
    int x = over.left() + (over.width() - m_widget->width()) / 2;
    int y = over.top() + (over.height() - m_widget->height()) / 2;
    // Keeps the window inside the work area. With a work area of 0 to 1920, an owner at 1700 that
    // is 200 wide and a window 400 wide, x is 1600 and is pulled back to 1520. The outer max wins
    // when the window is larger than the area, so its top left corner stays visible.
    x = std::max(area.left, std::min(x, area.right - m_widget->width()));
    y = std::max(area.top, std::min(y, area.bottom - m_widget->height()));
    m_widget->move(x, y);
}

void CWindowWnd::ResizeClient(int cx, int cy) {
    if (m_widget && cx > 0 && cy > 0) {
        m_widget->resize(cx, cy);
    }
}

// WM_CLOSE hides the window and ends a running modal loop but destroys nothing, so the window can
// be shown again.
LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM) {
    if (uMsg == WM_CLOSE) {
        m_closeCode = static_cast<int>(wParam);
        if (m_widget) {
            m_widget->hide();
        }
        if (m_modal && m_modal->IsRunning()) {
            m_modal->End(m_closeCode);
        }
    }
    return 0;
}

LRESULT CWindowWnd::HandleMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
    return HandleMessage(msg, wParam, lParam);
}

// The handle is saved first because Release clears it. OnFinalMessage comes last and nothing
// touches the object after it.
void CWindowWnd::DestroyWindow() {
    HWND h = m_hWnd;
    if (!h) {
        return;
    }
    Release();
    OnFinalMessage(h);
}

// Does nothing on a second call. The widget is unbound before the handle is destroyed, and m_hWnd
// is cleared before the widget is deleted, so a call arriving during that deletion returns at
// once.
void CWindowWnd::Release() {
    if (!m_hWnd) {
        return;
    }
    HWND h = m_hWnd;
    BindWidget(h, nullptr);
    DestroyMessageWindow(h);
    m_hWnd = 0;
    delete m_widget;
    m_widget = nullptr;
}

// A derived class that overrides this without calling it loses the built-in handling of
// "closebtn".
void WindowImplBase::Notify(TNotifyUI& msg) {
    if (msg.sType == "click" && msg.pSender && msg.pSender->GetName() == "closebtn") {
        Close(0);
    }
}

// Runs inside CreateInWidget, with handle and widget already set. Init has to come before
// AttachDialog, which needs the host. If no skin can be built, the window stays empty but
// InitWindow still runs, so InitWindow must cope with controls that are not found.
LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, bool& bHandled) {
    m_PaintManager.Init(m_hWnd, m_widget);
    std::string folder = GetSkinFolder();
    std::string file = folder.empty() ? GetSkinFile() : folder + "\\" + GetSkinFile();
    CDialogBuilder builder;
    CControlUI* root = builder.Create(file, nullptr, this, &m_PaintManager);
    if (!root && !folder.empty()) {
        // A resource path set for the whole process may name the skin folder itself (the UKey
        // manager sets "skin\default" under the program's folder): the skin file is then right
        // under it.
        root = builder.Create(GetSkinFile(), nullptr, this, &m_PaintManager);
    }
    if (root) {
        m_PaintManager.AttachDialog(root);
        int w = 0, h = 0;
        // Both numbers must parse, and ResizeClient ignores sizes that are not positive; otherwise
        // the size given at creation stays.
        if (std::sscanf(builder.WindowNode().Attribute("size").c_str(), "%d,%d", &w, &h) == 2) {
            ResizeClient(w, h);
        }
        UseSkinCaption(builder.WindowNode().Attribute("caption"));
    }
    // Registered before InitWindow, so notifications caused there already reach this window.
    m_PaintManager.AddNotifier(this);
    InitWindow();
    bHandled = true;
    return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_CREATE) {
        bool handled = false;
        return OnCreate(uMsg, wParam, lParam, handled);
    }
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

}  // namespace zeva::platform::dui

/*
 * Wraps Qt widgets as named controls that are set up through text attributes. A control owns one
 * widget, placed by SetWidget, and a container owns its child controls. SetAttribute of a derived
 * class handles its own names and hands on to the base, which stores the value and rebuilds the
 * style sheet where needed. SetManager passes the window's manager down the tree, and texts with
 * markup are rendered again then because fonts and skin folder come from it. Qt signals become
 * Notify calls, which reach the manager; flags such as m_quiet and m_byCode hold back signals
 * caused by code.
 */
#include "platform/dui/UIControls.h"

#include <QCheckBox>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QTextDocument>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/dui/UIManager.h"
#include "platform/paths/Paths.h"

namespace zeva::platform::dui {
namespace {

// Folder of the skin being built, one per thread, so builds on different threads do not mix. Empty
// means the general resource path.
thread_local std::string t_buildFolder;

// Passes the length along, so a text with a zero byte in it is not cut short.
QString Q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
std::string S(const QString& s) {
    return s.toUtf8().toStdString();
}

bool IsTrue(const std::string& v) {
    return v == "true" || v == "1";
}

// Reads the leading number, so "12px" gives 12. A text without a number, or one too large for int,
// gives the fallback.
int ToInt(const std::string& v, int fallback = 0) {
    try {
        return std::stoi(v);
    } catch (...) {
        return fallback;
    }
}

// "#FFRRGGBB", "0xFFRRGGBB" or "#RRGGBB" as a style-sheet colour; empty when malformed.
std::string CssColour(const std::string& v) {
    std::string hex = v;
    if (!hex.empty() && hex[0] == '#') {
        hex = hex.substr(1);
    } else if (hex.size() > 2 && (hex.compare(0, 2, "0x") == 0 || hex.compare(0, 2, "0X") == 0)) {
        hex = hex.substr(2);
    }
    if ((hex.size() != 6 && hex.size() != 8) || !std::all_of(hex.begin(), hex.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c));
        })) {
        return {};
    }
    // Skins put alpha first and the style sheet wants it last: "#80336699" becomes
    // "rgba(51,102,153,128)".
    if (hex.size() == 8) {
        unsigned a = std::stoul(hex.substr(0, 2), nullptr, 16);
        return "rgba(" + std::to_string(std::stoul(hex.substr(2, 2), nullptr, 16)) + "," +
               std::to_string(std::stoul(hex.substr(4, 2), nullptr, 16)) + "," +
               std::to_string(std::stoul(hex.substr(6, 2), nullptr, 16)) + "," + std::to_string(a) + ")";
    }
    return "#" + hex;
}

// An image attribute: "name.png" or "file='name.png' ...". The file must lie in the skin
// folder; anything else gives an empty text.
std::string ImageUrl(const std::string& v) {
    // A value without "file='" is taken whole as the file name; an unclosed quote gives an empty
    // name and so no picture.
    std::string file = v;
    auto pos = v.find("file='");
    if (pos != std::string::npos) {
        auto end = v.find('\'', pos + 6);
        file = end == std::string::npos ? std::string() : v.substr(pos + 6, end - pos - 6);
    }
    if (file.empty()) {
        return {};
    }
    // Same choice of folder as SkinPicture makes for tile pictures, so both kinds of attribute
    // find their files in one place.
    auto path = ResolveUnder(
        t_buildFolder.empty() ? CPaintManagerUI::GetResourcePath() : std::filesystem::path(t_buildFolder),
        file);
    if (!path || !std::filesystem::exists(*path)) {
        return {};
    }
    std::string p = path->string();
    if (p.find_first_of("\"'()\\\n") != std::string::npos) {
        return {};  // never lets a file name break out of the style sheet
    }
    return "url(\"" + p + "\")";
}

// Source of the unique object names that SetWidget hands out. ApplyStyle selects by these names,
// so two widgets must not share one.
std::atomic<unsigned> g_styleIds{1};

// Without a manager there is no font list, so font tags have no effect until SetManager causes
// another rendering. The folder comes from the manager, else from the running build, else from the
// resource path.
std::string MarkupHtml(const std::string& text, const CPaintManagerUI* manager) {
    static const std::vector<MarkupFont> kNoFonts;
    std::filesystem::path folder = manager                  ? manager->GetSkinFolder()
                                   : !t_buildFolder.empty() ? std::filesystem::path(t_buildFolder)
                                                            : CPaintManagerUI::GetResourcePath();
    return MarkupToHtml(text, manager ? manager->GetFonts() : kNoFonts, folder);
}

}  // namespace

// Holds for the calling thread until it is set again; an empty text returns to the resource path.
void detail::SetBuildFolder(const std::string& folder) {
    t_buildFolder = folder;
}
std::string detail::BuildFolder() {
    return t_buildFolder;
}

// ---- CControlUI ----
CControlUI::CControlUI() {
    // A plain widget to begin with. Constructors of derived classes replace it through SetWidget.
    SetWidget(new QWidget);
}

CControlUI::~CControlUI() {
    // Deleting null does nothing, which covers a widget that has already gone with its host.
    delete m_widget.data();
}

// Takes ownership of `widget`, which must not be null, and deletes the one before. Signal
// connections, layouts and styles of the old widget go with it, so constructors call this before
// they build on the new one.
void CControlUI::SetWidget(QWidget* widget) {
    delete m_widget.data();
    m_widget = widget;
    m_widget->setObjectName(QString("dui%1").arg(g_styleIds++));
    // A plain QWidget does not paint a style sheet's background without this attribute.
    m_widget->setAttribute(Qt::WA_StyledBackground);
}

// Only stores the text; controls that show it add the drawing in their own SetText.
void CControlUI::SetText(const std::string& text) {
    m_text = text;
}

void CControlUI::SetToolTip(const std::string& tip) {
    m_tooltip = tip;
    // Tool tips come from outside too (a service's description): Qt would take a text that looks
    // like markup as rich text, so such a text is shown escaped, as it stands.
    QString text = Q(tip);
    m_widget->setToolTip(Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal)
                                                   : text);
}

void CControlUI::SetVisible(bool visible) {
    // The wish is remembered apart from the widget's state, because CContainerUI::Add applies it
    // again once the widget has a parent.
    m_visible = visible;
    m_widget->setVisible(visible);
}

void CControlUI::SetEnabled(bool enabled) {
    m_enabled = enabled;
    m_widget->setEnabled(enabled);
}

// Zero, a negative number or a malformed attribute (ToInt gives 0) leaves the size to the layout.
// SetFixedHeight does the same.
void CControlUI::SetFixedWidth(int w) {
    if (w > 0) {
        m_widget->setFixedWidth(w);
    }
}

void CControlUI::SetFixedHeight(int h) {
    if (h > 0) {
        m_widget->setFixedHeight(h);
    }
}

void CControlUI::SetAttribute(const std::string& name, const std::string& value) {
    // Stored before anything else, since ApplyStyle reads the colours and pictures back from this
    // map. Names not handled below are kept too, for GetAttribute.
    m_attributes[name] = value;
    if (name == "name") {
        m_name = value;
    } else if (name == "text") {
        SetText(value);
    } else if (name == "tooltip") {
        SetToolTip(value);
    } else if (name == "width") {
        SetFixedWidth(ToInt(value));
    } else if (name == "height") {
        SetFixedHeight(ToInt(value));
    } else if (name == "visible") {
        SetVisible(IsTrue(value));
    } else if (name == "enabled") {
        SetEnabled(IsTrue(value));
    } else if (name == "bkcolor" || name == "textcolor" || name == "bkimage" || name == "normalimage" ||
               name == "hotimage" || name == "pushedimage" || name == "disabledimage") {
        // A skin naming a picture the program folder lacks still builds, but says so once.
        if (name != "bkcolor" && name != "textcolor" && !value.empty() && ImageUrl(value).empty()) {
            qWarning("skin picture missing: %s=\"%s\"", name.c_str(), value.c_str());
        }
        ApplyStyle();
    }
}

// An attribute never set and one set to an empty text look the same to the caller.
std::string CControlUI::GetAttribute(const std::string& name) const {
    auto it = m_attributes.find(name);
    return it == m_attributes.end() ? std::string() : it->second;
}

// Builds the whole style sheet anew from the stored attributes, because setStyleSheet replaces the
// earlier one. The "#id" selector keeps the rules on this widget; without it they would spread to
// its children.
void CControlUI::ApplyStyle() {
    const std::string id = S(m_widget->objectName());
    std::string css = "#" + id + "{";
    if (auto c = CssColour(GetAttribute("bkcolor")); !c.empty()) {
        css += "background-color:" + c + ";";
    }
    if (auto c = CssColour(GetAttribute("textcolor")); !c.empty()) {
        css += "color:" + c + ";";
    }
    // normalimage wins over bkimage as soon as it is set. If its file is missing there is no
    // picture at all, not a return to bkimage.
    std::string normal =
        ImageUrl(GetAttribute(GetAttribute("normalimage").empty() ? "bkimage" : "normalimage"));
    if (!normal.empty()) {
        css += "border-image:" + normal + ";";
    }
    css += "}";
    const struct {
        const char* attribute;
        const char* state;
    } states[] = {{"hotimage", ":hover"}, {"pushedimage", ":pressed"}, {"disabledimage", ":disabled"}};
    // Each state gets a rule of its own, which outranks the plain one while the state lasts. A
    // missing picture adds no rule, so the normal picture stays.
    for (const auto& s : states) {
        if (auto url = ImageUrl(GetAttribute(s.attribute)); !url.empty()) {
            css += "#" + id + s.state + "{border-image:" + url + ";}";
        }
    }
    m_widget->setStyleSheet(Q(css));
}

// The base only remembers both pointers and owns neither. Containers pass the manager on to their
// children; labels and buttons also render again.
void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
    m_manager = manager;
    m_parent = parent;
}

// Compares exactly, so an empty name matches a control that has no name.
CControlUI* CControlUI::FindControl(const std::string& name) {
    return m_name == name ? this : nullptr;
}

// Without a manager the notification is dropped, as happens to a control not yet attached to a
// window.
void CControlUI::Notify(const std::string& type, WPARAM wParam, LPARAM lParam) {
    if (m_manager) {
        m_manager->SendNotify(this, type, wParam, lParam);
    }
}

// ---- containers ----
CContainerUI::CContainerUI() : CContainerUI(0) {}

// 3 stacks pages, 1 makes a row, 2 a grid and any other value a column. The layout is created on
// the container's widget and is deleted with it.
CContainerUI::CContainerUI(int orientation) : m_orientation(orientation) {
    if (orientation == 3) {
        m_layout = new QStackedLayout(Widget());
    } else if (orientation == 1) {
        m_layout = new QHBoxLayout(Widget());
    } else if (orientation == 2) {
        m_layout = new QGridLayout(Widget());
    } else {
        m_layout = new QVBoxLayout(Widget());
    }
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

// Children go first, while the host widget still exists; the base destructor deletes the host
// afterwards.
CContainerUI::~CContainerUI() {
    RemoveAll();
}

// Takes ownership: the control is deleted by Remove, RemoveAll or the destructor. Add a control
// only once and to one container, since each entry is deleted. Null is refused.
bool CContainerUI::Add(CControlUI* control) {
    if (!control) {
        return false;
    }
    m_items.push_back(control);
    control->SetManager(m_manager, this);
    if (m_orientation == 2) {
        int columns = m_columns > 0 ? m_columns : 4;
        // The new item's own index gives its cell: with 4 columns, item 5 goes to row 1, column 1.
        int i = static_cast<int>(m_items.size()) - 1;
        static_cast<QGridLayout*>(m_layout)->addWidget(control->Widget(), i / columns, i % columns);
    } else if (m_orientation == 3) {
        // The stacked layout shows its current page only; a page's own visibility stays its own.
        auto* stack = static_cast<QStackedLayout*>(m_layout);
        stack->addWidget(control->Widget());
        // Orientation 3 must only be used by CTabLayoutUI, because of this cast. The wanted page
        // may not have been added yet, so it is clamped: with selectedid 2 the pages 0, 1 and 2
        // are shown in turn as they arrive. The page just added makes the count at least 1, which
        // keeps the clamp range valid.
        stack->setCurrentIndex(std::clamp(static_cast<CTabLayoutUI*>(this)->m_curSel, 0, stack->count() - 1));
        return true;
    } else {
        m_layout->addWidget(control->Widget());
    }
    // Comes after addWidget because taking a new parent hides a widget, and because showing one
    // without a parent would open it as a window of its own.
    control->Widget()->setVisible(control->IsVisible());
    return true;
}

// Looks at direct children only and returns false for anything else. The control is deleted, so
// the caller's pointer is dead afterwards.
bool CContainerUI::Remove(CControlUI* control) {
    auto it = std::find(m_items.begin(), m_items.end(), control);
    if (it == m_items.end()) {
        return false;
    }
    m_items.erase(it);
    delete control;
    return true;
}

void CContainerUI::RemoveAll() {
    // The list is emptied before any child is deleted, so code running in a child's destructor
    // sees no half-deleted entries.
    auto items = std::move(m_items);
    m_items.clear();
    for (CControlUI* c : items) {
        delete c;
    }
}

CControlUI* CContainerUI::GetItemAt(int index) const {
    return index >= 0 && index < GetCount() ? m_items[static_cast<std::size_t>(index)] : nullptr;
}

// Reaches the whole subtree, as each child container does the same for its own items.
void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
    CControlUI::SetManager(manager, parent);
    for (CControlUI* c : m_items) {
        c->SetManager(manager, this);
    }
}

// Searches depth first in the order of adding, starting with the container itself; with duplicate
// names the first one met wins.
CControlUI* CContainerUI::FindControl(const std::string& name) {
    if (CControlUI* self = CControlUI::FindControl(name)) {
        return self;
    }
    for (CControlUI* c : m_items) {
        if (CControlUI* found = c->FindControl(name)) {
            return found;
        }
    }
    return nullptr;
}

void CContainerUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "childpadding") {
        m_layout->setSpacing(std::max(0, ToInt(value)));
    } else if (name == "inset") {
        int l = 0, t = 0, r = 0, b = 0;
        // All four margins are needed; a shorter list leaves the present ones unchanged.
        if (std::sscanf(value.c_str(), "%d,%d,%d,%d", &l, &t, &r, &b) == 4) {
            m_layout->setContentsMargins(l, t, r, b);
        }
    } else if (name == "columns") {
        // A malformed or zero value becomes 1, which keeps Add from dividing by zero.
        m_columns = std::clamp(ToInt(value), 1, 64);
    }
    CControlUI::SetAttribute(name, value);
}

// Falls back to the same 4 that Add uses when no number has been set.
int CTileLayoutUI::GetColumns() const {
    return m_columns > 0 ? m_columns : 4;
}
// Applies to items added from now on; those already in the grid keep their cells.
void CTileLayoutUI::SetColumns(int columns) {
    m_columns = std::clamp(columns, 1, 64);
}

// Shows the page without sending a notification. An index out of range changes nothing.
bool CTabLayoutUI::SelectItem(int index) {
    if (index < 0 || index >= GetCount()) {
        return false;
    }
    m_curSel = index;
    static_cast<QStackedLayout*>(m_layout)->setCurrentIndex(index);
    return true;
}

void CTabLayoutUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "selectedid") {
        // A skin gives this attribute before the pages exist, so the number is kept even when it
        // is too high for now; Add then moves to it as pages arrive.
        m_curSel = std::max(0, ToInt(value));
        if (m_curSel < GetCount()) {
            static_cast<QStackedLayout*>(m_layout)->setCurrentIndex(m_curSel);
        }
    }
    CContainerUI::SetAttribute(name, value);
}

namespace {
// Gives 0xFF336699 as "#FF336699" with alpha and "#336699" without, both forms that CssColour
// reads. The longest result takes 10 bytes with its terminator.
std::string HexColour(std::uint32_t v, bool alpha) {
    char buf[16];
    if (alpha) {
        std::snprintf(buf, sizeof buf, "#%08X", v);
    } else {
        std::snprintf(buf, sizeof buf, "#%06X", v & 0xFFFFFFu);
    }
    return buf;
}
}  // namespace

// ---- labels ----
CLabelUI::CLabelUI() {
    SetWidget(new QLabel);
}

// Stores first, because Render takes the text from m_text.
void CLabelUI::SetText(const std::string& text) {
    CControlUI::SetText(text);
    Render();
}

void CLabelUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
    CControlUI::SetManager(manager, parent);
    Render();  // the window's fonts and skin folder are known now
}

// Sets the text format explicitly in both cases; QLabel would otherwise guess from the text
// whether it is rich. Called after each change of text, manager or showhtml, so these may come in
// any order.
void CLabelUI::Render() {
    auto* label = static_cast<QLabel*>(Widget());
    if (IsTrue(GetAttribute("showhtml"))) {
        label->setTextFormat(Qt::RichText);
        label->setText(Q(MarkupHtml(m_text, m_manager)));
    } else {
        // Texts come from outside too (service names, certificate fields): shown as they are.
        label->setTextFormat(Qt::PlainText);
        label->setText(Q(m_text));
    }
}

void CLabelUI::SetAttribute(const std::string& name, const std::string& value) {
    auto* label = static_cast<QLabel*>(Widget());
    if (name == "showhtml") {
        // Must be stored before Render, which reads the attribute back. The early return avoids
        // storing it twice.
        CControlUI::SetAttribute(name, value);
        Render();
        return;
    }
    if (name == "align") {
        label->setAlignment((value == "center"  ? Qt::AlignHCenter
                             : value == "right" ? Qt::AlignRight
                                                : Qt::AlignLeft) |
                            Qt::AlignVCenter);
    }
    CControlUI::SetAttribute(name, value);
}

void CLabelUI::SetTextColor(std::uint32_t argb) {
    m_textColor = argb;
    // Goes through the attribute so that the colour survives later rebuilds of the style sheet by
    // ApplyStyle.
    CControlUI::SetAttribute("textcolor", HexColour(argb, true));
}

CTextUI::CTextUI() {
    static_cast<QLabel*>(Widget())->setWordWrap(true);
}

// ---- buttons ----
CButtonUI::CButtonUI() {
    auto* b = detail::MakeButtonWidget();
    SetWidget(b);
    // The connection belongs to the widget and ends when SetWidget or the destructor deletes it,
    // so `this` is not used after the control has gone.
    QObject::connect(b, &QPushButton::clicked, [this] { Notify("click"); });
}

void CButtonUI::SetText(const std::string& text) {
    CControlUI::SetText(text);
    Render();
}

void CButtonUI::SetAttribute(const std::string& name, const std::string& value) {
    // The tile look is handled first, then the base stores the value; Render has to come last
    // because it reads showhtml from the stored attributes.
    detail::ButtonLookAttribute(*this, name, value);
    CControlUI::SetAttribute(name, value);
    if (name == "showhtml") {
        Render();
    }
}

// Markup needs the manager's fonts and skin folder, so what was rendered before is replaced now.
void CButtonUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
    CControlUI::SetManager(manager, parent);
    Render();
}

void CButtonUI::Render() {
    auto* button = static_cast<QAbstractButton*>(Widget());
    // Options show their text plainly even with showhtml, since their check box draws its own
    // label beside the mark.
    if (!IsTrue(GetAttribute("showhtml")) || GetClass() == "OptionUI") {
        button->setText(Q(m_text));
        return;
    }
    // A push button draws plain text only; the markup goes on a label over it that lets the
    // mouse through to the button.
    if (!m_markup) {
        auto* label = new QLabel(button);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setTextFormat(Qt::RichText);
        auto* layout = new QHBoxLayout(button);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(label);
        m_markup = label;
    }
    // The button's own text is cleared, or it would be painted beneath the label.
    button->setText(QString());
    static_cast<QLabel*>(m_markup)->setText(Q(MarkupHtml(m_text, m_manager)));
}

// Runs the same path as a mouse click, including the "click" notification. A disabled button
// ignores it.
void CButtonUI::Click() {
    static_cast<QAbstractButton*>(Widget())->click();
}

COptionUI::COptionUI() {
    auto* box = new QCheckBox;
    // Deletes the push button made by the CButtonUI constructor together with its connection, so
    // "click" has to be connected again for the check box.
    SetWidget(box);
    QObject::connect(box, &QCheckBox::clicked, [this] { Notify("click"); });
    QObject::connect(box, &QCheckBox::toggled, [this](bool on) {
        // Set while Selected() changes the box, so a change made by code neither touches the group
        // nor notifies.
        if (m_quiet) {
            return;
        }
        if (on && !m_group.empty() && m_manager) {
            // Selecting one option clears the others of its group. They are cleared through
            // Selected(false), which is silent, so the group sends one "selectchanged", from the
            // option the user chose. Qt emits toggled before clicked, so it arrives ahead of
            // "click".
            for (COptionUI* other : m_manager->FindOptionsOfGroup(m_group)) {
                if (other != this) {
                    other->Selected(false);
                }
            }
        }
        Notify("selectchanged");
    });
}

bool COptionUI::IsSelected() const {
    return static_cast<QCheckBox*>(Widget())->isChecked();
}

// Changes this option alone: no notification is sent and other members of the group keep their
// state.
void COptionUI::Selected(bool selected) {
    m_quiet = true;
    static_cast<QCheckBox*>(Widget())->setChecked(selected);
    m_quiet = false;
}

void COptionUI::SetText(const std::string& text) {
    CControlUI::SetText(text);
    static_cast<QCheckBox*>(Widget())->setText(Q(text));
}

void COptionUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "group") {
        m_group = value;
    } else if (name == "selected") {
        // A skin that selects an option sends no notification while it is built.
        Selected(IsTrue(value));
    }
    CButtonUI::SetAttribute(name, value);
}

// ---- edits ----
CEditUI::CEditUI() {
    auto* e = new QLineEdit;
    SetWidget(e);
    // textEdited comes only from the user's editing, so SetText does not send "textchanged".
    QObject::connect(e, &QLineEdit::textEdited, [this] { Notify("textchanged"); });
    QObject::connect(e, &QLineEdit::returnPressed, [this] { Notify("return"); });
}

// The widget holds the only current text, as typing never reaches the m_text of the base class.
std::string CEditUI::GetText() const {
    return S(static_cast<QLineEdit*>(Widget())->text());
}
void CEditUI::SetText(const std::string& text) {
    static_cast<QLineEdit*>(Widget())->setText(Q(text));
}

void CEditUI::SetPasswordMode(bool on) {
    static_cast<QLineEdit*>(Widget())->setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal);
}

bool CEditUI::IsPasswordMode() const {
    return static_cast<QLineEdit*>(Widget())->echoMode() == QLineEdit::Password;
}

// The limit is at least 1. A text already longer is cut by Qt.
void CEditUI::SetMaxChar(int n) {
    static_cast<QLineEdit*>(Widget())->setMaxLength(std::max(1, n));
}
void CEditUI::SetReadOnly(bool on) {
    static_cast<QLineEdit*>(Widget())->setReadOnly(on);
}

void CEditUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "password") {
        SetPasswordMode(IsTrue(value));
    } else if (name == "maxchar") {
        // A malformed value falls back to 32767, the usual limit of a QLineEdit, instead of
        // locking the field to one character.
        SetMaxChar(ToInt(value, 32767));
    } else if (name == "readonly") {
        SetReadOnly(IsTrue(value));
    }
    CControlUI::SetAttribute(name, value);
}

CRichEditUI::CRichEditUI() {
    auto* e = new QTextEdit;
    // Pasted text loses its formatting, in keeping with GetText and SetText, which deal in plain
    // text.
    e->setAcceptRichText(false);
    SetWidget(e);
}

std::string CRichEditUI::GetText() const {
    return S(static_cast<QTextEdit*>(Widget())->toPlainText());
}
void CRichEditUI::SetText(const std::string& text) {
    static_cast<QTextEdit*>(Widget())->setPlainText(Q(text));
}
void CRichEditUI::SetReadOnly(bool on) {
    static_cast<QTextEdit*>(Widget())->setReadOnly(on);
}

void CRichEditUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "readonly") {
        SetReadOnly(IsTrue(value));
    }
    CControlUI::SetAttribute(name, value);
}

void CRichEditUI::SetTextColor(std::uint32_t color) {
    m_textColor = color;
    // The alpha byte is dropped here, unlike in CLabelUI: 0x80336699 is styled as "#336699" and so
    // is opaque.
    CControlUI::SetAttribute("textcolor", HexColour(color, false));
}

// ---- progress ----
CProgressUI::CProgressUI() {
    auto* p = new QProgressBar;
    // The range until min and max are set.
    p->setRange(0, 100);
    p->setValue(0);
    SetWidget(p);
}

void CProgressUI::SetMinValue(int v) {
    static_cast<QProgressBar*>(Widget())->setMinimum(v);
}
void CProgressUI::SetMaxValue(int v) {
    static_cast<QProgressBar*>(Widget())->setMaximum(v);
}
void CProgressUI::SetValue(int v) {
    auto* p = static_cast<QProgressBar*>(Widget());
    // QProgressBar ignores a value outside its range, so it is clamped to land on the nearest end:
    // 150 in 0..100 shows 100.
    p->setValue(std::clamp(v, p->minimum(), p->maximum()));
}
int CProgressUI::GetValue() const {
    return static_cast<QProgressBar*>(Widget())->value();
}
int CProgressUI::GetMinValue() const {
    return static_cast<QProgressBar*>(Widget())->minimum();
}
int CProgressUI::GetMaxValue() const {
    return static_cast<QProgressBar*>(Widget())->maximum();
}

// Attributes act in the order they come. A value of 150 given before a max of 200 is clamped to
// the old maximum of 100, so the range belongs first.
void CProgressUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "min") {
        SetMinValue(ToInt(value));
    } else if (name == "max") {
        SetMaxValue(ToInt(value, 100));
    } else if (name == "value") {
        SetValue(ToInt(value));
    }
    CControlUI::SetAttribute(name, value);
}

// ---- lists ----
void CListTextElementUI::SetText(int column, const std::string& text) {
    if (column < 0 || column > 63) {
        return;
    }
    if (static_cast<std::size_t>(column) >= m_columns.size()) {
        m_columns.resize(static_cast<std::size_t>(column) + 1);
    }
    m_columns[static_cast<std::size_t>(column)] = text;
    Refresh();
}

std::string CListTextElementUI::GetText(int column) const {
    return column >= 0 && static_cast<std::size_t>(column) < m_columns.size()
               ? m_columns[static_cast<std::size_t>(column)]
               : std::string();
}

// A row that is in no list yet just keeps its texts; CListUI::Add draws them when it joins.
void CListTextElementUI::Refresh() {
    if (m_owner) {
        m_owner->RowChanged(this);
    }
}

CListUI::CListUI() {
    auto* tree = new QTreeWidget;
    tree->setRootIsDecorated(false);
    tree->setColumnCount(1);
    tree->header()->setVisible(false);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    SetWidget(tree);
    // Handles selection by the user. m_byCode is set while the list changes the tree itself, so
    // those changes are not reported from here. The notification carries the new index and the old
    // one; losing the selection only records -1.
    QObject::connect(tree, &QTreeWidget::itemSelectionChanged, [this, tree] {
        if (m_byCode) {
            return;
        }
        auto selected = tree->selectedItems();
        int index = selected.isEmpty() ? -1 : tree->indexOfTopLevelItem(selected.front());
        int old = m_lastSel;
        m_lastSel = index;
        if (index >= 0 && index != old) {
            Notify("itemselect", static_cast<WPARAM>(index), old);
        }
    });
}

// Runs before the base destructor deletes the tree, so the rows are released while the list is
// still whole.
CListUI::~CListUI() {
    RemoveAll();
}

// Takes ownership of the row. m_index must equal the position of its tree item, because RowChanged
// finds the item by it; rows are therefore only appended.
bool CListUI::Add(CListTextElementUI* row) {
    if (!row) {
        return false;
    }
    auto* tree = static_cast<QTreeWidget*>(Widget());
    row->m_owner = this;
    row->m_index = static_cast<int>(m_rows.size());
    row->SetManager(m_manager, this);
    m_rows.push_back(row);
    // Guards against a selection signal while the item is inserted. RowChanged comes after this,
    // as it needs the item to exist.
    m_byCode = true;
    tree->addTopLevelItem(new QTreeWidgetItem);
    m_byCode = false;
    RowChanged(row);
    return true;
}

void CListUI::RowChanged(CListTextElementUI* row) {
    auto* tree = static_cast<QTreeWidget*>(Widget());
    QTreeWidgetItem* item = tree->topLevelItem(row->m_index);
    if (!item) {
        return;
    }
    // The tree widens to the longest row or the declared number of columns, whichever is greater,
    // and is not narrowed here.
    int needed = std::max<int>(m_columnCount, static_cast<int>(row->m_columns.size()));
    if (tree->columnCount() < needed) {
        tree->setColumnCount(needed);
    }
    for (std::size_t c = 0; c < row->m_columns.size(); ++c) {
        item->setText(static_cast<int>(c), Q(row->m_columns[c]));
    }
}

void CListUI::RemoveAll() {
    if (auto* tree = static_cast<QTreeWidget*>(Widget())) {  // gone when the host went first
        // Clearing a tree with a selected row would signal a change; the flag keeps it from being
        // reported.
        m_byCode = true;
        tree->clear();
        m_byCode = false;
    }
    m_lastSel = -1;
    // The rows are moved out first, so m_rows is already empty while they are deleted.
    auto rows = std::move(m_rows);
    m_rows.clear();
    for (auto* r : rows) {
        delete r;
    }
}

CListTextElementUI* CListUI::GetItemAt(int index) const {
    return index >= 0 && index < GetCount() ? m_rows[static_cast<std::size_t>(index)] : nullptr;
}

int CListUI::GetCurSel() const {
    return m_lastSel;
}

// Selects by code, and -1 clears the selection. Unlike COptionUI::Selected this does notify, but
// only when a row is newly selected; choosing the current row again returns true in silence.
bool CListUI::SelectItem(int index) {
    if (index >= GetCount()) {
        return false;
    }
    if (index == m_lastSel) {
        return true;
    }
    auto* tree = static_cast<QTreeWidget*>(Widget());
    int old = m_lastSel;
    // The flag stops the tree's own signal, which would otherwise report the step through "nothing
    // selected" and lose the old index.
    m_byCode = true;
    tree->clearSelection();
    if (index >= 0) {
        tree->topLevelItem(index)->setSelected(true);
    }
    m_byCode = false;
    // Updated before Notify, so a handler that calls GetCurSel sees the new row.
    m_lastSel = index;
    if (index >= 0) {
        Notify("itemselect", static_cast<WPARAM>(index), old);
    }
    return true;
}

// Leaves m_byCode unset on purpose, so the change passes through the signal handler just as a
// click does. An index without an item does nothing.
void CListUI::UserSelect(int index) {
    auto* tree = static_cast<QTreeWidget*>(Widget());
    if (QTreeWidgetItem* item = tree->topLevelItem(index)) {
        tree->setCurrentItem(item);
    }
}

void CListUI::AddColumn(const std::string& title) {
    auto* tree = static_cast<QTreeWidget*>(Widget());
    ++m_columnCount;
    // Keeps the wider of the two counts, since rows with more texts may already have widened the
    // tree.
    tree->setColumnCount(std::max(tree->columnCount(), m_columnCount));
    QTreeWidgetItem* header = tree->headerItem();
    header->setText(m_columnCount - 1, Q(title));
    // The header is hidden until a first title is given.
    tree->header()->setVisible(true);
}

void CListUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "columns") {
        int n = std::clamp(ToInt(value), 1, 64);
        // Recorded as well as applied, since RowChanged uses it as the minimum width and AddColumn
        // counts on from it.
        m_columnCount = n;
        static_cast<QTreeWidget*>(Widget())->setColumnCount(n);
    }
    CControlUI::SetAttribute(name, value);
}

// Rows are controls too and are searched after the list itself, in the order they were added.
CControlUI* CListUI::FindControl(const std::string& name) {
    if (CControlUI* self = CControlUI::FindControl(name)) {
        return self;
    }
    for (auto* r : m_rows) {
        if (CControlUI* found = r->FindControl(name)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace zeva::platform::dui

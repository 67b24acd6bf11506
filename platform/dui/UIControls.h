// The DirectUI controls: a tree of named controls built from a skin, each shown by a Qt widget.
//
// Controls are found by name; user actions reach the window's notifiers as notifications
// ("click", "itemselect", "selectchanged", "textchanged"). A control owns its children and its
// widget.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "platform/window/Message.h"

class QLayout;
class QPushButton;

namespace zeva::platform::dui {

namespace detail {
// The folder of the skin being built: its image attributes name files there.
void SetBuildFolder(const std::string& folder);
std::string BuildFolder();
}  // namespace detail

class CButtonUI;
namespace detail {
// The push button widget of CButtonUI, which can draw itself as a tile (Tiles.cpp).
QPushButton* MakeButtonWidget();
// The tile attributes of a button from a skin ("foreimage", "align", "textpadding", ...).
void ButtonLookAttribute(CButtonUI& button, const std::string& name, const std::string& value);
}  // namespace detail

class CControlUI;
class CPaintManagerUI;

struct TNotifyUI {
    std::string sType;
    CControlUI* pSender = nullptr;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

class INotifyUI {
public:
    virtual ~INotifyUI() = default;
    virtual void Notify(TNotifyUI& msg) = 0;
};

class CControlUI {
public:
    CControlUI();
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    virtual std::string GetClass() const { return "ControlUI"; }
    const std::string& GetName() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }
    virtual std::string GetText() const { return m_text; }
    virtual void SetText(const std::string& text);
    void SetToolTip(const std::string& tip);
    const std::string& GetToolTip() const { return m_tooltip; }
    std::uintptr_t GetTag() const { return m_tag; }
    void SetTag(std::uintptr_t tag) { m_tag = tag; }
    bool IsVisible() const { return m_visible; }
    virtual void SetVisible(bool visible);
    bool IsEnabled() const { return m_enabled; }
    virtual void SetEnabled(bool enabled);
    void SetFixedWidth(int w);
    void SetFixedHeight(int h);
    // Skin attributes; unknown ones are kept (GetAttribute) and otherwise ignored.
    virtual void SetAttribute(const std::string& name, const std::string& value);
    std::string GetAttribute(const std::string& name) const;

    CControlUI* GetParent() const { return m_parent; }
    CPaintManagerUI* GetManager() const { return m_manager; }
    virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent);
    // Depth-first search of this control and its children by exact name.
    virtual CControlUI* FindControl(const std::string& name);

    QWidget* Widget() const { return m_widget; }

protected:
    // Derived controls create their widget in their constructor with this.
    void SetWidget(QWidget* widget);
    void ApplyStyle();
    void Notify(const std::string& type, WPARAM wParam = 0, LPARAM lParam = 0);

    std::string m_name, m_text, m_tooltip;
    std::uintptr_t m_tag = 0;
    bool m_visible = true;
    bool m_enabled = true;
    CControlUI* m_parent = nullptr;
    CPaintManagerUI* m_manager = nullptr;
    std::map<std::string, std::string> m_attributes;

private:
    // Usually deleted with the control; a host widget that goes first takes it along.
    QPointer<QWidget> m_widget;
};

class CContainerUI : public CControlUI {
public:
    CContainerUI();
    ~CContainerUI() override;
    std::string GetClass() const override { return "ContainerUI"; }
    bool Add(CControlUI* control);     // takes ownership
    bool Remove(CControlUI* control);  // deletes it
    void RemoveAll();
    int GetCount() const { return static_cast<int>(m_items.size()); }
    CControlUI* GetItemAt(int index) const;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;
    CControlUI* FindControl(const std::string& name) override;
    void SetAttribute(const std::string& name, const std::string& value) override;

protected:
    explicit CContainerUI(int orientation);  // 0 vertical, 1 horizontal, 2 tiles, 3 stacked pages
    std::vector<CControlUI*> m_items;
    QLayout* m_layout = nullptr;
    int m_orientation = 0;
    int m_columns = 0;
};

class CVerticalLayoutUI : public CContainerUI {
public:
    CVerticalLayoutUI() : CContainerUI(0) {}
    std::string GetClass() const override { return "VerticalLayoutUI"; }
};

class CHorizontalLayoutUI : public CContainerUI {
public:
    CHorizontalLayoutUI() : CContainerUI(1) {}
    std::string GetClass() const override { return "HorizontalLayoutUI"; }
};

// Tiles laid out in rows of `columns` (attribute "columns"; default 4).
class CTileLayoutUI : public CContainerUI {
public:
    CTileLayoutUI() : CContainerUI(2) {}
    std::string GetClass() const override { return "TileLayoutUI"; }
    int GetColumns() const;
    void SetColumns(int columns);
    // Adds "childalign" ("topleft": the tiles keep their size and gather in the top left corner
    // instead of spreading over the layout).
    void SetAttribute(const std::string& name, const std::string& value) override;
};

// Pages stacked on each other, one shown at a time (attribute "selectedid"; default the first).
class CTabLayoutUI : public CContainerUI {
public:
    CTabLayoutUI() : CContainerUI(3) {}
    std::string GetClass() const override { return "TabLayoutUI"; }
    // Shows page `index`; false (and nothing changes) when there is no such page.
    bool SelectItem(int index);
    int GetCurSel() const { return m_curSel; }
    void SetAttribute(const std::string& name, const std::string& value) override;

private:
    friend class CContainerUI;
    int m_curSel = 0;
};

// With showhtml="true" the text is DirectUI markup (platform/dui/Markup.h).
class CLabelUI : public CControlUI {
public:
    CLabelUI();
    std::string GetClass() const override { return "LabelUI"; }
    void SetText(const std::string& text) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;
    // ARGB; an alpha of 0 draws nothing, as a transparent colour would.
    void SetTextColor(std::uint32_t argb);
    std::uint32_t GetTextColor() const { return m_textColor; }

private:
    void Render();
    std::uint32_t m_textColor = 0;
};

class CTextUI : public CLabelUI {
public:
    CTextUI();
    std::string GetClass() const override { return "TextUI"; }
};

// A picture placed inside a control: a native file path and the rectangle (left, top, right,
// bottom, in the control's own coordinates) it is drawn into; an empty rectangle means the whole
// control. Given as fields, never as markup, so no outside text is ever parsed as attributes.
struct TImageInfo {
    std::string file;
    int left = 0, top = 0, right = 0, bottom = 0;
};

// A push button; a user click sends "click".
//
// A button with a fore image, a hot image or text placement ("align", "textpadding",
// "endellipsis") draws itself as a tile: the hot image while the pointer is over it, the fore
// image, then its text inside the padding, cut with "..." when asked. Pictures are read once,
// when set; a file that cannot be read leaves the button without that picture.
class CButtonUI : public CControlUI {
public:
    CButtonUI();
    std::string GetClass() const override { return "ButtonUI"; }
    void SetText(const std::string& text) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;
    void Click();  // as if the user clicked

    void SetForeImage(const TImageInfo& image);
    void SetHotImage(const TImageInfo& image);
    // Whether the picture was read (false for a missing or unreadable file, or none set).
    bool HasForeImage() const;
    bool HasHotImage() const;
    const TImageInfo& GetForeImage() const { return m_foreImage; }
    const TImageInfo& GetHotImage() const { return m_hotImage; }
    void SetTextColor(std::uint32_t argb);
    // "left", "right", "center", "top", "bottom" (several may be joined with ",").
    void SetTextAlign(const std::string& align);
    void SetTextPadding(int left, int top, int right, int bottom);
    void SetEndEllipsis(bool on);
    // The text as the button shows it within its current width.
    std::string GetShownText() const;

private:
    void Render();
    QWidget* m_markup = nullptr;  // the label that draws a showhtml text over the button
    TImageInfo m_foreImage, m_hotImage;
};

// A check box, or a radio button within a "group"; a user change sends "click" and
// "selectchanged".
class COptionUI : public CButtonUI {
public:
    COptionUI();
    std::string GetClass() const override { return "OptionUI"; }
    bool IsSelected() const;
    void Selected(bool selected);  // by code: no notification
    void SetAttribute(const std::string& name, const std::string& value) override;
    void SetText(const std::string& text) override;
    const std::string& GetGroup() const { return m_group; }

private:
    std::string m_group;
    bool m_quiet = false;
};

// One-line edit; attribute "password" "true" hides the text.
class CEditUI : public CControlUI {
public:
    CEditUI();
    std::string GetClass() const override { return "EditUI"; }
    std::string GetText() const override;
    void SetText(const std::string& text) override;
    void SetPasswordMode(bool on);
    bool IsPasswordMode() const;
    void SetMaxChar(int n);
    void SetReadOnly(bool on);
    void SetAttribute(const std::string& name, const std::string& value) override;
};

class CRichEditUI : public CControlUI {
public:
    CRichEditUI();
    std::string GetClass() const override { return "RichEditUI"; }
    std::string GetText() const override;
    void SetText(const std::string& text) override;
    void SetReadOnly(bool on);
    void SetAttribute(const std::string& name, const std::string& value) override;
    // The rich edit draws its text in the colour's red, green and blue and ignores the alpha
    // byte, so 0xFF0000 is red here. GetTextColor gives the value as it was set.
    void SetTextColor(std::uint32_t color);
    std::uint32_t GetTextColor() const { return m_textColor; }

private:
    std::uint32_t m_textColor = 0;
};

class CProgressUI : public CControlUI {
public:
    CProgressUI();
    std::string GetClass() const override { return "ProgressUI"; }
    void SetMinValue(int v);
    void SetMaxValue(int v);
    void SetValue(int v);
    int GetValue() const;
    int GetMinValue() const;
    int GetMaxValue() const;
    void SetAttribute(const std::string& name, const std::string& value) override;
};

class CListUI;

// One row of a list: a text per column.
class CListTextElementUI : public CControlUI {
public:
    CListTextElementUI() = default;
    std::string GetClass() const override { return "ListTextElementUI"; }
    void SetText(int column, const std::string& text);
    std::string GetText(int column) const;
    int GetIndex() const { return m_index; }

private:
    friend class CListUI;
    void Refresh();
    std::vector<std::string> m_columns;
    CListUI* m_owner = nullptr;
    int m_index = -1;
};

// A list of rows with columns (attribute "columns", or header items in the skin). A selection
// made by the user sends "itemselect" with the new index in wParam and the old one in lParam;
// selections and clears made by code send nothing.
class CListUI : public CControlUI {
public:
    CListUI();
    ~CListUI() override;
    std::string GetClass() const override { return "ListUI"; }
    bool Add(CListTextElementUI* row);  // takes ownership
    void RemoveAll();
    int GetCount() const { return static_cast<int>(m_rows.size()); }
    CListTextElementUI* GetItemAt(int index) const;
    int GetCurSel() const;
    bool SelectItem(int index);  // -1 clears the selection
    void AddColumn(const std::string& title);
    void SetAttribute(const std::string& name, const std::string& value) override;
    CControlUI* FindControl(const std::string& name) override;
    // As if the user clicked row `index`.
    void UserSelect(int index);

private:
    friend class CListTextElementUI;
    void RowChanged(CListTextElementUI* row);
    std::vector<CListTextElementUI*> m_rows;
    int m_columnCount = 0;
    int m_lastSel = -1;
    bool m_byCode = false;
};

}  // namespace zeva::platform::dui

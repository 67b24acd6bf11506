// The DirectUI windows: the paint manager that owns a window's control tree and its notifiers,
// the builder that makes a control tree from a skin file, and the window bases.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

#include "platform/dui/Markup.h"
#include "platform/dui/UIControls.h"
#include "platform/dui/WebBrowser.h"
#include "platform/window/Message.h"

class QWidget;

namespace zeva::platform::dui {

class COptionUI;

class CPaintManagerUI {
public:
    CPaintManagerUI();
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    // The folder the skins and their images are read from, for the whole process.
    static void SetResourcePath(const std::filesystem::path& path);
    static std::filesystem::path GetResourcePath();

    void Init(HWND hwnd, QWidget* host);
    HWND GetPaintWindow() const { return m_hwnd; }
    // Takes ownership of the tree and shows it in the host widget.
    bool AttachDialog(CControlUI* root);
    CControlUI* GetRoot() const { return m_root; }
    CControlUI* FindControl(const std::string& name) const;
    std::vector<COptionUI*> FindOptionsOfGroup(const std::string& group) const;

    // The window's font list (the skin's <Font> elements, in order) and the folder of its skin,
    // for the text markup of its controls.
    void AddFont(const MarkupFont& font) { m_fonts.push_back(font); }
    const std::vector<MarkupFont>& GetFonts() const { return m_fonts; }
    void SetSkinFolder(const std::filesystem::path& folder) { m_skinFolder = folder; }
    std::filesystem::path GetSkinFolder() const;

    void AddNotifier(INotifyUI* notifier);
    void RemoveNotifier(INotifyUI* notifier);
    void SendNotify(CControlUI* sender, const std::string& type, WPARAM wParam = 0, LPARAM lParam = 0);

private:
    HWND m_hwnd = 0;
    QWidget* m_host = nullptr;
    CControlUI* m_root = nullptr;
    std::vector<INotifyUI*> m_notifiers;
    std::vector<MarkupFont> m_fonts;
    std::filesystem::path m_skinFolder;
};

// Makes the controls a skin names that the builder does not know.
class IDialogBuilderCallback {
public:
    virtual ~IDialogBuilderCallback() = default;
    virtual CControlUI* CreateControl(const std::string& className) = 0;
};

// A parsed skin element.
struct SkinNode {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<SkinNode> children;
    std::string Attribute(const std::string& key) const;
};

// Reads a skin file into nodes; nullopt for a file that is missing, too large, too deep or not
// well-formed. The default reader can be replaced (the program may plug in its own XML reader).
using SkinReader = std::function<std::optional<SkinNode>(const std::filesystem::path& file)>;
void SetSkinReader(SkinReader reader);
std::optional<SkinNode> ReadSkinFile(const std::filesystem::path& file);

class CDialogBuilder {
public:
    // Builds the control tree of `xmlFile` (a name under the resource path, e.g.
    // "skin\default\about.xml" style texts or plain relative names). nullptr when the skin cannot
    // be read or names no control. The caller (or the manager it attaches to) owns the tree.
    CControlUI* Create(const std::string& xmlFile, const char* type = nullptr,
                       IDialogBuilderCallback* callback = nullptr, CPaintManagerUI* manager = nullptr,
                       CControlUI* parent = nullptr);
    // The window attributes of the last skin built ("size", "caption", ...).
    const SkinNode& WindowNode() const { return m_window; }

private:
    CControlUI* Build(const SkinNode& node, IDialogBuilderCallback* callback, int depth);
    SkinNode m_window;
    std::filesystem::path m_folder;
    int m_includes = 0;
};

constexpr unsigned UI_WNDSTYLE_FRAME = 0x16CF0000;
constexpr unsigned UI_WNDSTYLE_CHILD = 0x56000000;
constexpr unsigned UI_WNDSTYLE_DIALOG = 0x16C80000;

// A window of the DirectUI layer: a handle for messages and a Qt widget that shows it.
class CWindowWnd : public MessageHandler {
public:
    CWindowWnd();
    ~CWindowWnd() override;
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;

    HWND GetHWND() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }
    QWidget* GetWidget() const { return m_widget; }

    // Creates the window (child of `parent` when the style is a child style, else a window that
    // `parent` owns: kept in front of it and centred on it); sends WM_CREATE.
    HWND Create(HWND parent, const std::string& name, unsigned style, unsigned exStyle, int x = 0, int y = 0,
                int cx = 0, int cy = 0);
    // The same inside a widget that has no window handle of its own (a page host of the main
    // window).
    HWND CreateInWidget(QWidget* parent, const std::string& name, unsigned style, unsigned exStyle, int x = 0,
                        int y = 0, int cx = 0, int cy = 0);
    void ShowWindow(bool show = true);
    // Runs a modal loop until Close; returns Close's code.
    int ShowModal();
    void Close(int ret = 1);  // any thread (posts WM_CLOSE)
    // Centres the window on its owner's window, or on the work area when it has none; either way
    // it stays inside the work area.
    void CenterWindow();
    void ResizeClient(int cx, int cy);
    // Destroys the window now; OnFinalMessage follows (the object may delete itself there).
    void DestroyWindow();

    virtual std::string GetWindowClassName() const = 0;
    virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    virtual void OnFinalMessage(HWND hWnd) {}

    LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

protected:
    void Release();
    // A skin that draws its own title bar (its "caption" band, "left,top,right,bottom" with right
    // counted from the window's right edge) makes a top-level window frameless and draggable by
    // that band, where no control takes the press.
    void UseSkinCaption(const std::string& caption);
    HWND m_hWnd = 0;
    QWidget* m_widget = nullptr;

private:
    void KeepAboveOwner();
    QPointer<QWidget> m_owner;
    std::unique_ptr<ModalLoop> m_modal;
    int m_closeCode = 0;
};

constexpr UINT WM_CREATE = 0x0001;

// The common window of the skins: builds GetSkinFolder()/GetSkinFile() on creation, becomes the
// notifier and the builder callback, then calls InitWindow.
class WindowImplBase : public CWindowWnd, public INotifyUI, public IDialogBuilderCallback {
public:
    WindowImplBase() = default;
    virtual std::string GetSkinFolder() = 0;
    virtual std::string GetSkinFile() = 0;
    virtual void InitWindow() {}
    void Notify(TNotifyUI& msg) override;
    CControlUI* CreateControl(const std::string& className) override { return nullptr; }
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    virtual LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    CPaintManagerUI& PaintManager() { return m_PaintManager; }

protected:
    CPaintManagerUI m_PaintManager;
};

}  // namespace zeva::platform::dui

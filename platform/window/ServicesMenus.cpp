/*
 * Shows menu trees as Qt popup menus and keeps a table of menus by number. The chosen entry is not
 * returned to the caller but posted to the owner window as WM_COMMAND with the entry's id.
 * LoadMenuResource hands out a copy of a registered menu, so changes to it leave the table as it
 * was. Menus() answers with the service given to SetMenuService, or with the Qt one while that is
 * null.
 */
#include "platform/window/Services.h"

#include <QAction>
#include <QFont>
#include <QMenu>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "platform/window/ServicesInternal.h"

namespace zeva::platform {
namespace {

using detail::OnGui;
using detail::Q;

std::mutex g_menuMutex;
std::map<int, std::vector<MenuItem>> g_menuResources;

void FillQMenu(QMenu* qm, const std::vector<MenuItem>& items, HWND owner) {
    for (const auto& item : items) {
        if (item.separator) {
            qm->addSeparator();
        } else if (!item.popup.empty()) {
            FillQMenu(qm->addMenu(Q(item.text)), item.popup, owner);
        } else {
            QAction* a = qm->addAction(Q(item.text));
            if (item.isDefault) {
                QFont f = a->font();
                f.setBold(true);
                a->setFont(f);
            }
            std::uint32_t id = item.id;
            QObject::connect(a, &QAction::triggered, [owner, id] { PostMessage(owner, WM_COMMAND, id, 0); });
        }
    }
}

class QtMenus : public MenuService {
public:
    void TrackPopupMenu(const Menu& menu, std::uint32_t flags, int x, int y, HWND owner) override {
        OnGui([&] {
            if (detail::ModalRun::Refused())
                return;
            QMenu qm;
            FillQMenu(&qm, menu.items, owner);
            // Qt places the top-left corner at the point; a right-aligned menu ends there.
            if (flags & TPM_RIGHTALIGN) {
                // Measured after filling, since the width depends on the entries: x = 500 and a
                // width of 120 open the menu at 380.
                x -= qm.sizeHint().width();
            }
            // Declared after qm and so destroyed before it: the callback cannot reach a menu that
            // is gone.
            detail::ModalRun run([&qm] { qm.close(); });
            qm.exec(QPoint(x, y));
        });
    }
};

QtMenus g_qtMenus;
std::atomic<MenuService*> g_menus{nullptr};

}  // namespace

Menu* Menu::GetSubMenu(std::size_t pos) {
    if (pos >= items.size() || items[pos].popup.empty()) {
        return nullptr;
    }
    // The submenu is a copy made at the first request and kept, so asking again gives the same
    // object.
    subs_.resize(items.size());
    if (!subs_[pos]) {
        subs_[pos] = std::make_unique<Menu>();
        subs_[pos]->items = items[pos].popup;
    }
    return subs_[pos].get();
}

std::uint32_t Menu::GetMenuItemID(std::size_t pos) const {
    if (pos >= items.size() || !items[pos].popup.empty()) {
        return static_cast<std::uint32_t>(-1);
    }
    return items[pos].id;
}

bool Menu::SetDefaultItem(std::size_t pos) {
    if (pos >= items.size()) {
        return false;
    }
    // Clearing the other marks leaves one default at this level; entries of nested popups keep
    // theirs.
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i].isDefault = i == pos;
    }
    return true;
}

void RegisterMenuResource(int id, std::vector<MenuItem> items) {
    std::lock_guard lock(g_menuMutex);
    g_menuResources[id] = std::move(items);
}

std::optional<Menu> LoadMenuResource(int id) {
    std::lock_guard lock(g_menuMutex);
    auto it = g_menuResources.find(id);
    if (it == g_menuResources.end()) {
        return std::nullopt;
    }
    Menu m;
    m.items = it->second;
    return m;
}

MenuService& Menus() {
    MenuService* m = g_menus.load();
    return m ? *m : g_qtMenus;
}
void SetMenuService(MenuService* service) {
    g_menus = service;
}

}  // namespace zeva::platform

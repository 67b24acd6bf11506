// The main window's two menus, registered as the program's menu resources.
#include "platform/window/Services.h"
#include "shell/TarnelDlg.h"

using namespace zeva::platform;

// Each resource is a single top-level entry whose popup holds the commands, so they sit one level
// below the root.
void RegisterShellMenus() {
    auto item = [](UINT id, const char* text) {
        MenuItem m;
        m.id = id;
        m.text = text;
        return m;
    };
    // Copied into both popups below, so it must be complete before the lists are built.
    MenuItem separator;
    separator.separator = true;

    MenuItem tray;
    tray.text = "PopMenu";
    tray.popup = {item(ID_TRAY_SHOW, "显示"),   separator, item(ID_TRAY_REFRESH, "刷新"),
                  item(ID_TRAY_CONFIG, "配置"), separator, item(ID_TRAY_ABOUT, "关于"),
                  item(ID_TRAY_EXIT, "退出")};
    RegisterMenuResource(IDR_TRAY_MENU, {tray});

    // The shared captions use ID_MENU_ constants here, not the tray's ID_TRAY_ ones.
    MenuItem settings;
    settings.text = "PopMenu";
    settings.popup = {item(ID_MENU_CONFIG, "配置"), separator, item(ID_MENU_REFRESH, "刷新"),
                      item(ID_MENU_ABOUT, "关于")};
    RegisterMenuResource(IDR_SETTINGS_MENU, {settings});
}

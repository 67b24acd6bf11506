#include "shell/desktop/DesktopServices.h"

#include "foundation/Util.h"
#include "platform/certview/CertDialog.h"
#include "platform/dui/WebBrowser.h"
#include "platform/registry/Registry.h"
#include "platform/window/CertificateDialog.h"
#include "platform/window/Services.h"
#include "shell/controls/SkinReader.h"
#if ZEVA_WEB_VIEW
#include "platform/webview/WebEngineModule.h"
#endif

using namespace zeva::platform;

void InstallDesktopServices() {
    // Chinese dialog and button texts, whatever the user's locale: the program speaks Chinese.
    LoadChineseQtTexts();
    // The desktop's own services (nullptr puts the Qt ones in place of any other).
    SetTrayShell(nullptr);
    SetMenuService(nullptr);
    SetMessageBoxService(nullptr);
    SetFileDialogService(nullptr);
    SetDesktopService(nullptr);
    SetUrlOpener(nullptr);
    // Those whose default shows nothing.
    InstallCertificateDialog();
    InstallSkinReader();
#if ZEVA_WEB_VIEW
    // The diagnosis names the browser of the pages: on Linux the engine the program carries, noted
    // when the page view is first loaded (the diagnosis runs with the window shown, and so after).
    InstallWebEngineModule([](const std::string& engine) {
        [[maybe_unused]] bool noted = Registry().SetValue(
            RegRoot::LocalMachine, CUtil::kIEKey, CUtil::kBrowserEngineValue, RegValue::String(engine));
    });
#endif
}

std::vector<std::string> BlankDesktopServices() {
    std::vector<std::string> blank;
    if (!HasCertificateDialogService())
        blank.push_back("certificate dialog");
    if (!dui::HasWebBrowserBackendFactory())
        blank.push_back("page view");
    return blank;
}

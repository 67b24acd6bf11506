#include "shell/dialogs/Dialogs.h"

#include "foundation/Constants.h"

#include "shell/dialogs/AboutDlg.h"
#include "shell/dialogs/ConfigDlg.h"

using namespace zeva::platform;

namespace {

// A visible popup with caption and system menu, clipping its children and siblings.
constexpr unsigned kDialogStyle = 0x96C80000;

template <class Dialog>
void RunModal(Dialog& dialog, HWND parent) {
    // The skin draws the title; the window's own title is what the task bar shows.
    dialog.Create(parent, APP_NAME, kDialogStyle, 0);
    dialog.CenterWindow();
    dialog.ShowModal();
}

}  // namespace

void RunAboutWindow(CAppContext& context, HWND parent) {
    CAboutDlg dialog(context);
    RunModal(dialog, parent);
}

void RunConfigWindow(HWND parent) {
    CConfigDlg dialog;
    RunModal(dialog, parent);
}

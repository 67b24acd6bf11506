#include "shell/dialogs/Dialogs.h"

#include "shell/dialogs/AboutDlg.h"
#include "shell/dialogs/ConfigDlg.h"

using namespace zeva::platform;

namespace {

// A visible popup with caption and system menu, clipping its children and siblings.
constexpr unsigned kDialogStyle = 0x96C80000;

template <class Dialog>
void RunModal(Dialog& dialog, HWND parent) {
    dialog.Create(parent, "", kDialogStyle, 0);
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

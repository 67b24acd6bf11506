#include "platform/window/Services.h"

#include <QFileDialog>

#include <atomic>

#include "platform/window/ServicesInternal.h"

namespace zeva::platform {
namespace {

using detail::OnGui;
using detail::Q;

class QtFileDialogs : public FileDialogService {
public:
    std::optional<std::string> SaveFileName(HWND owner, const std::string& filter) override {
        std::optional<std::string> result;
        OnGui([&] {
            if (detail::ModalRun::Refused())
                return;
            auto bar = filter.find('|');
            QString label = Q(bar == std::string::npos ? filter : filter.substr(0, bar));
            QFileDialog dialog(WidgetOf(owner));
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setFileMode(QFileDialog::AnyFile);
            dialog.setNameFilter(label);
            detail::ModalRun run([&dialog] { dialog.reject(); });
            if (dialog.exec() == QDialog::Accepted && !run.Ended() && !dialog.selectedFiles().isEmpty()) {
                result = dialog.selectedFiles().front().toUtf8().toStdString();
            }
        });
        return result;
    }
};

QtFileDialogs g_qtFileDialogs;
std::atomic<FileDialogService*> g_fileDialogs{nullptr};

}  // namespace

FileDialogService& FileDialogs() {
    FileDialogService* f = g_fileDialogs.load();
    return f ? *f : g_qtFileDialogs;
}
void SetFileDialogService(FileDialogService* service) {
    g_fileDialogs = service;
}

}  // namespace zeva::platform

#include "platform/window/Services.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <atomic>

#include "platform/window/ServicesInternal.h"

namespace zeva::platform {
namespace {

using detail::OnGui;
using detail::Q;

// The folder a chosen save name would go into, when that folder does not exist.
std::optional<QString> MissingFolder(const QString& chosen) {
    const QFileInfo info(chosen);
    if (info.isDir() || QFileInfo(info.absolutePath()).isDir())
        return std::nullopt;
    return QDir::toNativeSeparators(info.absolutePath());
}

void SayFolderMissing(QWidget* parent, const QString& folder) {
    if (detail::ModalRun::Refused())
        return;
    // Qt's own words for it, in the program's language once its translations are loaded.
    QMessageBox box(
        QMessageBox::Warning, parent ? parent->windowTitle() : QString(),
        QCoreApplication::translate(
            "QFileDialog", "%1\nDirectory not found.\nPlease verify the correct directory name was given.")
            .arg(folder),
        QMessageBox::Ok, parent);
    // An exit request closes this box like any other.
    detail::ModalRun run([&box] { box.reject(); });
    box.exec();
}

// A save dialog that refuses a name in a folder that does not exist, as a system dialog does,
// rather than handing the caller a file that cannot be made.
class SaveDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

protected:
    void accept() override {
        const QStringList files = selectedFiles();
        if (!files.isEmpty()) {
            if (std::optional<QString> folder = MissingFolder(files.front())) {
                SayFolderMissing(this, *folder);
                return;
            }
        }
        QFileDialog::accept();
    }
};

class QtFileDialogs : public FileDialogService {
public:
    std::optional<std::string> SaveFileName(HWND owner, const std::string& filter) override {
        std::optional<std::string> result;
        OnGui([&] {
            if (detail::ModalRun::Refused())
                return;
            auto bar = filter.find('|');
            QString label = Q(bar == std::string::npos ? filter : filter.substr(0, bar));
            SaveDialog dialog(WidgetOf(owner));
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setFileMode(QFileDialog::AnyFile);
            // The caller asks its own question about a file that exists; one question is enough.
            dialog.setOption(QFileDialog::DontConfirmOverwrite);
            dialog.setNameFilter(label);
            // A desktop's own dialog may close without asking us (no accept() of ours runs): such a
            // name in a missing folder is refused after the fact and the dialog comes again, unless
            // an exit request ended the run meanwhile (while the refusal's box was up).
            detail::ModalRun run([&dialog] { dialog.reject(); });
            while (!run.Ended() && dialog.exec() == QDialog::Accepted && !run.Ended() &&
                   !dialog.selectedFiles().isEmpty()) {
                const QString chosen = dialog.selectedFiles().front();
                if (std::optional<QString> folder = MissingFolder(chosen)) {
                    SayFolderMissing(WidgetOf(owner), *folder);
                    continue;
                }
                result = chosen.toUtf8().toStdString();
                break;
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

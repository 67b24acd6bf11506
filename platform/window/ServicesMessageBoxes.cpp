#include "platform/window/Services.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

#include <algorithm>
#include <atomic>

#include "platform/window/ServicesInternal.h"

namespace zeva::platform {
namespace {

using detail::OnGui;
using detail::Q;

// A box is as wide as its text and buttons need, which for a short text leaves the window
// manager's frame too narrow for the caption beside the frame's icon and buttons. The box's grid
// takes a row as wide as the caption plus room for those.
void KeepCaptionReadable(QMessageBox& box) {
    constexpr int kFrameControls = 160;  // the frame's icon, its three buttons and their margins
    constexpr int kNarrowest = 300;
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    const int caption =
        QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(box.windowTitle());
    const int width = std::max(kNarrowest, caption + kFrameControls);
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

class QtMessageBoxes : public MessageBoxService {
public:
    int Show(HWND owner, const std::string& text, const std::string& caption, UINT type) override {
        // What a box that was never shown (the UI loop has ended) answers: no question is agreed to.
        // A box an exit request closed answers the same.
        int result = (type & 0xF) == MB_YESNO ? IDNO : (type & 0xF) == MB_OKCANCEL ? IDCANCEL : IDOK;
        OnGui([&] {
            if (detail::ModalRun::Refused())
                return;
            QMessageBox box(WidgetOf(owner));
            box.setWindowTitle(Q(caption));
            box.setText(Q(text));
            switch (type & 0xF0) {
                case MB_ICONHAND:
                    box.setIcon(QMessageBox::Critical);
                    break;
                case MB_ICONQUESTION:
                    box.setIcon(QMessageBox::Question);
                    break;
                case MB_ICONWARNING:
                    box.setIcon(QMessageBox::Warning);
                    break;
                case MB_ICONINFORMATION:
                    box.setIcon(QMessageBox::Information);
                    break;
                default:
                    break;
            }
            switch (type & 0xF) {
                case MB_YESNO:
                    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
                    break;
                case MB_OKCANCEL:
                    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
                    break;
                default:
                    box.setStandardButtons(QMessageBox::Ok);
                    break;
            }
            KeepCaptionReadable(box);
            detail::ModalRun run([&box] { box.reject(); });
            const int answer = box.exec();
            if (run.Ended())
                return;
            switch (answer) {
                case QMessageBox::Yes:
                    result = IDYES;
                    break;
                case QMessageBox::No:
                    result = IDNO;
                    break;
                case QMessageBox::Cancel:
                    result = IDCANCEL;
                    break;
                default:
                    result = (type & 0xF) == MB_YESNO ? IDNO : IDOK;
                    break;
            }
        });
        return result;
    }
};

QtMessageBoxes g_qtBoxes;
std::atomic<MessageBoxService*> g_boxes{nullptr};

}  // namespace

MessageBoxService& MessageBoxes() {
    MessageBoxService* m = g_boxes.load();
    return m ? *m : g_qtBoxes;
}
void SetMessageBoxService(MessageBoxService* service) {
    g_boxes = service;
}
int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
    return MessageBoxes().Show(owner, text, caption, type);
}

}  // namespace zeva::platform

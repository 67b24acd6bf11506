/*
 * Shows a certificate in a modal dialog with two tabs. The DER bytes are decoded once into an
 * ordered list of label and value rows; the first tab picks a few of them by label, the second
 * lists them all. The service object builds the dialog, puts it on its owner's centre and runs it
 * until it is closed, while the building alone is open to other callers.
 */
#include "platform/window/CertificateDialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "platform/certview/CertDialog.h"
#include "platform/window/Services.h"
#include "platform/window/ServicesInternal.h"

namespace zeva::platform {

namespace {

QString Q(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// The first row with this label wins. The result points into `rows`, so it must not be used after
// they are gone.
const std::string* Row(const CertificateRows& rows, const char* label) {
    for (const auto& [l, v] : rows)
        if (l == label)
            return &v;
    return nullptr;
}

// Qt centres a dialog on its parent by a guess of the window manager's frame; the owner's own
// place is known, so the dialog goes on its centre, inside the screen's work area.
void CentreOn(QDialog& dialog, const QWidget& owner) {
    // A widget's geometry is in screen coordinates only when it is a top-level window, so the
    // owner passed here must be one.
    const QRect over = owner.geometry();
    QPoint at = over.center() - QPoint(dialog.width() / 2, dialog.height() / 2);
    if (const QScreen* screen = owner.screen()) {
        const QRect area = screen->availableGeometry();
        // On a work area from 0 to 1919, a dialog 480 wide may start at 1440 at most (1919 + 1 -
        // 480), so 1600 becomes 1440. The outer max comes last on purpose: a dialog larger than
        // the area keeps its top left corner visible.
        at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - dialog.width())));
        at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - dialog.height())));
    }
    dialog.move(at);
}

class QtCertificateDialogs : public CertificateDialogService {
public:
    void Show(const std::string& der, std::uint64_t owner) override {
        if (detail::ModalRun::Refused())
            return;
        // A dialog of the owner's top-level window, which Qt centres on that window.
        QWidget* parent = WidgetOf(owner);
        std::unique_ptr<QDialog> dialog(MakeCertificateDialog(der, parent ? parent->window() : nullptr));
        if (!dialog)
            return;
        if (parent)
            CentreOn(*dialog, *parent->window());
        QDialog* d = dialog.get();
        // Lets the modal run end the dialog from outside, as a cancel. Declared after the dialog,
        // it is destroyed first, so the bare pointer in its callback does not outlive the dialog.
        detail::ModalRun run([d] { d->reject(); });
        dialog->exec();
    }
};

}  // namespace

QDialog* MakeCertificateDialog(const std::string& der, QWidget* parent) {
    // Decoded before any widget is made, so a failure leaves nothing to free.
    std::optional<CertificateRows> rows = DescribeCertificate(der);
    if (!rows)
        return nullptr;

    auto* dialog = new QDialog(parent);
    dialog->setWindowTitle(QStringLiteral("证书"));
    auto* tabs = new QTabWidget(dialog);

    auto* general = new QWidget;
    auto* form = new QFormLayout(general);
    // These must match the decoder's labels exactly; a label without a row just gets no line on
    // the tab.
    for (const char* label : {"颁发给", "颁发者", "有效期从", "到"}) {
        if (const std::string* value = Row(*rows, label)) {
            auto* text = new QLabel(Q(*value));
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            text->setWordWrap(true);
            form->addRow(Q(label) + QStringLiteral(":"), text);
        }
    }
    tabs->addTab(general, QStringLiteral("常规"));

    auto* table = new QTableWidget(static_cast<int>(rows->size()), 2);
    table->setHorizontalHeaderLabels({QStringLiteral("字段"), QStringLiteral("值")});
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int i = 0; i < static_cast<int>(rows->size()); ++i) {
        table->setItem(i, 0, new QTableWidgetItem(Q((*rows)[static_cast<size_t>(i)].first)));
        table->setItem(i, 1, new QTableWidgetItem(Q((*rows)[static_cast<size_t>(i)].second)));
    }
    tabs->addTab(table, QStringLiteral("详细信息"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
    // Ok ends the dialog through accept, Escape through reject; Show ignores which one it was.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(tabs);
    layout->addWidget(buttons);
    // Its final size before it is shown, so that it is centred on its owner as it will stand.
    dialog->resize(dialog->sizeHint().expandedTo(QSize(480, 420)));
    return dialog;
}

void InstallCertificateDialog() {
    // Static, because the service keeps being used through this pointer after the function
    // returns.
    static QtCertificateDialogs dialogs;
    SetCertificateDialogService(&dialogs);
}

}  // namespace zeva::platform

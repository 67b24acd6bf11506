#include "platform/window/CertificateDialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <memory>

#include "platform/certview/CertDialog.h"
#include "platform/window/ServicesInternal.h"

namespace zeva::platform {

namespace {

QString Q(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

const std::string* Row(const CertificateRows& rows, const char* label) {
    for (const auto& [l, v] : rows)
        if (l == label)
            return &v;
    return nullptr;
}

class QtCertificateDialogs : public CertificateDialogService {
public:
    void Show(const std::string& der) override {
        if (detail::ModalRun::Refused())
            return;
        std::unique_ptr<QDialog> dialog(MakeCertificateDialog(der));
        if (!dialog)
            return;
        QDialog* d = dialog.get();
        detail::ModalRun run([d] { d->reject(); });
        dialog->exec();
    }
};

}  // namespace

QDialog* MakeCertificateDialog(const std::string& der, QWidget* parent) {
    std::optional<CertificateRows> rows = DescribeCertificate(der);
    if (!rows)
        return nullptr;

    auto* dialog = new QDialog(parent);
    dialog->setWindowTitle(QStringLiteral("证书"));
    dialog->resize(480, 420);
    auto* tabs = new QTabWidget(dialog);

    auto* general = new QWidget;
    auto* form = new QFormLayout(general);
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
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(tabs);
    layout->addWidget(buttons);
    return dialog;
}

void InstallCertificateDialog() {
    static QtCertificateDialogs dialogs;
    SetCertificateDialogService(&dialogs);
}

}  // namespace zeva::platform

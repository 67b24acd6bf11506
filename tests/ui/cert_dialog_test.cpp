/*
 * Builds the certificate dialog from the bytes of a made certificate and, without showing it,
 * searches its widgets for the holder's name and the serial number, then checks that bytes which
 * are no certificate give no dialog.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QTableWidget>

#include <memory>

#include "platform/window/CertificateDialog.h"
#include "platform/window/Message.h"
#include "tests/certs/CertMaker.h"

using namespace zeva::platform;

namespace {

TEST(CertificateDialog, ListsTheFieldsOfTheCertificate) {
    EnsureApplication();
    zeva::test::CertSpec spec;
    spec.subject = {{"CN", "李四"}};
    std::unique_ptr<QDialog> dialog(MakeCertificateDialog(zeva::test::MakeCert(spec)));
    ASSERT_TRUE(dialog);

    bool holderShown = false;
    for (QLabel* label : dialog->findChildren<QLabel*>())
        holderShown = holderShown || label->text() == QStringLiteral("李四");
    EXPECT_TRUE(holderShown);

    QTableWidget* table = dialog->findChild<QTableWidget*>();
    ASSERT_TRUE(table);
    bool serialRow = false;
    // Column 0 holds the field's name and column 1 its value. The spec sets no serial, so "01"
    // comes from the certificate maker's default.
    for (int r = 0; r < table->rowCount(); ++r)
        serialRow = serialRow || (table->item(r, 0)->text() == QStringLiteral("序列号") &&
                                  table->item(r, 1)->text() == QStringLiteral("01"));
    EXPECT_TRUE(serialRow);

    EXPECT_EQ(MakeCertificateDialog("garbage"), nullptr);
}

}  // namespace

// The desktop's certificate dialog: a modal window with the certificate's general facts and the
// table of its fields.
#pragma once

#include <string>

class QDialog;
class QWidget;

namespace zeva::platform {

// Makes CertificateDialogs() show the Qt dialog. Called once by the program at start-up.
void InstallCertificateDialog();

// The dialog for `der` (not shown), or nullptr when `der` does not decode. The caller owns it.
QDialog* MakeCertificateDialog(const std::string& der, QWidget* parent = nullptr);

}  // namespace zeva::platform

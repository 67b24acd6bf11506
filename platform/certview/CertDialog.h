// The system's certificate dialog: shows one certificate to the user and returns when the user
// closes it.
//
// The dialog itself is drawn by the window layer (InstallCertificateDialog in
// platform/window/CertificateDialog.h); until a program installs it, showing does nothing, so
// code without a desktop can still call it. Tests install FakeCertificateDialogs
// (tests/support/CertificateDialogFake.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zeva::platform {

class CertificateDialogService {
public:
    virtual ~CertificateDialogService() = default;
    // `der` is a certificate that decodes (DescribeCertificate gives its rows). `owner` is the
    // handle of the window whose button asked for it (0: none): the dialog is that window's, over
    // it and centred on it.
    virtual void Show(const std::string& der, std::uint64_t owner) = 0;
};

CertificateDialogService& CertificateDialogs();
void SetCertificateDialogService(CertificateDialogService* service);  // nullptr: show nothing
// False while the default that shows nothing answers.
bool HasCertificateDialogService();

// The rows the dialog shows, as (label, value) texts in UTF-8; nullopt when `der` is not an X.509
// certificate.
using CertificateRows = std::vector<std::pair<std::string, std::string>>;
std::optional<CertificateRows> DescribeCertificate(const std::string& der);

}  // namespace zeva::platform

/*
 * Opens the certificate dialog for DER bytes that DescribeCertificate accepts and ignores others.
 */
#include "platform/certview/CertDialog.h"
#include "tokens/UKeyModel.h"

void ViewCertificate(const std::string& der, std::uint64_t owner) {
    if (!zeva::platform::DescribeCertificate(der))
        return;
    zeva::platform::CertificateDialogs().Show(der, owner);
}

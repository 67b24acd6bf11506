#include "platform/certview/CertDialog.h"
#include "tokens/UKeyModel.h"

void ViewCertificate(const std::string& der) {
    if (!zeva::platform::DescribeCertificate(der))
        return;
    zeva::platform::CertificateDialogs().Show(der);
}

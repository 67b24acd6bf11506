#include "shell/ukey/CertStatus.h"

#include <openssl/x509.h>

#include <cstdio>

#include "tokens/CertFields.h"

namespace {

// True when the certificate decodes and its NotAfter is at or before `now`.
bool HasEnded(const std::string& der, std::time_t now) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert)
        return false;
    bool ended = X509_cmp_time(X509_get0_notAfter(cert), &now) < 0;
    X509_free(cert);
    return ended;
}

}  // namespace

std::optional<CertStatusLine> CertStatusOf(const std::string& signCert, int delayDays, std::time_t now) {
    if (signCert.empty())
        return std::nullopt;
    const CertStatusLine expired{"证书已经过期，请到营业厅更新证书！", kStatusRed, true};
    // The day count says 0 for the whole first day after the end; the end itself decides.
    if (HasEnded(signCert, now))
        return expired;
    const int days = GetDaysToExpiry(signCert, now);
    if (days >= delayDays)
        return CertStatusLine{"证书状态正常！", kStatusGreen, false};
    if (days > 0) {
        char text[256];
        std::snprintf(text, sizeof text, "证书即将过期，还剩%d天，为了保证您的业务正常进行，请及时更新证书！",
                      days);
        return CertStatusLine{text, kStatusYellow, true};
    }
    return expired;
}

/*
 * Turns a DER certificate into label and value rows for display. FillCertDetail clears the rows
 * and appends them in the order of its calls, which is the order shown. Two lambdas share the
 * work: one adds its row even when the value is empty, the other leaves such a row out. Labels
 * pass through Label, so settings can replace the built-in text, while the values come from the
 * certificate, except the provider, which is looked up from `csp`.
 */
#include "shell/ukey/CertDetail.h"

#include <algorithm>

#include "foundation/AppSettings.h"
#include "foundation/Constants.h"
#include "platform/codepage/CodePage.h"
#include "tokens/CertFields.h"
#include "tokens/ProviderCatalog.h"

namespace {

std::string Label(const std::string& key, const std::string& fallback) {
    CAppSettings* settings = CAppSettings::GetInstance();
    // An empty setting counts as none, so a label cannot be blanked through the settings.
    std::string label = settings ? settings->GetString(key) : std::string();
    return label.empty() ? fallback : label;
}

std::string Provider(const std::string& csp) {
    // The catalog's remark wins over the fixed map; a provider known to neither gives an empty
    // value, and its row is still listed.
    std::string remark = CProviderCatalog::GetInstance()->FindRemarkByCsp(csp);
    if (!remark.empty())
        return remark;
    auto it = CSP_VENDOR_MAP.find(csp);
    return it == CSP_VENDOR_MAP.end() ? std::string() : it->second;
}

std::string ExtensionOr(const std::string& der, const char* oid, const char* fallbackOid) {
    std::string value = GetExtensionValue(der, oid);
    // The second OID is also tried when the first extension is present but yields an empty value.
    return value.empty() ? GetExtensionValue(der, fallbackOid) : value;
}

// Some issuers wrap the identity number in a context tag: 0xA0, two bytes, then the length byte
// and the number. Only a value long enough to hold that header is unwrapped, and never past its
// end; whatever remains is shown as valid UTF-8.
std::string UnwrapIdNumber(const std::string& value) {
    if (value.size() >= 4 && static_cast<unsigned char>(value[0]) == 0xA0) {
        // For the bytes A0 05 0C 03 "123" the length is min(3, 7 - 4) = 3, which gives "123"; a
        // length byte of 9 would still give 3. A value of just four bytes gives an empty text, and
        // so no row.
        size_t length = std::min<size_t>(static_cast<unsigned char>(value[3]), value.size() - 4);
        return zeva::platform::NormalizeUtf8(value.substr(4, length));
    }
    return zeva::platform::NormalizeUtf8(value);
}

}  // namespace

void FillCertDetail(const std::string& der, const std::string& csp, CertDetailRows& rows) {
    if (der.empty())
        return;
    rows.clear();
    auto always = [&](const char* key, const char* label, std::string value) {
        rows.emplace_back(Label(key, label), std::move(value));
    };
    // Takes strings, not literals, because the loop below builds its keys and labels at run time.
    auto whenSet = [&](const std::string& key, const std::string& label, std::string value) {
        if (!value.empty())
            rows.emplace_back(Label(key, label), std::move(value));
    };

    always("STRING_PROVIDER", "UKEY", Provider(csp));
    always("STRING_CN", "用户名称", GetSubjectName(der));
    always("STRING_Subject", "证书主题", GetSubjectDN(der));
    whenSet("STRING_ZZJGDMZ", "组织机构代码", ExtensionOr(der, "1.2.156.10260.4.1.4", "1.2.86.11.7.3"));
    whenSet("STRING_SFZ", "身份证号",
            UnwrapIdNumber(ExtensionOr(der, "1.2.156.10260.4.1.1", "1.2.86.11.7.1")));
    whenSet("STRING_SHBX", "社会保险号", ExtensionOr(der, "1.2.156.10260.4.1.2", "1.2.86.11.7.2"));
    whenSet("STRING_GSZC", "工商注册号", ExtensionOr(der, "1.2.156.10260.4.1.3", "1.2.86.11.7.4"));
    whenSet("STRING_QYSH", "企业税号", ExtensionOr(der, "1.2.156.10260.4.1.5", "1.2.86.11.7.5"));
    for (int n = 0; n <= 9; ++n) {
        // The OID doubles as the fallback label: n = 3 reads 2.4.16.11.7.3 and looks for its label
        // under STRING_2_4_16_11_7_3.
        const std::string oid = "2.4.16.11.7." + std::to_string(n);
        whenSet("STRING_2_4_16_11_7_" + std::to_string(n), oid, GetExtensionValue(der, oid));
    }
    always("STRING_SXSJ", "证书生效时间", GetNotBeforeText(der));
    always("STRING_GQSJ", "证书过期时间", GetNotAfterText(der));
    always("STRING_XLH", "证书序列号", GetSerialNumberHex(der));
    always("STRING_QMSF", "证书签名算法", GetSignatureAlgorithmName(der));
    always("STRING_BFZ", "颁发者", GetIssuerName(der));
}

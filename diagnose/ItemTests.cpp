// The tests behind the check items and the reader of the catalogue's SDK section.
#include <cstdint>
#include <cstring>
#include <list>

#include "diagnose/DiagnoseThread.h"
#include "foundation/AppSettings.h"
#include "foundation/Constants.h"
#include "foundation/Util.h"
#include "platform/certstore/CertStore.h"
#include "platform/com/Com.h"
#include "tokens/CertStoreHelpers.h"
#include "tokens/UKeyModel.h"

namespace {

constexpr size_t kCertBuffer = 4096;

const char kDomainsKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Domains\\";
const char kTrustedZoneKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\2";

// The trusted-sites zone settings the certificate pages need: 0 allows, 3 disallows.
const struct {
    const char* name;
    uint8_t required;
} kZoneValues[] = {
    {"2201", 0}, {"1405", 0}, {"1201", 0}, {"2000", 0}, {"120B", 0}, {"1001", 0},
    {"1004", 0}, {"1209", 0}, {"1208", 0}, {"1200", 0}, {"270C", 3},
};

// Decodes a built-in certificate into a bounded buffer; false when it does not fit or decode.
bool DecodeBuiltIn(const char* base64, std::vector<unsigned char>& der) {
    der.assign(kCertBuffer, 0);
    int size = static_cast<int>(der.size());
    if (CUtil::Base64Decode(base64, static_cast<int>(std::strlen(base64)), der.data(), &size) != 0 ||
        size <= 0)
        return false;
    der.resize(static_cast<size_t>(size));
    return true;
}

}  // namespace

bool CDiagnoseThread::FileExists(const std::string& name, const std::string& pathKey) {
    return CProviderCatalog::FileExists(name, pathKey);
}

void CDiagnoseThread::LoadSdkList(std::vector<KeyTypeInfo>& list) {
    std::string document;
    if (!CProviderCatalog::ReadCatalogFile(document))
        return;
    std::vector<KeyTypeInfo> vendors = CProviderCatalog::ReadSection(document, "SDK");
    if (!vendors.empty())
        list = std::move(vendors);
    for (auto& vendor : list)
        for (auto& file : vendor.files)
            file.exists = FileExists(file.Name, file.Path);
}

int CDiagnoseThread::CheckItem(int item) {
    CheckItemInfo* row = CCheckItemTable::GetInstance()->Find(item);
    if (!row)
        return kItemAbnormal;
    int result = kItemAbnormal;
    switch (item) {
        case 4:
            result = TestActiveX();
            break;
        case 5:
            result = TestRootCert();
            break;
        case 6:
            result = TestDriver("HaiTai");
            break;
        case 7:
            result = TestDriver("HT20485");
            break;
        case 8:
            result = TestDriver("HuaHong");
            break;
        case 11:
            result = TestCertControl();
            break;
        case 12:
            result = TestUKeyCert();
            break;
        default:
            break;  // items without a test count as abnormal
    }
    row->state.store(result);
    return result;
}

int CDiagnoseThread::TestActiveX() {
    using zeva::platform::RegRoot;
    const CAppSettings* settings = CAppSettings::GetInstance();
    const std::string trusted = settings ? settings->GetTrustedWeb() : std::string();
    if (!trusted.empty()) {
        std::list<std::string> entries;
        CUtil::SplitString(trusted, ",", entries);
        for (const auto& entry : entries) {
            const std::string valueName = entry.find("http") != std::string::npos ? "http" : "*";
            std::string domain = entry, suffix;
            size_t www = entry.find("www");
            if (www != std::string::npos) {
                // The site's key sits under its domain; "www" and the dot after it are a subkey.
                suffix = "\\www";
                domain = www + 4 < entry.size() ? entry.substr(www + 4) : std::string();
            }
            if (!CUtil::RegValueNotEmpty(RegRoot::CurrentUser, kDomainsKey + domain + suffix, valueName))
                return kItemAbnormal;
        }
    }
    // A missing value leaves the buffer as the previous read left it; all earlier ones read 0.
    unsigned char buffer[8] = {};
    for (const auto& value : kZoneValues) {
        uint32_t size = sizeof buffer;
        if (!CUtil::RegReadValue(RegRoot::CurrentUser, kTrustedZoneKey, value.name, buffer, &size) &&
            size > sizeof buffer)
            return kItemAbnormal;  // a setting larger than a number is no valid zone policy
        if (buffer[0] != value.required)
            return kItemAbnormal;
    }
    return kItemNormal;
}

int CDiagnoseThread::TestRootCert() {
    std::vector<unsigned char> root, ca;
    const bool rootDecoded = DecodeBuiltIn(ROOT_CERT_B64, root);
    const bool caDecoded = DecodeBuiltIn(CA_CERT_B64, ca);
    const bool rootPresent = rootDecoded && IsCertInSystemStore(root.data(), root.size(), 1);
    const bool caPresent = caDecoded && IsCertInSystemStore(ca.data(), ca.size(), 2);
    return rootPresent && caPresent ? kItemNormal : kItemAbnormal;
}

int CDiagnoseThread::TestDriver(const std::string& vendor) {
    return CProviderCatalog::GetInstance()->CheckVendorDriver(vendor) ? kItemNormal : kItemAbnormal;
}

int CDiagnoseThread::TestCertControl() {
    namespace com = zeva::platform::com;
    LoadSdkList();
    com::CoInitialize(nullptr);
    const std::string text = m_sdkList.empty() ? kDefaultControlClsid : m_sdkList.front().CLSID;
    const com::CLSID clsid = com::GuidFromString(text).value_or(com::CLSID{});
    com::CoUninitialize();
    if (clsid == com::CLSID{})
        return kItemAbnormal;
    if (!m_sdkList.empty())
        for (const auto& file : m_sdkList.front().files)
            if (!file.exists)
                return kItemAbnormal;
    return kItemNormal;
}

int CDiagnoseThread::TestUKeyCert() {
    // Bytes that are no certificate count as no certificate, so they never read as valid.
    const std::string der = CUKeyModel::GetInstance()->GetInfo().SignCert;
    return !der.empty() && zeva::platform::Certificate::FromDer(der) ? kItemNormal : kItemAbnormal;
}

/*
 * Adds, finds and deletes certificates in the current user's stores. The operations that take DER
 * parse it first and give false when that fails, before a store is opened. Single deletions go
 * through DeleteEqual, while the bulk ones hand DeleteWhere a condition to test on each
 * certificate of a store. Conditions on the issuer compare the display name from
 * GetCertNameString, so they see the same shortened text as its other callers.
 */
#include "tokens/CertStoreHelpers.h"

#include <cstring>

#include "platform/certstore/CertStore.h"
#include "platform/certstore/KeyProviders.h"
#include "tokens/CertNames.h"

using zeva::platform::Certificate;
using zeva::platform::CertificatePtr;
using zeva::platform::CertStore;

namespace {

// This vendor's certificates stay in the store when the authority's hardware certificates are
// cleared before a watcher pass.
constexpr const char* kKeptHardwareProvider = "HHUK QOTR CSP V3.0";
constexpr size_t kNameChars = 128;  // including the terminator

// Numbers other than 1 and 2 are not rejected but lead to the personal store, so a mistaken type
// acts on "MY".
const char* StoreNameOf(int storeType) {
    switch (storeType) {
        case 1:
            return "Root";
        case 2:
            return "CA";
        default:
            return "MY";
    }
}

std::optional<CertStore> Open(const char* name) {
    return CertStore::OpenCurrentUser(name);
}

// Delete is given the certificate that FindEqual returned from this store, not the caller's parsed
// copy. False covers a store that cannot be opened, no match and a failed deletion alike.
bool DeleteEqual(const Certificate& cert, const char* storeName) {
    std::optional<CertStore> store = Open(storeName);
    if (!store)
        return false;
    CertificatePtr found = store->FindEqual(cert);
    return found && store->Delete(*found);
}

// Deletes what the condition accepts. A store that cannot be opened ends the call silently, as
// there is no result to report it.
template <typename Pred>
void DeleteWhere(const char* storeName, Pred pred) {
    std::optional<CertStore> store = Open(storeName);
    if (!store)
        return;
    for (const CertificatePtr& cert : store->Certificates()) {
        if (pred(*cert))
            (void)store->Delete(*cert);  // a failed deletion does not stop the pass
    }
}

}  // namespace

bool AddCertToSystemStore(const uint8_t* der, size_t len, int storeType) {
    CertificatePtr cert = Certificate::FromDer(der, len);
    if (!cert)
        return false;
    std::optional<CertStore> store = Open(StoreNameOf(storeType));
    return store && store->AddReplaceExisting(*cert);
}

// False also stands for undecodable bytes or a store that cannot be opened, so it does not prove
// absence.
bool IsCertInSystemStore(const uint8_t* der, size_t len, int storeType) {
    CertificatePtr cert = Certificate::FromDer(der, len);
    if (!cert)
        return false;
    std::optional<CertStore> store = Open(StoreNameOf(storeType));
    return store && store->FindEqual(*cert) != nullptr;
}

bool DeleteCertFromSystemStore(const uint8_t* der, size_t len, int storeType) {
    CertificatePtr cert = Certificate::FromDer(der, len);
    return cert && DeleteEqual(*cert, StoreNameOf(storeType));
}

bool AddCertToMyWithKeyProv(const std::string& der, const std::string& csp, const std::string& container,
                            uint32_t keySpec) {
    CertificatePtr cert = Certificate::FromDer(der);
    if (!cert)
        return false;
    std::optional<CertStore> store = Open("MY");
    if (!store)
        return false;
    zeva::platform::KeyProvInfo info;
    info.container = container;
    info.provider = csp;
    info.provType = zeva::platform::kProvRsaFull;
    info.flags = 0;
    info.keySpec = keySpec;
    // The key information has to be set before the add, so that the certificate goes into the
    // store together with its link to the container.
    cert->SetKeyProv(info);
    return store->AddReplaceExisting(*cert);
}

bool DeleteCertFromMy(const std::string& der) {
    CertificatePtr cert = Certificate::FromDer(der);
    return cert && DeleteEqual(*cert, "MY");
}

void DeleteMyCertsByProvider(const std::string& csp) {
    DeleteWhere("MY", [&](const Certificate& cert) {
        // Certificates without key-provider information are kept.
        const auto& info = cert.KeyProv();
        return info && info->provider == csp && info->provType == zeva::platform::kProvRsaFull;
    });
}

void DeleteAddressBookCertsByIssuer(const std::string& issuer) {
    DeleteWhere("ADDRESSBOOK", [&](const Certificate& cert) {
        // Starts empty for each certificate, because GetCertNameString leaves the text alone when
        // it finds no name; a shared variable would carry over the previous issuer.
        std::string name;
        GetCertNameString(cert, 1, name);
        return name == issuer;
    });
}

// The conditions run from cheap to costly: issuer, provider name, then acquiring the private key.
// Whenever a step fails, the certificate stays in the store.
void DeleteIssuerHardwareCerts(const std::string& issuer) {
    DeleteWhere("MY", [&](const Certificate& cert) {
        std::string name;
        GetCertNameString(cert, 1, name);
        if (name != issuer)
            return false;
        size_t length = 0;
        // The first call, without a buffer, only asks for the size; the second one copies the
        // name.
        if (!GetKeyProvName(cert, nullptr, length))
            return false;
        std::string provider(length, '\0');
        if (!GetKeyProvName(cert, provider.data(), length))
            return false;
        // The length counted the terminating zero, and std::string would compare it as a
        // character. An 18-byte provider name arrives as 19 bytes and would not equal the constant
        // without this.
        provider.resize(std::strlen(provider.c_str()));
        if (provider == kKeptHardwareProvider)
            return false;
        std::optional<zeva::platform::KeyProvider> key = zeva::platform::AcquirePrivateKey(cert);
        if (!key || !key->implType)
            return false;
        // Tests a single bit, as the implementation type may carry other flags as well.
        return (*key->implType & zeva::platform::kImplHardware) != 0;
    });
}

void GetCertNameString(const Certificate& cert, int issuerFlag, std::string& text) {
    std::string name = zeva::tokens::SimpleDisplayName(cert.X509Cert(), issuerFlag != 0);
    if (name.empty())
        return;
    // One byte is kept back for the terminator, which leaves 127 for the name. A longer issuer
    // text passed to the deletions by issuer therefore matches nothing.
    text = zeva::tokens::CutUtf8(std::move(name), kNameChars - 1);
}

bool GetKeyProvName(const Certificate& cert, char* buffer, size_t& length) {
    const auto& info = cert.KeyProv();
    if (!info)
        return false;
    // Counts the terminating zero, which c_str() supplies for the copy below.
    size_t needed = info->provider.size() + 1;
    if (buffer) {
        if (length < needed) {
            // Reports the required size along with the failure, so the caller can retry with a
            // larger buffer.
            length = needed;
            return false;
        }
        std::memcpy(buffer, info->provider.c_str(), needed);
    }
    length = needed;
    return true;
}

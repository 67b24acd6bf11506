// The current user's certificate stores.
//
// Four stores exist: "MY", "CA", "Root" and "ADDRESSBOOK" (names match without regard to case).
// Each is a folder under the system root, <root>/certstores/CurrentUser/<NAME>/, with one entry per
// certificate: "<sequence>.cer" holds the DER bytes and "<sequence>.prop" its properties (the
// key-provider information). An entry is committed by renaming its ".cer" file into place, so a
// reader never sees half a certificate.
//
// Order: certificates are listed by sequence number, that is in the order in which they were last
// added; a replaced certificate moves to the end.
//
// Every read takes a shared lock and every change an exclusive lock on the store's lock file
// (flock), which orders threads and processes alike. Listing returns a snapshot: deleting the
// entries of a snapshot while walking it is safe.
#pragma once

#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeva::platform {

// Provider types, key specs and implementation types, with their Windows values.
constexpr uint32_t kProvRsaFull = 1;
constexpr uint32_t kKeySpecKeyExchange = 1;  // encryption certificate
constexpr uint32_t kKeySpecSignature = 2;    // signing certificate
constexpr uint32_t kImplHardware = 1;        // a bit: mixed (3) has it too
constexpr uint32_t kImplSoftware = 2;

// Which key provider holds a certificate's private key, and under which container.
// Texts are UTF-8.
struct KeyProvInfo {
    std::string container;
    std::string provider;
    uint32_t provType = 0;
    uint32_t flags = 0;
    uint32_t keySpec = 0;

    bool operator==(const KeyProvInfo&) const = default;
};

// A parsed certificate with its properties. Made from DER, or read from a store (then it names the
// store entry it came from, so that it can be deleted).
class Certificate {
public:
    // Parses one DER certificate at the start of the bytes; trailing bytes are ignored and not
    // kept. nullptr when the bytes are no certificate.
    static std::shared_ptr<Certificate> FromDer(const void* der, size_t len);
    static std::shared_ptr<Certificate> FromDer(std::string_view der) {
        return FromDer(der.data(), der.size());
    }

    ~Certificate();
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    const std::string& Der() const { return der_; }
    const X509* X509Cert() const { return x509_; }

    const std::optional<KeyProvInfo>& KeyProv() const { return keyProv_; }
    void SetKeyProv(std::optional<KeyProvInfo> info) { keyProv_ = std::move(info); }

    // The equality stores use: same issuer (encoded name) and same serial number.
    bool SameIssuerAndSerial(const Certificate& other) const;

    // The store entry this certificate was read from ("" for one made from DER).
    const std::string& EntryName() const { return entry_; }

private:
    Certificate() = default;
    friend class CertStore;

    X509* x509_ = nullptr;
    std::string der_;
    std::optional<KeyProvInfo> keyProv_;
    std::string entry_;
};

using CertificatePtr = std::shared_ptr<Certificate>;

class CertStore {
public:
    // Opens (creating its folder when needed) one of the four stores; nullopt for another name or
    // when the folder cannot be made.
    [[nodiscard]] static std::optional<CertStore> OpenCurrentUser(std::string_view name);

    // The store's canonical name ("MY", "CA", "Root", "ADDRESSBOOK") and folder.
    const std::string& Name() const { return name_; }
    const std::filesystem::path& Folder() const { return dir_; }

    // A snapshot of the store's certificates in store order. Entries that no longer parse are
    // left out.
    std::vector<CertificatePtr> Certificates() const;

    // The first certificate with the same issuer and serial number, or nullptr.
    CertificatePtr FindEqual(const Certificate& cert) const;

    // Adds a copy of the certificate with its properties, replacing every certificate of the store
    // with the same issuer and serial number; the store then holds one copy. False when the entry
    // cannot be written (the store is then unchanged).
    [[nodiscard]] bool AddReplaceExisting(const Certificate& cert);

    // Deletes the entry a certificate of a snapshot came from; false when it is gone already or
    // the certificate came from elsewhere.
    [[nodiscard]] bool Delete(const Certificate& entry);

private:
    CertStore(std::string name, std::filesystem::path dir) : name_(std::move(name)), dir_(std::move(dir)) {}

    std::string name_;
    std::filesystem::path dir_;
};

// The folder that holds the current user's stores.
std::filesystem::path CurrentUserStoresFolder();

}  // namespace zeva::platform

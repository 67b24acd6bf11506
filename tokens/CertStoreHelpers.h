// Operations over the current user's certificate stores. Each opens the store it needs, works and
// leaves it; none keeps state between calls, and none logs or shows anything. Equal certificates
// are those with the same issuer and serial number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zeva::platform {
class Certificate;
}

// Store types of the first three operations: 1 "Root", 2 "CA", any other value "MY".
[[nodiscard]] bool AddCertToSystemStore(const uint8_t* der, size_t len,
                                        int storeType);  // replaces an equal one
[[nodiscard]] bool IsCertInSystemStore(const uint8_t* der, size_t len, int storeType);
[[nodiscard]] bool DeleteCertFromSystemStore(const uint8_t* der, size_t len,
                                             int storeType);  // the first equal one

// Adds the certificate to "MY" (replacing an equal one) tied to its private key: the key-provider
// information names the container, the provider, provider type 1 (RSA full), flags 0 and the key
// spec (1 encryption, 2 signing).
[[nodiscard]] bool AddCertToMyWithKeyProv(const std::string& der, const std::string& csp,
                                          const std::string& container, uint32_t keySpec);
[[nodiscard]] bool DeleteCertFromMy(const std::string& der);

// Deletes from "MY" every certificate whose key-provider information names exactly this provider
// (case-sensitive) with provider type 1.
void DeleteMyCertsByProvider(const std::string& csp);
// Deletes from "ADDRESSBOOK" every certificate whose issuer's simple display name is the text.
void DeleteAddressBookCertsByIssuer(const std::string& issuer);
// Deletes from "MY" the certificates of that issuer whose private key is on hardware, except those
// of the provider "HHUK QOTR CSP V3.0".
void DeleteIssuerHardwareCerts(const std::string& issuer);

// The subject's (issuerFlag 0) or issuer's (1) simple display name, at most 127 bytes and never cut
// inside a character; the text stays unchanged when no name can be read.
void GetCertNameString(const zeva::platform::Certificate& cert, int issuerFlag, std::string& text);

// The provider name of the certificate's key-provider information. `length` is in/out: it always
// receives the name's length plus one; with a buffer it brings the buffer's size, and the name and
// a terminating zero are copied only when they fit (false otherwise). False without key-provider
// information.
[[nodiscard]] bool GetKeyProvName(const zeva::platform::Certificate& cert, char* buffer, size_t& length);

// Key providers (CSPs) known to the machine, and acquiring a certificate's private key.
//
// As on Windows, each provider is a registry key
//   HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Cryptography\Defaults\Provider\<provider name>
// with the REG_DWORD value "Type" (the provider type) and, for a provider that reports how it is
// built, the REG_DWORD value "ImpType" (1 hardware, 2 software, 3 mixed, 4 unknown). Provider
// names match without regard to case, as registry key names do.
//
// Acquiring a certificate's private key finds the provider that its key-provider information names,
// of the same provider type; the result answers what the program asks of such a provider: its
// implementation type and its name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/certstore/CertStore.h"

namespace zeva::platform {

inline constexpr std::string_view kKeyProvidersKey = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider";

struct KeyProvider {
    std::string name;                  // as registered
    uint32_t type = 0;                 // provider type (kProvRsaFull, ...)
    std::optional<uint32_t> implType;  // absent when the provider does not report it
};

// The registered provider of that name; nullopt when there is none, its "Type" is missing or the
// name is no single key name (empty, or holding "\").
[[nodiscard]] std::optional<KeyProvider> FindKeyProvider(std::string_view name);

// Registers a provider (its key with "Type" and, when given, "ImpType"), as a provider's installer
// does. False for a name that is no single key name or when the registry cannot be written.
[[nodiscard]] bool RegisterKeyProvider(const KeyProvider& provider);

// The provider of a certificate's private key: nullopt when the certificate has no key-provider
// information, or its provider is not registered or has another provider type.
[[nodiscard]] std::optional<KeyProvider> AcquirePrivateKey(const Certificate& cert);

}  // namespace zeva::platform

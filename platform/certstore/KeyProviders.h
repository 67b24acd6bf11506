// Key providers (CSPs) known to the machine, and acquiring a certificate's private key.
//
// A provider is known by its name with its provider type and, when it reports one, its
// implementation type (hardware, software, mixed). Acquiring a certificate's private key finds the
// provider that its key-provider information names, of the same provider type; the result answers
// the two questions the program asks of it: the provider's implementation type and its name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/certstore/CertStore.h"

namespace zeva::platform {

struct KeyProvider {
    std::string name;                   // as registered
    uint32_t type = 0;                  // provider type (kProvRsaFull, ...)
    std::optional<uint32_t> implType;   // absent when the provider does not report it
};

// Where providers are looked up. Names match without regard to case, as registry key names do.
class KeyProviderDirectory {
public:
    virtual ~KeyProviderDirectory() = default;
    virtual std::optional<KeyProvider> Find(std::string_view name) const = 0;
};

// The machine's providers. SetMachineKeyProviders puts another directory in place (nullptr puts
// the machine's own back).
std::shared_ptr<const KeyProviderDirectory> MachineKeyProviders();
void SetMachineKeyProviders(std::shared_ptr<const KeyProviderDirectory> directory);

// The provider of a certificate's private key: nullopt when the certificate has no key-provider
// information, or its provider is unknown or of another provider type.
std::optional<KeyProvider> AcquirePrivateKey(const Certificate& cert);

}  // namespace zeva::platform

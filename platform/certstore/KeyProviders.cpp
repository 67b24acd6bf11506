/*
 * Keeps key providers as subkeys of one registry key and matches certificates to them.
 * AcquirePrivateKey takes the provider name from the certificate's properties, resolves it through
 * FindKeyProvider and compares the types; no key is opened, only the provider's record is
 * returned. Lookup and registration share one name check, made before the registry is touched.
 */
#include "platform/certstore/KeyProviders.h"

#include "platform/paths/Paths.h"
#include "platform/registry/Registry.h"

namespace zeva::platform {

namespace {

// A backslash separates key levels, so "A\B" would address a key below provider "A" instead of a
// provider.
bool IsKeyName(std::string_view name) {
    return !name.empty() && name.find('\\') == std::string_view::npos;
}

}  // namespace

std::optional<KeyProvider> FindKeyProvider(std::string_view name) {
    if (!IsKeyName(name))
        return std::nullopt;
    std::optional<KeyProvider> found;
    Registry registry;
    registry.Read([&](const RegTransaction& reg) {
        std::optional<std::vector<std::string>> names =
            reg.ListSubkeys(RegRoot::LocalMachine, kKeyProvidersKey);
        if (!names)
            return;
        // Walking the subkeys yields the registered spelling, which the result carries in place of
        // the caller's.
        for (const std::string& registered : *names) {
            if (!EqualsNoCase(registered, name))
                continue;
            std::string key = std::string(kKeyProvidersKey) + "\\" + registered;
            std::optional<RegValue> type = reg.GetValue(RegRoot::LocalMachine, key, "Type");
            // A matching name without a DWORD "Type" ends the search with `found` still empty.
            if (!type || !type->AsDword())
                return;
            KeyProvider provider;
            provider.name = registered;
            provider.type = *type->AsDword();
            if (std::optional<RegValue> imp = reg.GetValue(RegRoot::LocalMachine, key, "ImpType"))
                provider.implType = imp->AsDword();
            found = provider;
            return;
        }
    });
    return found;
}

bool RegisterKeyProvider(const KeyProvider& provider) {
    if (!IsKeyName(provider.name))
        return false;
    Registry registry;
    return registry.Update([&](RegTransaction& reg) {
        std::string key = std::string(kKeyProvidersKey) + "\\" + provider.name;
        reg.SetValue(RegRoot::LocalMachine, key, "Type", RegValue::Dword(provider.type));
        // Registering again without an implementation type must clear the old value, or an earlier
        // 1 would still be read back.
        if (provider.implType)
            reg.SetValue(RegRoot::LocalMachine, key, "ImpType", RegValue::Dword(*provider.implType));
        else
            reg.DeleteValue(RegRoot::LocalMachine, key, "ImpType");
        return true;
    });
}

std::optional<KeyProvider> AcquirePrivateKey(const Certificate& cert) {
    const auto& info = cert.KeyProv();
    if (!info)
        return std::nullopt;
    std::optional<KeyProvider> provider = FindKeyProvider(info->provider);
    if (!provider || provider->type != info->provType)
        return std::nullopt;
    return provider;
}

}  // namespace zeva::platform

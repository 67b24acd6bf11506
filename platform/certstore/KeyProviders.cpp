#include "platform/certstore/KeyProviders.h"

#include <mutex>

namespace zeva::platform {

namespace {

// Until providers are registered anywhere, the machine knows none.
class NoProviders : public KeyProviderDirectory {
public:
    std::optional<KeyProvider> Find(std::string_view) const override { return std::nullopt; }
};

std::mutex g_mutex;
std::shared_ptr<const KeyProviderDirectory> g_override;

}  // namespace

std::shared_ptr<const KeyProviderDirectory> MachineKeyProviders() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_override) return g_override;
    }
    static const auto machine = std::make_shared<NoProviders>();
    return machine;
}

void SetMachineKeyProviders(std::shared_ptr<const KeyProviderDirectory> directory) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_override = std::move(directory);
}

std::optional<KeyProvider> AcquirePrivateKey(const Certificate& cert) {
    const auto& info = cert.KeyProv();
    if (!info) return std::nullopt;
    std::optional<KeyProvider> provider = MachineKeyProviders()->Find(info->provider);
    if (!provider || provider->type != info->provType) return std::nullopt;
    return provider;
}

}  // namespace zeva::platform

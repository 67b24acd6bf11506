/*
 * Adapts the process-wide catalogue and token model to the ITokenLayer interface: each call
 * fetches the singleton anew and forwards to it, so the layer keeps no state of its own.
 */
#include "tokens/TokenLayer.h"

#include "tokens/ProviderCatalog.h"
#include "tokens/UKeyModel.h"

namespace {

class ModelTokenLayer : public ITokenLayer {
public:
    std::string FindPathByVidPid(const std::string& vid, const std::string& pid) override {
        CProviderCatalog* catalogue = CProviderCatalog::GetInstance();
        return catalogue ? catalogue->FindPathByVidPid(vid, pid) : "";
    }
    void Open(const std::string& vid, const std::string& pid, int matchIndex) override {
        CUKeyModel::GetInstance()->Open(vid, pid, matchIndex);
    }
    void RegistCert() override { CUKeyModel::GetInstance()->RegistCert(); }
    TokenSnapshot Snapshot() override {
        UKeyInfo info = CUKeyModel::GetInstance()->GetInfo();
        return TokenSnapshot{info.Vid, info.DllPath, info.Csp, info.SignCert};
    }
};

}  // namespace

ITokenLayer& DefaultTokenLayer() {
    // Built on the first call, which C++ makes thread-safe, and shared by later callers.
    static ModelTokenLayer layer;
    return layer;
}

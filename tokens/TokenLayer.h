// What the USB key watcher and the key-type query service use of the token layer: the vendor
// catalogue's lookup by VID and PID, and the token model (open, register, snapshot). The process's
// own layer is DefaultTokenLayer(), over CProviderCatalog and CUKeyModel; tests give their own.
#pragma once

#include <string>

// The part of the current token that the key-type service reports.
struct TokenSnapshot {
    std::string Vid;
    std::string DllPath;
    std::string Csp;
    std::string SignCert;  // DER; empty when no signing certificate was read
};

class ITokenLayer {
public:
    virtual ~ITokenLayer() = default;
    // The library path of the first catalogue record with this VID and PID; "" when none.
    virtual std::string FindPathByVidPid(const std::string& vid, const std::string& pid) = 0;
    // Opens the match-index-th catalogue token type for VID and PID into the model.
    virtual void Open(const std::string& vid, const std::string& pid, int matchIndex) = 0;
    // Registers the model's token certificates in the "MY" store.
    virtual void RegistCert() = 0;
    virtual TokenSnapshot Snapshot() = 0;
};

// The catalogue and the token model of the process.
ITokenLayer& DefaultTokenLayer();

// Builds the loaded device object for a token's USB identifiers through the catalogue.
#pragma once

#include <string>

#include "tokens/DeviceBase.h"
#include "tokens/ProviderCatalog.h"

class CDeviceFactory {
public:
    // The first catalogue record with that VID. The record found is copied into `info` (Name,
    // VID, PID, Type, Path, CSP); `info` is left alone when none is found. Returns a new device
    // that the caller owns, or nullptr.
    static CDeviceBase* CreateDevice(const std::string& vid, KeyTypeInfo& info);
    // The index-th record with that VID whose PID is the given one or empty.
    static CDeviceBase* CreateDevice(const std::string& vid, const std::string& pid, KeyTypeInfo& info,
                                     int index);

    // The fixed library of the older Koal tokens.
    static constexpr const char* kKoalLibrary = "KL_CSPBase.dll";

private:
    static CDeviceBase* Create(const std::string& vid, const KeyTypeInfo* found, KeyTypeInfo& info);
};

/*
 * Turns a catalogue lookup into a device object whose library is loaded. The two public overloads
 * differ in the catalogue query; each hands Create a pointer to its own local record, or null when
 * nothing matched. Create copies the record out, chooses a class by Type and loads the library,
 * deleting the object again if that fails, so a caller gets a loaded device or nullptr. The KOAL
 * branch alone also talks to the token, because the serial number decides which class fits.
 */
#include "tokens/DeviceFactory.h"

#include "foundation/Logger.h"
#include "tokens/KoalDevice.h"
#include "tokens/SKFDevice.h"
#include "tokens/WQDevice.h"

namespace {

// Log lines of the factory name their source as "DeviceFactory".
constexpr const char* kSource = "DeviceFactory";

}  // namespace

// The format has to be a string literal, since the suffix is joined to it at compile time. Being a
// macro, it logs the line of the branch that used it.
#define FACTORY_ERROR(format) CLogger::GetInstance(0)->Error(format "[%s:%d]", kSource, __LINE__)
#define FACTORY_NOTE(format) CLogger::GetInstance(0)->Info(format "[%s:%d]", kSource, __LINE__)

CDeviceBase* CDeviceFactory::CreateDevice(const std::string& vid, KeyTypeInfo& info) {
    CLogTrace trace("CDeviceFactory::CreateDevice", kSource, __LINE__);
    CProviderCatalog* catalog = CProviderCatalog::GetInstance();
    if (!catalog)
        return nullptr;
    KeyTypeInfo record;
    bool found = catalog->FindByVid(vid, record);
    return Create(vid, found ? &record : nullptr, info);
}

CDeviceBase* CDeviceFactory::CreateDevice(const std::string& vid, const std::string& pid, KeyTypeInfo& info,
                                          int index) {
    CLogTrace trace("CDeviceFactory::CreateDevice", kSource, __LINE__);
    CProviderCatalog* catalog = CProviderCatalog::GetInstance();
    if (!catalog)
        return nullptr;
    KeyTypeInfo record;
    bool found = catalog->FindByVidPid(vid, pid, record, index);
    return Create(vid, found ? &record : nullptr, info);
}

CDeviceBase* CDeviceFactory::Create(const std::string& vid, const KeyTypeInfo* found, KeyTypeInfo& info) {
    CLogger::GetInstance(0)->Info("Vid = %s. Type = %s.[%s:%d]", vid.c_str(),
                                  found ? found->Type.c_str() : "", kSource, __LINE__);
    if (!found)
        return nullptr;
    // Filled before any library is loaded: a nullptr result with `info` filled means the record
    // was found but its library failed to load.
    info.Name = found->Name;
    info.VID = found->VID;
    info.PID = found->PID;
    info.Type = found->Type;
    info.Path = found->Path;
    info.CSP = found->CSP;
    const std::string& type = found->Type;

    if (type == "SKF") {
        auto* device = new CSKFDevice(found->VID);
        if (!device->LoadProvider(found->Path)) {
            delete device;
            FACTORY_ERROR("LoadProvider Failed！SKF.");
            return nullptr;
        }
        FACTORY_NOTE("LoadProvider Successed！SKF.");
        return device;
    }
    if (type == "WQ") {
        auto* device = new CWQDevice();
        if (!device->LoadProvider(found->Path)) {
            delete device;
            FACTORY_ERROR("LoadProvider Failed！WQ.");
            return nullptr;
        }
        FACTORY_NOTE("LoadProvider Successed！WQ.");
        return device;
    }
    // A failed SKF load is not final here, as it is for the other types; control falls through to
    // the maker's library.
    if (type == "KOAL") {
        // The newer model speaks SKF and carries "KOALSC" in its serial; the older one has the
        // maker's own library.
        auto* skf = new CSKFDevice();
        if (!skf->LoadProvider(found->Path)) {
            delete skf;
            FACTORY_ERROR("LoadProvider Failed！KOAL_SKF.");
        } else {
            FACTORY_NOTE("LoadProvider Successed！KOAL_SKF.");
            std::string serial;
            // A serial that cannot be read counts as the older model. "KOALSC01" returns this
            // device; "" or "01KOAL" goes on below.
            if (skf->GetDeviceSn(serial) && serial.find("KOALSC") != std::string::npos) {
                FACTORY_NOTE("This is a new key which made by koal.");
                return skf;
            }
            FACTORY_NOTE("This is an old key which made by koal.");
            // Deleted before the other library is tried, so that the handles opened for the serial
            // are given back first.
            delete skf;
        }
        auto* koal = new CKoalDevice();
        if (!koal->LoadProvider(kKoalLibrary)) {
            delete koal;
            FACTORY_ERROR("LoadProvider Failed！KOAL.");
            return nullptr;
        }
        FACTORY_NOTE("LoadProvider Successed！KOAL.");
        return koal;
    }
    // Any other Type, an empty one or "skf" in lower case included, is tried as SKF, without the
    // VID that the "SKF" branch passes on.
    auto* device = new CSKFDevice();
    if (!device->LoadProvider(found->Path)) {
        delete device;
        return nullptr;
    }
    return device;
}
